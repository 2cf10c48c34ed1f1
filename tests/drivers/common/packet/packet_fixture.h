// The driver loaded on a virtual clock with two interfaces on the test
// feed, helpers that load builder images, a recorder of the trace probes
// and stage stand-ins that record their calls. The console is captured; a
// case that leaves a driver assertion in it fails.
#ifndef PACKET_FIXTURE_H
#define PACKET_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "console_log.h"
#include "feed.h"
#include "framebuilder.h"
#include "qva_sol.h"
#include "ulk/clock.h"
#include "ulk/harness.h"
#include "ulk/kernel.h"
#include "ulk/sdt.h"

#include "core_dom.h"
#include "core_log.h"
#include "core_pkt.h"
#include "qva_sol_pkt.h"
#include "qva_stats.h"
#include "qvx_image.h"
#include "qvx_imagebuilder.h"
#include "zr_trace.h"

constexpr uint64_t kPktBootUsec = 100ull * 1000000;
constexpr uint64_t kPktUtcUsec = 1700000000ull * 1000000;
constexpr uint32_t kIoctlLoad = 0x0100E800, kIoctlIfList = 0x04000084, kIoctlFlush = 0x11000000,
                   kIoctlClear = 0x0A000000;

// What the stage stand-ins did and will answer.
struct StageRecorder {
    std::vector<std::string> calls;
    std::vector<int> verifier_reasons;
    std::vector<std::vector<uint32_t>> packet_logs;  // {rule, reason, type}
    int micro = 0, blacklist = 0, rules = 0, tunnels = 0, stateful = 0;
    uint8_t set_log_flags = 0;
    uint32_t set_log_id = 0;
    std::function<void(core_pkt *)> on_rules;  // runs inside the rules stage
};
StageRecorder &stage_rec();
// Puts the recording stages in place of the real ones (restored by the fixture).
void use_recording_stages();

uint64_t stat_value(unsigned index);
// The event records the log hands out now (one read of up to 64 KiB),
// each followed in the stream by its data; the read's result in *rc.
std::vector<qva_log_entry_s> read_log(core_dom_sdh_object *dom, int *rc = nullptr);

class PacketDriver : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An image with `rows` interface records (marker 18) and filtering on.
    std::vector<uint8_t> image(const std::function<void(qib *)> &edit = nullptr, int rows = 3);
    int load(const std::vector<uint8_t> &img);
    int load_default(const std::function<void(qib *)> &edit = nullptr, int rows = 3)
    {
        return load(image(edit, rows));
    }
    int deliver(int dir, const fb::Bytes &frame, const fb::ChainOpts &o = {}, phy_if_t ifp = 0)
    {
        return feed_->deliver(ifp ? ifp : if0_, dir, frame, o);
    }
    // Reasons given by the hook's "qv_done" probe since the last call.
    std::vector<std::string> done_reasons();

    std::unique_ptr<fb::Feed> feed_;
    phy_if_t if0_ = 0, if1_ = 0;
    ulk_dev_handle *h_ = nullptr;
    core_dom_sdh_object *dom_ = nullptr;
    size_t live_before_ = 0, mblk_before_ = 0;
    // Interfaces added before the module loads (besides the two).
    virtual int extra_interfaces() { return 0; }
    // Tests of live traffic run on the real clock.
    virtual bool virtual_clock() { return true; }
};

// Issues an ioctl with a 64-bit request block (all buffers user memory).
int pkt_ioctl(ulk_dev_handle *h, uint32_t code, const void *in, uint32_t in_len, void *out,
              uint32_t out_space, uint32_t *out_len = nullptr);

#endif
