// TCP control segments and ICMP errors built from a packet inside the
// rules stage and captured from the test feed: addresses, ports, sequence
// numbers, flags and the direction per case, every checksum checked with
// the frame builder's reference sum; the double reset; the refusal of a
// link address that is not a 6-byte MAC; the IPv6 forms ending in the
// platform's refusal.
#include "frame_check.h"
#include "recording_driver.h"

extern "C" {
#include "conntrack.h"
#include "core_inject.h"
}

namespace {

using fb::Bytes;
using namespace inject_test;

// The frame of every case: 10.0.0.1:40000 (MAC A) -> 10.0.0.2:80 (MAC B).
constexpr uint32_t kIpA = 0x0A000001, kIpB = 0x0A000002;

class Segments : public inject_test::RecordingDriver {
protected:
    // Runs `f` once on the parsed packet of a frame through the hook.
    void with_packet(int dir, const Bytes &frame, const std::function<void(core_pkt *)> &f)
    {
        bool ran = false;
        stage_rec().on_rules = [&](core_pkt *p) {
            if (!ran) {
                ran = true;
                f(p);
            }
        };
        deliver(dir, frame);
        stage_rec().on_rules = nullptr;
        ASSERT_TRUE(ran);
    }
};

struct CtlCase {
    const char *what;
    int dir;         // of the packet
    int reverse;
    bool peer_mac;
    int dest;        // where the segment went
    uint32_t src, dst;
    uint16_t sport, dport;
    Bytes data;
};

class ControlSegment : public Segments, public ::testing::WithParamInterface<CtlCase> {};

TEST_P(ControlSegment, GoesToTheChosenEndWithItsFieldsAndValidSums)
{
    const CtlCase &c = GetParam();
    const fb::Mac peer = fb::mac(0x77);
    int rc = -1;
    with_packet(c.dir, fb::eth_ip4_tcp({9, 9, 9}), [&](core_pkt *p) {
        rc = zr_pkt_send_tcp_ctl(p, c.peer_mac ? peer.data() : nullptr, 0x11223344, 0x55667788,
                                 512, 0x14, c.data.data(), static_cast<uint32_t>(c.data.size()),
                                 c.reverse);
    });
    ASSERT_EQ(rc, 0);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes &f = sent[0].frame;
    EXPECT_EQ(sent[0].dest, c.dest);
    ASSERT_EQ(f.size(), 14u + 40u + c.data.size());
    if (c.dest == ULK_NET_TO_WIRE) {
        EXPECT_EQ(slice(f, 0, 6), bytes_of(c.peer_mac ? peer : c.reverse ? fb::kMacA : fb::kMacB));
        EXPECT_EQ(slice(f, 6, 6), bytes_of(c.reverse ? fb::kMacB : fb::kMacA));
    }
    EXPECT_EQ(be16(f, 12), 0x0800u);
    EXPECT_EQ(f[14], 0x45);
    EXPECT_EQ(be16(f, 16), 40u + c.data.size()) << "total length";
    EXPECT_EQ(be16(f, 20), 0x4000u) << "don't fragment";
    EXPECT_EQ(f[22], 128) << "TTL";
    EXPECT_EQ(f[23], 6);
    EXPECT_EQ(be32(f, 26), c.src);
    EXPECT_EQ(be32(f, 30), c.dst);
    EXPECT_EQ(be16(f, 34), c.sport);
    EXPECT_EQ(be16(f, 36), c.dport);
    EXPECT_EQ(be32(f, 38), 0x11223344u);
    EXPECT_EQ(be32(f, 42), 0x55667788u);
    EXPECT_EQ(f[46], 0x50) << "20-byte header";
    EXPECT_EQ(f[47], 0x14);
    EXPECT_EQ(be16(f, 48), 512u);
    EXPECT_EQ(slice(f, 54, c.data.size()), c.data);
    EXPECT_TRUE(ipv4_sum_ok(f, 14));
    EXPECT_TRUE(ipv4_transport_sum_ok(f, 14));
}

INSTANTIATE_TEST_SUITE_P(
    All, ControlSegment,
    ::testing::Values(
        CtlCase{"incoming_to_the_local_receiver", ULK_NET_IN, 0, false, ULK_NET_TO_HOST, kIpA,
                kIpB, 40000, 80, {}},
        CtlCase{"incoming_back_to_the_remote_sender", ULK_NET_IN, 1, false, ULK_NET_TO_WIRE, kIpB,
                kIpA, 80, 40000, {}},
        CtlCase{"remote_end_at_the_peer_mac", ULK_NET_IN, 1, true, ULK_NET_TO_WIRE, kIpB, kIpA, 80,
                40000, {}},
        CtlCase{"outgoing_on_to_the_remote_receiver", ULK_NET_OUT, 0, false, ULK_NET_TO_WIRE,
                kIpA, kIpB, 40000, 80, {1, 2, 3}},
        CtlCase{"outgoing_back_to_the_local_sender", ULK_NET_OUT, 1, false, ULK_NET_TO_HOST, kIpB,
                kIpA, 80, 40000, {1, 2, 3, 4, 5}}),
    [](const ::testing::TestParamInfo<CtlCase> &i) { return std::string(i.param.what); });

struct ResetCase {
    const char *what;
    uint32_t seq1, ack1, seq2, ack2;
    std::vector<std::pair<int, uint32_t>> sent;  // destination and sequence number
};

class DoubleReset : public Segments, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(DoubleReset, SendsTheResetsWhosePairIsNotZero)
{
    const ResetCase &c = GetParam();
    int rc = -1;
    with_packet(ULK_NET_IN, fb::eth_ip4_tcp({}), [&](core_pkt *p) {
        rc = zr_packet_build_double_reset(p, nullptr, c.seq1, c.ack1, c.seq2, c.ack2);
    });
    EXPECT_EQ(rc, 0);
    // inward injections reach the feed after the hook returns: compared as a set
    std::vector<std::pair<int, uint32_t>> seen;
    for (const auto &s : feed_->sent()) {
        const Bytes &f = s.frame;
        seen.emplace_back(s.dest, be32(f, 38));
        EXPECT_EQ(f[47], fb::kTcpRst);
        EXPECT_EQ(be16(f, 48), 0u) << "window";
        EXPECT_TRUE(ipv4_transport_sum_ok(f, 14));
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    All, DoubleReset,
    ::testing::Values(
        ResetCase{"both", 1, 2, 3, 4, {{ULK_NET_TO_HOST, 1}, {ULK_NET_TO_WIRE, 3}}},  // sorted
        ResetCase{"first_pair_zero_only_the_reverse", 0, 0, 7, 8, {{ULK_NET_TO_WIRE, 7}}},
        ResetCase{"second_pair_zero_only_the_own_direction", 5, 0, 0, 0, {{ULK_NET_TO_HOST, 5}}},
        ResetCase{"both_zero_nothing", 0, 0, 0, 0, {}}),
    [](const ::testing::TestParamInfo<ResetCase> &i) { return std::string(i.param.what); });

TEST_F(Segments, IcmpTimeExceededQuotesTheHeaderWithValidSums)
{
    Bytes orig = fb::eth_ip4_udp({1, 2, 3, 4});
    int rc = -1;
    with_packet(ULK_NET_IN, orig, [&](core_pkt *p) {
        uint8_t eth[14], ip[20], icmp[8] = {11, 1, 0, 0, 0, 0, 0, 0}, quote[28];
        ASSERT_EQ(pkt_util_init_ethh(p, eth, 1), 0);
        pkt_util_init_iph(p, ip, 20 + 8 + 28, p->zrdev, p->zrdev->id, 1);
        ip[9] = 1;
        memcpy(quote, p->ip_hdr, 20);
        memcpy(quote + 20, p->trans_hdr, 8);
        rc = core_inject_icmp_pkt(eth, 14, ip, icmp, 8, quote, 28, dom_, p->zrdev->id,
                                  ZR_INJECT_OUT);
    });
    ASSERT_EQ(rc, 0);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes &f = sent[0].frame;
    ASSERT_EQ(f.size(), 14u + 56u);
    EXPECT_EQ(slice(f, 0, 6), bytes_of(fb::kMacA));
    EXPECT_EQ(be32(f, 26), kIpB);
    EXPECT_EQ(be32(f, 30), kIpA);
    EXPECT_TRUE(ipv4_sum_ok(f, 14));
    EXPECT_EQ(fb::ref_sum(f.data() + 34, 36), 0xFFFF) << "ICMP over header and data";
    EXPECT_EQ(slice(f, 42, 28), slice(orig, 14, 28)) << "the original header and 8 bytes";
}

TEST_F(Segments, ALinkAddressThatIsNoMacIsRefused)
{
    int eth_rc = -1, send_rc = -1, six_rc = -1;
    uint8_t out[14] = {}, fwd[14] = {};
    with_packet(ULK_NET_IN, fb::eth_ip4_tcp({}), [&](core_pkt *p) {
        zrdev *real = p->zrdev, wide = *real;
        wide.lladdr_len = 8;
        six_rc = pkt_util_init_ethh(p, fwd, 0);
        p->zrdev = &wide;
        eth_rc = pkt_util_init_ethh(p, out, 0);
        send_rc = zr_pkt_send_tcp_ctl(p, nullptr, 1, 2, 0, fb::kTcpRst, nullptr, 0, 1);
        p->zrdev = real;
    });
    EXPECT_EQ(six_rc, 0);
    EXPECT_EQ(Bytes(fwd, fwd + 14),
              fb::cat({bytes_of(fb::kMacB), bytes_of(fb::kMacA), Bytes{0x08, 0x00}}));
    EXPECT_EQ(eth_rc, ZR_ERR_NOT_ETH);
    EXPECT_EQ(Bytes(out, out + 14), Bytes(14, 0)) << "nothing written";
    EXPECT_EQ(send_rc, ZR_ERR_NOT_ETH);
    EXPECT_TRUE(feed_->sent().empty());
}

TEST_F(Segments, Ipv6FormsEndInThePlatformsRefusal)
{
    fb::Ip6Addr a{}, b{};
    a[0] = b[0] = 0xfd;
    a[15] = 1;
    b[15] = 2;
    Bytes frame = fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x86DD),
                           fb::ipv6(a, b, 6, {},
                                    fb::tcp(40000, 80, 1, 2, fb::kTcpAck, {}, {}, nullptr, &a, &b))});
    int ctl = 0, icmp6 = 0;
    uint8_t ip6[40] = {};
    with_packet(ULK_NET_IN, frame, [&](core_pkt *p) {
        ctl = zr_pkt_send_tcp_ctl(p, nullptr, 1, 2, 0, fb::kTcpRst, nullptr, 0, 1);
        uint8_t icmp[8] = {3, 1, 0, 0, 0, 0, 0, 0};
        pkt_util_init_ip6h(p, ip6, 8, p->zrdev, p->zrdev->id, 58, 1);
        icmp6 = core_inject_icmp6_pkt(p->link_hdr, 14, ip6, 40, icmp, 8, nullptr, 0, dom_,
                                      p->zrdev->id, ZR_INJECT_OUT);
    });
    EXPECT_EQ(ctl, ZR_ERR_BAD_IP);
    EXPECT_EQ(icmp6, ZR_ERR_BAD_IP);
    EXPECT_TRUE(feed_->sent().empty());
    Bytes want(40, 0);
    want[0] = 0x60;
    want[5] = 8;
    want[6] = 58;
    want[7] = 64;
    std::copy(b.begin(), b.end(), want.begin() + 8);
    std::copy(a.begin(), a.end(), want.begin() + 24);
    EXPECT_EQ(Bytes(ip6, ip6 + 40), want) << "the reply's IPv6 header";
}

}  // namespace
