// The bucket count of the connection table: the setting's bounds, and a
// table of 65,536 buckets giving the same outcomes as one of 4,096 for one
// scenario (creation up to the limits and refusal past them, look-ups in
// both directions and both families, closing, bounded cleanup passes).
#include "ct_fixture.h"

namespace ct {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck, R = fb::kTcpRst;

TEST(conntrack_set_buckets, accepts_powers_of_two_in_range)
{
    struct Case {
        uint32_t n;
        int rc;
    };
    for (Case c : {Case{4096, 0}, Case{65536, 0}, Case{1u << 24, 0}, Case{0, ZR_ERR_INVAL},
                   Case{2048, ZR_ERR_INVAL}, Case{5000, ZR_ERR_INVAL}, Case{65535, ZR_ERR_INVAL},
                   Case{1u << 25, ZR_ERR_INVAL}}) {
        SCOPED_TRACE(c.n);
        uint32_t before = conntrack_buckets();
        EXPECT_EQ(conntrack_set_buckets(c.n), c.rc);
        EXPECT_EQ(conntrack_buckets(), c.rc == 0 ? c.n : before);
    }
    ASSERT_EQ(conntrack_set_buckets(CT_NBUCKETS_DEFAULT), 0);
}

// Conversation i of the scenario: TCP or UDP, IPv4 or IPv6, its own ports
// and remote address.
Pkt conversation(uint32_t i, bool udp, bool v6)
{
    Pkt p = udp ? udp_pkt(OUT, 4) : tcp_pkt(OUT, S, 1000, 0);
    p.v6 = v6;
    p.lport = static_cast<uint16_t>(20000 + i % 40000);
    p.rport = static_cast<uint16_t>(udp ? 53 : 443);
    p.remote = 0x0B000000u + i / 7;
    return p;
}

Pkt reply(Pkt p)
{
    p.dir = IN;
    if (p.proto == 6) {
        p.flags = S | A;
        p.seq = 5000;
        p.ack = 1001;
    }
    return p;
}

class TableSize : public ConnTrack {
protected:
    void restart(uint32_t buckets)
    {
        dom_conntrack_exit(&dom_);
        ASSERT_EQ(conntrack_set_buckets(buckets), 0);
        ASSERT_EQ(dom_conntrack_init(&dom_), 0);
        ASSERT_EQ(table()->ct_nbuckets, buckets);
    }
    void TearDown() override
    {
        ConnTrack::TearDown();
        EXPECT_EQ(conntrack_set_buckets(CT_NBUCKETS_DEFAULT), 0);
    }

    // Every verdict, look-up result and count of the scenario, in order.
    std::vector<int64_t> scenario()
    {
        constexpr uint32_t kTcp = 1500, kUdp = 1000, kOver = 40;
        std::vector<int64_t> out;
        uint64_t refused_tcp = stat(QVA_STAT_CONN_MAX_TCP_REACHED);
        set_var(CT_VAR_TCP_HIGH, kTcp);
        set_var(CT_VAR_UDP_HIGH, kUdp);
        for (uint32_t i = 0; i < kTcp + kOver; i++)
            out.push_back(send(conversation(i, false, i & 1)).verdict);
        for (uint32_t i = 0; i < kUdp + kOver; i++)
            out.push_back(send(conversation(i, true, i & 1)).verdict);
        out.push_back(static_cast<int64_t>(stat(QVA_STAT_CONN_MAX_TCP_REACHED) - refused_tcp));
        // both directions of each conversation find one connection
        for (uint32_t i = 0; i < kTcp + kOver; i++) {
            Pkt p = conversation(i, false, i & 1);
            conntrack_conn *c = find(p);
            out.push_back(c != nullptr);
            out.push_back(c != nullptr && find(reply(p)) == c);
        }
        for (uint32_t i = 0; i < kUdp + kOver; i++)
            out.push_back(find(conversation(i, true, i & 1)) != nullptr);
        out.push_back(tcp_count());
        out.push_back(udp_count());
        // a reset closes every third TCP connection; the dead list and the
        // expired UDP connections go in passes of at most 100
        for (uint32_t i = 0; i < kTcp; i += 3) {
            Pkt p = conversation(i, false, i & 1);
            p.flags = R;
            out.push_back(send(p).verdict);
        }
        advance(61);
        for (int pass = 0; pass < 8; pass++) {
            out.push_back(deadl_cleanup(table(), 100));
            out.push_back(lru_cleanup(table(), img_, 100));
        }
        out.push_back(tcp_count());
        out.push_back(udp_count());
        for (uint32_t i = 0; i < kTcp; i++)
            out.push_back(find(conversation(i, false, i & 1)) != nullptr);
        // the room made is taken again, up to the limit
        for (uint32_t i = kTcp + kOver; i < kTcp + kOver + 600; i++)
            out.push_back(send(conversation(i, false, i & 1)).verdict);
        out.push_back(tcp_count());
        return out;
    }
};

TEST_F(TableSize, larger_table_finds_what_the_smallest_finds)
{
    restart(CT_NBUCKETS_MIN);
    std::vector<int64_t> small = scenario();
    uint32_t small_tcp = tcp_count();
    restart(CT_NBUCKETS_DEFAULT);
    EXPECT_EQ(scenario(), small);
    // the scenario reaches both limits and the cleanup makes room
    EXPECT_EQ(std::count(small.begin(), small.begin() + 1540, 1), 40);
    EXPECT_EQ(small_tcp, 1500u);
}

}  // namespace
}  // namespace ct
