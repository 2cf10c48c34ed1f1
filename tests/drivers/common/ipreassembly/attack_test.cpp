// Fragments crafted against reassembly: tiny first fragments and header
// overwrites, datagrams past the largest size, and two datagrams that share
// an identification but not a protocol.
#include "ir_fixture.h"

namespace {

// A TCP segment with n data bytes.
Datagram tcp_datagram(size_t n, uint32_t id = 0x777)
{
    Datagram d;
    d.proto = 6;
    d.id = id;
    d.payload = fb::tcp(40000, 80, 1000, 0, fb::kTcpAck, {}, fb::Bytes(n, 0x5A));
    return d;
}

TEST_F(Reassembly, TinyFirstFragmentIsDropped)
{
    load_vars(IR_OVERLAP_DROP, false);
    Datagram d = tcp_datagram(100);
    EXPECT_EQ(send(fragment(d, 0, 8)), 1) << "the TCP header does not fit";
    EXPECT_EQ(send(fragment(d, 8, 120)), 0);
    EXPECT_TRUE(rebuilt().empty());
}

// A fragment at offset 8 would rewrite the TCP flags the first one showed.
TEST_F(Reassembly, HeaderOverwriteIsRefused)
{
    load_vars(IR_OVERLAP_DROP, false);
    Datagram d = tcp_datagram(100), evil = d;
    evil.payload[13] = fb::kTcpSyn;
    EXPECT_EQ(send(fragment(d, 0, 24)), 0);
    EXPECT_EQ(send(fragment(evil, 8, 48)), 1);
    EXPECT_EQ(send(fragment(d, 24, 120)), 0);
    ASSERT_EQ(rebuilt().size(), 1u);
    EXPECT_EQ(rebuilt()[0].ip[20 + 13], fb::kTcpAck);
}

struct SizeCase
{
    const char *what;
    bool v6;
    size_t offset; // of the last fragment, bytes
    size_t length; // its IP payload bytes
    int verdict;
};

class Oversize : public Reassembly, public ::testing::WithParamInterface<SizeCase>
{};

// 65535 less the rebuilt IP header: the largest end a fragment may have. A
// refused fragment leaves no reassembly behind: with MAX_IPFRAG 1 another
// datagram still finds room.
TEST_P(Oversize, EndPastTheLargestDatagramIsDropped)
{
    const SizeCase &c = GetParam();
    load_vars(IR_OVERLAP_KEEP_OLD, false, [](qib *b) { qib_set_var(b, IR_VAR_MAX_IPFRAG, 1); });
    Datagram d = udp_datagram(c.offset + c.length - 8, c.v6);
    uint64_t errors = stat_value(QVA_STAT_REASSEMBLY_ERROR);
    EXPECT_EQ(send(fragment(d, c.offset, c.offset + c.length)), c.verdict);
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_ERROR), errors + static_cast<uint64_t>(c.verdict));
    EXPECT_EQ(send(fragment(udp_datagram(292, c.v6, 0x5151), 0, 104)), 1 - c.verdict);
}

INSTANTIATE_TEST_SUITE_P(All, Oversize,
                         ::testing::Values(SizeCase{"v4_largest", false, 65512, 3, 0},
                                           SizeCase{"v4_one_past", false, 65512, 4, 1},
                                           SizeCase{"v4_ping_of_death", false, 65528, 1000, 1},
                                           SizeCase{"v6_largest", true, 65488, 7, 0},
                                           SizeCase{"v6_one_past", true, 65488, 8, 1}),
                         [](const ::testing::TestParamInfo<SizeCase> &i) { return std::string(i.param.what); });

TEST_F(Reassembly, SameIdDifferentProtocolsStayApart)
{
    load_vars(IR_OVERLAP_DROP, false);
    Datagram udp = udp_datagram(292, false, 0x99), tcp = tcp_datagram(280, 0x99);
    EXPECT_EQ(send(fragment(udp, 0, 104)), 0);
    EXPECT_EQ(send(fragment(tcp, 0, 104)), 0) << "not an overlap of the UDP datagram";
    EXPECT_EQ(send(fragment(udp, 104, 300)), 0);
    EXPECT_EQ(send(fragment(tcp, 104, 300)), 0);
    ASSERT_EQ(rebuilt().size(), 2u);
    EXPECT_EQ(rebuilt()[0].ip[9], 17);
    EXPECT_EQ(run_data(rebuilt()[0]), fb::Bytes(udp.payload.begin() + 8, udp.payload.end()));
    EXPECT_EQ(rebuilt()[1].ip[9], 6);
    EXPECT_EQ(run_data(rebuilt()[1]), fb::Bytes(tcp.payload.begin() + 20, tcp.payload.end()));
}

} // namespace
