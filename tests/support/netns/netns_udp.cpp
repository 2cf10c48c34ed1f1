#include "netns_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace netns {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

sockaddr_in ipv4_address(const std::string &ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

bool udp_reaches(const Topology &topo, char from, char to, const std::string &to_addr, uint16_t port, int ms,
                 int every_ms)
{
    std::atomic<bool> got{false}, ready{false};
    std::thread rx([&] {
        if (!topo.enter(to)) {
            ready = true;
            return;
        }
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_port = htons(port);
        timeval tv{0, 100000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me);
        ready = true;
        char buf[64];
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!got && Clock::now() < end)
            if (recv(s, buf, sizeof buf, 0) > 0)
                got = true;
        close(s);
    });
    std::thread tx([&] {
        if (!topo.enter(from))
            return;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in dst = ipv4_address(to_addr, port);
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!got && Clock::now() < end) {
            if (ready)
                sendto(s, "qva", 3, 0, reinterpret_cast<sockaddr *>(&dst), sizeof dst);
            std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
        }
        close(s);
    });
    rx.join();
    tx.join();
    return got;
}

} // namespace netns
