// A loopback port for a program a test starts and that binds it later (an
// agent's listen port, a server's, a port where nothing may listen).
//
// A port from bind(0) is free only for the moment: it comes from the
// kernel's ephemeral range, where any outgoing connection and any other
// test's bind(0) may take it before the program binds. These ports come from
// below that range instead, and each is held for the life of the process
// that chose it by an abstract socket named after it, so that tests running
// at the same time (C++ here, Python in tests/agent/listen/manager_peer.py,
// which keeps to the same range and names) never choose the same one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace qva::test {

constexpr int kHeldPortFirst = 10000;
constexpr int kHeldPortEnd = 20000;

// The first port of the kernel's ephemeral range.
inline int EphemeralPortsFirst()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 32768;
    range >> first;
    return first;
}

// Whether a plain bind to the loopback port succeeds now (no listener, no
// connection, nothing waiting out its close on it).
inline bool LoopbackPortBinds(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The socket that holds `port` for this process (open until the process
// ends), or -1 when another process or an earlier call holds it.
inline int HoldPort(int port)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int n = std::snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "qva-test-port-%d", port);
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The first of `count` consecutive loopback ports, each held and binding
// now, or 0 when no such run is left.
inline int HeldLoopbackPorts(int count)
{
    const int end = std::min(kHeldPortEnd, EphemeralPortsFirst()) - (count - 1);
    if (count < 1 || end <= kHeldPortFirst)
        return 0;
    const int firsts = end - kHeldPortFirst;
    const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(firsts));
    for (int i = 0; i < firsts; i++) {
        const int first = kHeldPortFirst + (start + i) % firsts;
        std::vector<int> holds;
        for (int port = first; port < first + count; ++port) {
            const int hold = HoldPort(port);
            if (hold < 0 || !LoopbackPortBinds(port)) {
                if (hold >= 0)
                    close(hold);
                break;
            }
            holds.push_back(hold);
        }
        if (static_cast<int>(holds.size()) == count)
            return first; // the holds stay open
        for (int hold : holds)
            close(hold);
    }
    return 0;
}

// A held loopback port that binds now, or 0 when none is left.
inline int HeldLoopbackPort()
{
    return HeldLoopbackPorts(1);
}

// A held loopback port P that binds now with P + 1 held and binding too (a
// relay's web server on P, its upload service on P + 1), or 0.
inline int HeldLoopbackPortPair()
{
    return HeldLoopbackPorts(2);
}

} // namespace qva::test
