#include "firewall_traffic.h"

#include "netns_tcp.h"
#include "netns_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fwtest {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

std::map<uint16_t, bool> TcpReachable(const netns::Topology &topo, const std::string &host,
                                      const std::vector<uint16_t> &ports, int ms)
{
    std::map<uint16_t, bool> accepted;
    for (uint16_t p : ports)
        accepted[p] = false;
    std::atomic<bool> ready{false}, done{false};
    std::thread h([&] {
        std::vector<int> fds;
        if (topo.enter('h'))
            for (uint16_t p : ports)
                fds.push_back(netns::tcp_listener(host, p));
        ready = true;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done && Clock::now() < end) {
            for (size_t i = 0; i < fds.size(); i++) {
                int c = fds[i] >= 0 ? accept(fds[i], nullptr, nullptr) : -1;
                if (c >= 0) {
                    accepted[ports[i]] = true;
                    close(c);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    });
    std::thread a([&] {
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<int> fds;
        if (topo.enter('a'))
            for (uint16_t p : ports) {
                int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_in to = netns::ipv4_address(host, p);
                connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
                fds.push_back(s);
            }
        // The connections stay open (SYNs retransmitted) until the time is up.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        for (int fd : fds)
            close(fd);
    });
    a.join();
    done = true;
    h.join();
    return accepted;
}

} // namespace fwtest
