// Classification of packets parsed from frames: the opener's view of a
// first packet and of a SYN-ACK (mirror), both directions, UDP, IPv6,
// ICMP, a virtual port, and the packet's interface.
#include "ctypes_fixture.h"

namespace cty {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck;
constexpr uint32_t kLocal = 0x0A000001, kRemote = 0x0A000002;

ct::Pkt syn(ct::Dir d, uint8_t flags, uint16_t lport, uint16_t rport)
{
    ct::Pkt p = ct::tcp_pkt(d, flags, 1000, flags & A ? 2000 : 0);
    p.lport = lport;
    p.rport = rport;
    return p;
}

class Classify : public Ctypes {
protected:
    struct Found {
        int n = -1;
        qvx_conndesc q{};
    };
    Found find(void *fset, const ct::Pkt &p, int mirror, uint32_t vport)
    {
        Found out;
        probe(p, [&](core_pkt *pkt) { out.n = ctypes_find(fset, pkt, vport, &out.q, mirror); });
        return out;
    }
};

TEST_F(Classify, a_new_connection_is_classified_from_its_openers_side)
{
    Rec echo;
    echo.flags = QVX_CTF_ICMPTYPE;
    echo.icmp = 8;
    echo.set = 5;
    Rec other_if = ports(81, 81, 7);
    other_if.ifmask = 1u << 2;
    Fset f({ports(80, 80, 1), ports(8080, 8080, 2, QVX_CTF_TCP | QVX_CTF_INBOUND),
            ports(53, 53, 3, QVX_CTF_UDP), echo, ports(65537, 65537, 6), other_if},
           {{1001, 65537}});
    f.build();

    ct::Pkt v6 = syn(ct::OUT, S, 40000, 80);
    v6.v6 = true;
    ct::Pkt ping;
    ping.proto = 1;
    ping.len = 8;
    struct Want {
        std::vector<int> ids;
        uint32_t saddr, daddr, sport, dport;
        uint16_t proto, incoming;
    };
    struct Case {
        const char *name;
        ct::Pkt pkt;
        int mirror;
        uint32_t vport;
        Want want;
    } cases[] = {
        {"outgoing SYN", syn(ct::OUT, S, 40000, 80), 0, 0, {{1}, kLocal, kRemote, 40000, 80, 6, 0}},
        {"SYN-ACK to an outgoing SYN", syn(ct::IN, S | A, 40000, 80), 1, 0,
         {{1}, kLocal, kRemote, 40000, 80, 6, 0}},
        {"incoming SYN", syn(ct::IN, S, 8080, 50000), 0, 0, {{2}, kRemote, kLocal, 50000, 8080, 6, 1}},
        {"SYN-ACK to an incoming SYN", syn(ct::OUT, S | A, 8080, 50000), 1, 0,
         {{2}, kRemote, kLocal, 50000, 8080, 6, 1}},
        {"SYN-ACK taken as a first packet", syn(ct::IN, S | A, 40000, 80), 0, 0,
         {{}, kRemote, kLocal, 80, 40000, 6, 1}},
        {"outgoing datagram", ct::udp_pkt(ct::OUT, 4, 40000, 53), 0, 0,
         {{3}, kLocal, kRemote, 40000, 53, 17, 0}},
        {"IPv6 SYN", v6, 0, 0, {{1}, 0, 0, 40000, 80, 6, 0}},
        {"echo request", ping, 0, 0, {{5}, kLocal, kRemote, 8, 0, 1, 0}},
        {"virtual port", syn(ct::OUT, S, 40000, 2121), 0, 1001, {{6}, kLocal, kRemote, 40000, 2121, 6, 0}},
        {"record of another interface", syn(ct::OUT, S, 40000, 81), 0, 0,
         {{}, kLocal, kRemote, 40000, 81, 6, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Found got = find(f.get(), c.pkt, c.mirror, c.vport);
        ASSERT_GE(got.n, 0) << "the probe ran";
        EXPECT_EQ(ids(got.q, got.n), c.want.ids);
        EXPECT_EQ(got.q.cd_saddr, c.want.saddr);
        EXPECT_EQ(got.q.cd_daddr, c.want.daddr);
        EXPECT_EQ(got.q.cd_sport, c.want.sport);
        EXPECT_EQ(got.q.cd_dport, c.want.dport);
        EXPECT_EQ(got.q.cd_proto, c.want.proto);
        EXPECT_EQ(got.q.cd_incoming, c.want.incoming);
        EXPECT_EQ(got.q.cd_vport, c.vport);
    }
}

// Without a lookup (an image whose build had no memory) or without a
// filter set nothing is found, and the record still describes the
// connection.
TEST_F(Classify, without_a_lookup_nothing_is_found)
{
    Fset unbuilt({ports(80, 80, 1)});
    for (void *fset : {unbuilt.get(), static_cast<void *>(nullptr)}) {
        Found got = find(fset, syn(ct::OUT, S, 40000, 80), 0, 0);
        EXPECT_EQ(got.n, 0);
        EXPECT_EQ(got.q.cd_dport, 80u);
        EXPECT_EQ(got.q.cd_sets[0], 0);
    }
}

}  // namespace
}  // namespace cty
