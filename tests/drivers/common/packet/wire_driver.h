// The driver module on the live wire between namespaces A (network side),
// W (the wire) and H (host side): root only, skipped where namespaces or
// veth pairs cannot be made. Frames arrive in real time, so the clock is
// the real one. The wire runs from W on a thread of its own.
#pragma once

#include <unistd.h>

#include <thread>

#include "netns.h"
#include "packet_fixture.h"
#include "ulk/net_wire.h"

class WireDriver : public PacketDriver {
protected:
    explicit WireDriver(const netns::Topology &topo) : topo_(topo) {}

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the live wire needs root to create network namespaces";
        if (!topo_.create() || !prepare_topology()) {
            topo_.remove();
            GTEST_SKIP() << "network namespaces or veth pairs cannot be set up here";
        }
        topology_ = true;
        PacketDriver::SetUp();
    }
    void TearDown() override
    {
        if (!topology_)
            return;
        ulk_wire_stop();
        PacketDriver::TearDown();
        after_unload();
        topo_.remove();
    }
    bool virtual_clock() override { return false; }

    // Changes to the namespaces before the wire starts; false skips the test.
    virtual bool prepare_topology() { return true; }
    // Runs after the module is unloaded, before the namespaces go.
    virtual void after_unload() {}

    // Starts the wire with `workers` threads per direction; 0 or a negative
    // error, as ulk_wire_start_threads answers.
    int start_wire(unsigned workers)
    {
        int rc = -1;
        std::thread t([&] {
            rc = topo_.enter('w') ? ulk_wire_start_threads(topo_.wire_net_if().c_str(),
                                                           topo_.wire_host_if().c_str(), workers)
                                  : -1;
        });
        t.join();
        return rc;
    }

    bool topology_ = false;

private:
    const netns::Topology &topo_;
};
