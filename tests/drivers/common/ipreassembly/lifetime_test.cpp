// How long reassemblies live: the timeout pass (run directly and by the
// connection timer), its time-exceeded answers, and the MAX_IPFRAG limit.
#include "ir_fixture.h"

namespace {

constexpr uint64_t kSec = 1000000;

void enable_answers(qib *b)
{
    qib_set_var(b, IR_VAR_SEND_TIME_EXCEEDED, 1);
}

fb::Bytes slice(const fb::Bytes &b, size_t from, size_t n)
{
    return fb::Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

TEST_F(Reassembly, IdleReassemblyTimesOutAndTheNextFragmentStartsAfresh)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false);
    Datagram d = udp_datagram(292);
    uint64_t timeouts = stat_value(QVA_STAT_REASSEMBLY_PKT_TIMEOUT);
    EXPECT_EQ(send(fragment(d, 0, 104)), 0);
    ulk_clock_advance(4 * kSec);
    cleanup_now();
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_PKT_TIMEOUT), timeouts) << "not idle long enough";
    EXPECT_EQ(send(fragment(d, 104, 200)), 0); // activity: the clock starts again
    ulk_clock_advance(4 * kSec);
    cleanup_now();
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_PKT_TIMEOUT), timeouts);
    ulk_clock_advance(2 * kSec);
    cleanup_now();
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_PKT_TIMEOUT), timeouts + 1);
    EXPECT_EQ(send(fragment(d, 200, 300)), 0);
    EXPECT_TRUE(rebuilt().empty()) << "the earlier fragments went with the timed-out reassembly";
    EXPECT_TRUE(icmp_sent().empty()) << "answers are off";
}

TEST_F(Reassembly, ConnectionTimerDrivesTheTimeoutPass)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false);
    uint64_t timeouts = stat_value(QVA_STAT_REASSEMBLY_PKT_TIMEOUT);
    EXPECT_EQ(send(fragment(udp_datagram(292), 0, 104)), 0);
    ulk_clock_advance(40 * kSec); // past the timer's first run (at most 30.3 s)
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_PKT_TIMEOUT), timeouts + 1);
}

TEST_F(Reassembly, TimedOutIpv4ReassemblyAnswersTimeExceeded)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false, enable_answers);
    Datagram d = udp_datagram(292);
    fb::Bytes first = fragment(d, 0, 104);
    EXPECT_EQ(send(first), 0);
    ulk_clock_advance(6 * kSec);
    cleanup_now();
    ASSERT_EQ(icmp_sent().size(), 1u);
    const IcmpSent &s = icmp_sent()[0];
    EXPECT_FALSE(s.v6);
    EXPECT_EQ(s.link, fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x0800)})) << "back to the sender";
    EXPECT_EQ(s.direction, static_cast<uint32_t>(ZR_INJECT_OUT));
    EXPECT_NE(s.id, 0u) << "the fragments' interface";
    ASSERT_EQ(s.ip.size(), 20u);
    EXPECT_EQ(s.ip[0], 0x45);
    EXPECT_EQ((s.ip[2] << 8 | s.ip[3]), 20 + 8 + 28) << "total length";
    EXPECT_EQ((s.ip[6] << 8 | s.ip[7]), 0) << "no fragment bits";
    EXPECT_EQ(s.ip[9], 1);
    EXPECT_EQ(slice(s.ip, 12, 4), slice(first, 14 + 16, 4)) << "source := the fragments' destination";
    EXPECT_EQ(slice(s.ip, 16, 4), slice(first, 14 + 12, 4));
    EXPECT_EQ(s.icmp, (fb::Bytes{11, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.data, fb::cat({slice(first, 14, 20), slice(d.payload, 0, 8)}))
        << "the header as received, more-fragments bit included, and 8 transport bytes";
}

TEST_F(Reassembly, TimedOutIpv6ReassemblyAnswersWithItsHeldData)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false, enable_answers);
    Datagram d = udp_datagram(2992, true);
    fb::Bytes first = fragment(d, 0, 1400);
    EXPECT_EQ(send(first), 0);
    EXPECT_EQ(send(fragment(d, 1400, 2800)), 0);
    ulk_clock_advance(6 * kSec);
    cleanup_now();
    ASSERT_EQ(icmp_sent().size(), 1u);
    const IcmpSent &s = icmp_sent()[0];
    EXPECT_TRUE(s.v6);
    EXPECT_EQ(s.link, fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x86DD)}));
    ASSERT_EQ(s.ip.size(), 40u);
    EXPECT_EQ(s.ip[6], 58);
    EXPECT_EQ(slice(s.ip, 8, 16), slice(first, 14 + 24, 16));
    EXPECT_EQ(slice(s.ip, 24, 16), slice(first, 14 + 8, 16));
    EXPECT_EQ(s.icmp, (fb::Bytes{3, 1, 0, 0, 0, 0, 0, 0}));
    // 1276 - 14 - 40 bytes: the saved header (payload length 0, next header
    // UDP), the UDP header, then the data in order
    ASSERT_EQ(s.data.size(), 1222u);
    fb::Bytes saved = slice(first, 14, 40);
    saved[4] = saved[5] = 0;
    saved[6] = 17;
    EXPECT_EQ(slice(s.data, 0, 40), saved);
    EXPECT_EQ(slice(s.data, 40, 1182), slice(d.payload, 0, 1182));
    EXPECT_EQ((s.ip[4] << 8 | s.ip[5]), 8 + 1222) << "payload length";
}

TEST_F(Reassembly, SmallIpv6AnswerHoldsTheRunOnly)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false, enable_answers);
    Datagram d = udp_datagram(292, true);
    EXPECT_EQ(send(fragment(d, 0, 104)), 0);
    EXPECT_EQ(send(fragment(d, 200, 300)), 0);
    ulk_clock_advance(6 * kSec);
    cleanup_now();
    ASSERT_EQ(icmp_sent().size(), 1u);
    EXPECT_EQ(icmp_sent()[0].data.size(), 104u + 40) << "order + 40 bytes";
}

TEST_F(Reassembly, NoAnswerWithoutTheFirstFragment)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false, enable_answers);
    for (bool v6 : {false, true})
        EXPECT_EQ(send(fragment(udp_datagram(292, v6), 104, 200)), 0);
    ulk_clock_advance(6 * kSec);
    cleanup_now();
    EXPECT_TRUE(icmp_sent().empty());
}

// An answer the injection refuses (IPv6 on this platform) keeps nothing: the
// timeout pass frees both reassemblies.
TEST_F(Reassembly, RefusedAnswerStillFreesTheReassembly)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false, enable_answers);
    ipreassembly_set_glue(nullptr);
    uint64_t timeouts = stat_value(QVA_STAT_REASSEMBLY_PKT_TIMEOUT);
    EXPECT_EQ(send(fragment(udp_datagram(292), 0, 104)), 0);
    EXPECT_EQ(send(fragment(udp_datagram(292, true), 0, 104)), 0);
    ulk_clock_advance(6 * kSec);
    cleanup_now();
    EXPECT_EQ(stat_value(QVA_STAT_REASSEMBLY_PKT_TIMEOUT), timeouts + 2);
}

TEST_F(Reassembly, MaxIpfragLimitsReassembliesInProgress)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false, [](qib *b) { qib_set_var(b, IR_VAR_MAX_IPFRAG, 1); });
    Datagram a = udp_datagram(292, false, 1), b = udp_datagram(292, false, 2);
    EXPECT_EQ(send(fragment(a, 0, 104)), 0);
    EXPECT_EQ(send(fragment(b, 0, 104)), 1) << "a second datagram while one is in progress";
    EXPECT_EQ(send(fragment(a, 104, 300)), 0);
    EXPECT_EQ(send(fragment(b, 0, 104)), 0) << "the completed one made room";
    EXPECT_EQ(send(fragment(b, 104, 300)), 0);
    EXPECT_EQ(rebuilt().size(), 2u);
}

} // namespace

namespace {

// Through the driver's injection: the IPv4 answer leaves on the wire with
// both sums right; the platform refuses IPv6 injection (-10014), so no
// ICMPv6 answer leaves.
TEST_F(Reassembly, AnswersLeaveThroughTheInjection)
{
    load_vars(IR_OVERLAP_KEEP_OLD, false, enable_answers);
    ipreassembly_set_glue(nullptr);
    feed_->clear_sent();
    fb::Bytes first = fragment(udp_datagram(292), 0, 104);
    EXPECT_EQ(send(first), 0);
    EXPECT_EQ(send(fragment(udp_datagram(292, true), 0, 104)), 0);
    qva_trace_level = 3;
    ulk_clock_advance(6 * kSec);
    cleanup_now();
    qva_trace_level = 1;
    std::vector<fb::Feed::Sent> sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dest, ULK_NET_TO_WIRE);
    EXPECT_TRUE(sent[0].injected);
    const fb::Bytes &f = sent[0].frame;
    ASSERT_EQ(f.size(), 14u + 20 + 8 + 28);
    EXPECT_EQ(slice(f, 0, 14), fb::eth(fb::kMacA, fb::kMacB, 0x0800));
    EXPECT_EQ(fb::ref_checksum(slice(f, 14, 20)), 0) << "IPv4 header sum";
    EXPECT_EQ(fb::ref_checksum(slice(f, 34, 36)), 0) << "ICMP sum";
    EXPECT_EQ(slice(f, 42, 20), slice(first, 14, 20));
    std::string log = take_log();
    EXPECT_EQ(count_in(log, "IR: time exceeded sent on interface"), 2u) << log;
    EXPECT_NE(log.find(": -10014"), std::string::npos) << "the ICMPv6 answer refused: " << log;
}

} // namespace
