// Every datagram that arrives on a loopback UDP port of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace agenttest {

class UdpListener
{
public:
    UdpListener()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~UdpListener() { close(m_fd); }
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    // The datagrams that arrive until none came for `quietMs`.
    std::vector<std::string> Drain(int quietMs = 200)
    {
        std::vector<std::string> out;
        pollfd p{m_fd, POLLIN, 0};
        std::vector<char> buf(70000);
        while (poll(&p, 1, quietMs) == 1) {
            ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
            if (n > 0)
                out.emplace_back(buf.data(), static_cast<size_t>(n));
        }
        return out;
    }
    // One datagram, or "<none>" when none came within `ms`.
    std::string Next(int ms = 1000)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return "<none>";
        std::vector<char> buf(70000);
        ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
        return std::string(buf.data(), n < 0 ? 0 : static_cast<size_t>(n));
    }
    int port = 0;

private:
    int m_fd = -1;
};

} // namespace agenttest
