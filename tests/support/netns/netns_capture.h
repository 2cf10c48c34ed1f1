// Every frame seen on one interface of a namespace of a netns::Topology
// (sent and received), with its time, for a replay of the same traffic.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture_writer.h"
#include "netns.h"

namespace netns {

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

} // namespace netns
