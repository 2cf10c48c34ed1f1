#include "netns_capture.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

namespace netns {

bool FrameCapture::Start()
{
    std::atomic<int> state{0}; // 1 capturing, -1 failed
    reader_ = std::thread([this, &state] {
        int s = -1;
        if (topo_.enter(side_))
            s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_ALL);
        ll.sll_ifindex = static_cast<int>(if_nametoindex(ifname_.c_str()));
        if (s < 0 || ll.sll_ifindex == 0 || bind(s, reinterpret_cast<sockaddr *>(&ll), sizeof ll) != 0) {
            if (s >= 0)
                close(s);
            state = -1;
            return;
        }
        state = 1;
        uint8_t buf[65536];
        while (!stop_) {
            pollfd p{s, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            ssize_t n = recv(s, buf, sizeof buf, 0);
            if (n <= 0)
                continue;
            timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            fb::Stamped f;
            f.ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
            f.bytes.assign(buf, buf + n);
            std::lock_guard<std::mutex> g(lock_);
            frames_.push_back(std::move(f));
        }
        close(s);
    });
    while (state == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (state < 0) {
        reader_.join();
        return false;
    }
    return true;
}

std::vector<fb::Stamped> FrameCapture::Stop()
{
    stop_ = true;
    if (reader_.joinable())
        reader_.join();
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
}

} // namespace netns
