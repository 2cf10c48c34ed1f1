// Traffic between the network namespace A and the host namespace H of the
// end-to-end firewall test, and a capture of the frames on A's interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_writer.h"
#include "netns.h"

namespace fwtest {

// TCP connections from A to `host` on each port, all at once; a port maps to
// true when its connection was accepted in H within `ms`.
std::map<uint16_t, bool> TcpReachable(const netns::Topology &topo, const std::string &host,
                                      const std::vector<uint16_t> &ports, int ms);

// Every frame seen on interface `ifname` of side `side` (sent and received)
// between Start and Stop, with its time.
class FrameCapture
{
public:
    FrameCapture(const netns::Topology &topo, char side, std::string ifname)
        : topo_(topo), side_(side), ifname_(std::move(ifname))
    {}
    ~FrameCapture() { Stop(); }
    bool Start();
    std::vector<fb::Stamped> Stop();

private:
    const netns::Topology &topo_;
    char side_;
    std::string ifname_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<fb::Stamped> frames_; // [lock_]
};

} // namespace fwtest
