// The socket tables of /proc/net: the parser over fixture tables, the
// listening/unconnected selection, and the live tables of this host.
#include "qvacore/ConnectionTable.h"
#include "qvacore/Host.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

using namespace QvaCore;

namespace {

const char kTcp[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
                    "   1: 0100007F:A2B4 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
                    "   2: garbage line\n"
                    "   3: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3 1\n";
const char kTcp6[] = "  sl  local_address                         remote_address                        st\n"
                     "   0: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 0\n";
const char kUdp[] = "   sl  local_address rem_address   st\n"
                    "  10: 00000000:0044 00000000:0000 07 0\n"
                    "  11: 0100007F:9C40 0100007F:0035 01 0\n";

std::set<uint16_t> Ports(const CConnectionTableEx& v4, const CConnectionTableExV6& v6)
{
    std::set<uint16_t> out;
    for (const auto& e : v4)
        out.insert(e.localPort);
    for (const auto& e : v6)
        out.insert(e.localPort);
    return out;
}

} // namespace

TEST(connection_table, parser_reads_addresses_ports_and_states_and_skips_bad_lines)
{
    std::istringstream in(kTcp);
    CConnectionTableEx v4;
    ParseConnectionTable(in, v4);
    ASSERT_EQ(2u, v4.size());
    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(0, memcmp(loopback, v4[0].localAddress, 4));
    EXPECT_EQ(8080, v4[0].localPort);
    EXPECT_EQ(0x0Au, v4[0].state);
    EXPECT_EQ(0xA2B4, v4[1].localPort);
    EXPECT_EQ(8080, v4[1].remotePort);

    std::istringstream in6(kTcp6);
    CConnectionTableExV6 v6;
    ParseConnectionTable(in6, v6);
    ASSERT_EQ(1u, v6.size());
    EXPECT_EQ(22, v6[0].localPort);
    EXPECT_EQ(1, v6[0].localAddress[15]) << "::1";

    std::istringstream wrongFamily(kTcp);
    CConnectionTableExV6 none;
    ParseConnectionTable(wrongFamily, none);
    EXPECT_TRUE(none.empty()) << "an IPv4 table read as IPv6";
}

TEST(connection_table, queries_select_listening_tcp_and_unconnected_udp)
{
    qva::test::TempDir dir;
    std::ofstream(dir.path() + "/tcp") << kTcp;
    std::ofstream(dir.path() + "/tcp6") << kTcp6;
    std::ofstream(dir.path() + "/udp") << kUdp;
    wxString root = wxString::FromUTF8(dir.path().c_str());
    struct Case
    {
        bool tcp, all;
        std::set<uint16_t> ports;
    } cases[] = {
        {true, false, {8080, 22}},
        {true, true, {8080, 0xA2B4, 22}},
        {false, false, {0x44}},
        {false, true, {0x44, 0x9C40}},
    };
    for (const Case& c : cases) {
        CConnectionTableEx v4;
        CConnectionTableExV6 v6;
        ASSERT_TRUE(c.tcp ? GetTcpTable(root, c.all, v4, v6) : GetUdpTable(root, c.all, v4, v6))
            << "udp6 is missing, udp alone is enough";
        EXPECT_EQ(c.ports, Ports(v4, v6)) << c.tcp << c.all;
    }
    CConnectionTableEx v4;
    CConnectionTableExV6 v6;
    EXPECT_FALSE(GetTcpTable(root + "/absent", false, v4, v6));
}

TEST(connection_table, a_loopback_listener_shows_in_the_hosts_table)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
    uint16_t port = ntohs(a.sin_port);
    CConnectionTableEx v4;
    CConnectionTableExV6 v6;
    ASSERT_TRUE(GetTcpTable(false, v4, v6));
    EXPECT_EQ(0u, Ports(v4, v6).count(port)) << "bound, not listening";
    ASSERT_EQ(0, listen(fd, 1));
    ASSERT_TRUE(GetTcpTable(false, v4, v6));
    EXPECT_EQ(1u, Ports(v4, v6).count(port));
    close(fd);
}

TEST(host, address_flags_and_bridge_membership)
{
    struct Case
    {
        const char* address;
        bool linkLocal;
    } cases[] = {{"169.254.3.4", true}, {"169.255.0.1", false}, {"10.0.0.1", false}, {"fe80::1", true},
                 {"febf::1", true},     {"fec0::1", false},     {"::1", false},      {"not an address", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.linkLocal, IsLinkLocalAddress(c.address)) << c.address;

    qva::test::TempDir dir;
    ASSERT_EQ(0, mkdir((dir.path() + "/veth0").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir.path() + "/eth1").c_str(), 0755));
    ASSERT_EQ(0, symlink("../../devices/virtual/net/br0", (dir.path() + "/veth0/master").c_str()));
    wxString root = wxString::FromUTF8(dir.path().c_str());
    EXPECT_EQ("br0", GetBridgeMembership(root, "veth0"));
    EXPECT_EQ("", GetBridgeMembership(root, "eth1"));
    EXPECT_EQ("", GetBridgeMembership(root, "../veth0")) << "a name is never a path";
}
