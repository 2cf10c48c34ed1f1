// Checksums against the frame builder's plain reference sum, and the
// software TCP checksum however the frame is split.
#include <random>

#include "packet_fixture.h"

namespace {

using fb::Bytes;

TEST(dataxsum, MatchesTheReferenceAtEveryLengthAndAlignment)
{
    std::mt19937 rng(7);
    Bytes buf(600);
    for (auto &b : buf)
        b = static_cast<uint8_t>(rng());
    for (size_t start = 0; start < 8; start++) {
        for (size_t len : {1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 64u, 127u, 500u}) {
            uint16_t ref = fb::ref_sum(buf.data() + start, len);
            EXPECT_EQ(dataxsum(buf.data() + start, 0, static_cast<uint32_t>(len)), ref)
                << "start " << start << " len " << len;
        }
    }
    EXPECT_EQ(dataxsum(nullptr, 0, 10), 0);
    EXPECT_EQ(dataxsum(buf.data(), 0, 0), 0);
}

TEST(dataxsum, AnOddStreamOffsetSwapsTheBytes)
{
    const uint8_t two[2] = {0x01, 0x02};
    EXPECT_EQ(dataxsum(two, 0, 2), 0x0102);
    EXPECT_EQ(dataxsum(two, 1, 2), 0x0201);
    EXPECT_EQ(dataxsum(two, 0, 1), 0x0100) << "a trailing byte is the high byte";
}

TEST(dataxsum, SplitsAtAnyPointSumToTheWhole)
{
    Bytes d(77);
    for (size_t i = 0; i < d.size(); i++)
        d[i] = static_cast<uint8_t>(i * 37 + 11);
    uint32_t whole = dataxsum(d.data(), 0, 77);
    for (uint32_t cut = 1; cut < 77; cut++) {
        uint32_t s = dataxsum(d.data(), 0, cut) + dataxsum(d.data() + cut, cut, 77 - cut);
        while (s >> 16)
            s = (s & 0xFFFF) + (s >> 16);
        EXPECT_EQ(s, whole) << "cut at " << cut;
    }
}

TEST(checksum_setters, IpHeaderVerifiesToZero)
{
    fb::Ip4 ip;
    ip.options = {0x94, 0x04, 0, 0};
    Bytes h = fb::ipv4(ip, {});
    h[10] = h[11] = 0x55;
    zr_set_ip_xsum(h.data());
    EXPECT_EQ(fb::ref_sum(h.data(), h.size()), 0xFFFF);
    EXPECT_EQ(static_cast<uint16_t>(~dataxsum(h.data(), 0, 24)), 0);
}

TEST(checksum_setters, TransportSumsEqualTheReference)
{
    fb::Ip4 ip;
    Bytes payload{1, 2, 3, 4, 5, 6, 7};
    Bytes ipb = fb::ipv4(ip, {});
    // TCP with options
    Bytes t = fb::tcp(1, 2, 3, 4, fb::kTcpAck, {2, 4, 5, 0xb4}, {}, nullptr);
    Bytes want = fb::tcp(1, 2, 3, 4, fb::kTcpAck, {2, 4, 5, 0xb4}, payload, &ip);
    zr_set_tcp_full_xsum(ipb.data(), t.data(), payload.data(), 7);
    EXPECT_EQ(Bytes(t.begin() + 16, t.begin() + 18), Bytes(want.begin() + 16, want.begin() + 18));
    // UDP
    Bytes u = fb::udp(9, 10, {}, nullptr);
    u[4] = 0, u[5] = 15;
    Bytes wu = fb::udp(9, 10, payload, &ip);
    zr_set_udp_full_xsum(ipb.data(), u.data(), payload.data(), 7);
    EXPECT_EQ(Bytes(u.begin() + 6, u.begin() + 8), Bytes(wu.begin() + 6, wu.begin() + 8));
    // ICMP, header of an odd length so the data starts at an odd offset
    Bytes ic{8, 0, 0, 0, 0, 1, 0};
    Bytes all = fb::cat({ic, payload});
    zr_set_icmp_full_xsum(ipb.data(), ic.data(), 7, payload.data(), 7);
    all[2] = ic[2], all[3] = ic[3];
    EXPECT_EQ(fb::ref_sum(all.data(), all.size()), 0xFFFF);
}

TEST(checksum_setters, Ipv6PseudoHeaders)
{
    fb::Ip6Addr s{}, d{};
    s[0] = 0xfd, s[15] = 1, d[0] = 0xfd, d[15] = 2;
    Bytes payload{0xde, 0xad, 0xbe};
    Bytes t = fb::tcp(1, 2, 3, 4, fb::kTcpSyn, {}, {}, nullptr);
    Bytes want = fb::tcp(1, 2, 3, 4, fb::kTcpSyn, {}, payload, nullptr, &s, &d);
    zr_set_tcp6_full_xsum(s.data(), d.data(), t.data(), payload.data(), 3);
    EXPECT_EQ(Bytes(t.begin() + 16, t.begin() + 18), Bytes(want.begin() + 16, want.begin() + 18));
    // ICMPv6 re-sums to zero with its pseudo-header
    Bytes ic{128, 0, 0, 0, 0, 1, 0, 1};
    zr_set_icmp6_full_xsum(s.data(), d.data(), ic.data(), 8, payload.data(), 3);
    Bytes ph(s.begin(), s.end());
    ph.insert(ph.end(), d.begin(), d.end());
    ph.insert(ph.end(), {0, 0, 0, 11, 0, 0, 0, 58});
    Bytes all = fb::cat({ph, ic, payload});
    EXPECT_EQ(fb::ref_sum(all.data(), all.size()), 0xFFFF);
    // UDP over IPv6 re-sums to zero
    Bytes u{0, 9, 0, 10, 0, 11, 0, 0};
    zr_set_udp6_full_xsum(s.data(), d.data(), u.data(), payload.data(), 3);
    Bytes ph17(ph.begin(), ph.end() - 1);
    ph17.push_back(17);
    Bytes allu = fb::cat({ph17, u, payload});
    EXPECT_EQ(fb::ref_sum(allu.data(), allu.size()), 0xFFFF);
}

class SoftwareChecksum : public PacketDriver {
protected:
    uint32_t sum_of(const Bytes &frame, const fb::ChainOpts &o, uint16_t *field = nullptr)
    {
        uint32_t got = 0;
        stage_rec().on_rules = [&](core_pkt *p) {
            got = core_pkt_tcp_swcksum(p);
            if (field)
                *field = static_cast<uint16_t>(p->trans_hdr[16] << 8 | p->trans_hdr[17]);
        };
        deliver(ULK_NET_IN, frame, o);
        return got;
    }
};

TEST_F(SoftwareChecksum, EqualsTheHeaderFieldHoweverThePayloadIsSplit)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    Bytes frame = fb::eth_ip4_tcp({1, 2, 3, 4, 5, 6, 7, 8}, 1234, 80, {2, 4, 5, 0xb4, 1, 3, 3, 7});
    uint16_t field = 0;
    uint32_t whole = sum_of(frame, {}, &field);
    EXPECT_EQ(whole, field);
    fb::ChainOpts three_five;
    three_five.splits = {20 + 28 + 3};  // payload in pieces of 3 and 5
    EXPECT_EQ(sum_of(frame, three_five), whole);
    fb::ChainOpts odd;
    odd.splits = {20 + 28 + 1, 20 + 28 + 2, 20 + 28 + 5};
    odd.nondata_between = true;
    EXPECT_EQ(sum_of(frame, odd), whole);
}

TEST_F(SoftwareChecksum, OptionsSplitFromTheHeaderCannotBeSummed)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    Bytes frame = fb::eth_ip4_tcp({1, 2}, 1, 2, {2, 4, 5, 0xb4});
    fb::ChainOpts o;
    o.splits = {20 + 22};  // two option bytes in the first piece, two in the next
    EXPECT_EQ(sum_of(frame, o), 0xFFFFFFFFu);
    EXPECT_GE(stat_value(QVA_STAT_PAYLOAD_CHECKSUM_SWVERIFY), 1u);
}

}  // namespace
