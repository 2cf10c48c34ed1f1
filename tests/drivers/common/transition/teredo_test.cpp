// Teredo candidates (UDP with 40 or more payload bytes, port 3544 under the
// strict check): the scan of the indicators in front of the IPv6 header,
// the anomaly drop of an origin indication towards a Teredo client, and
// ipv4tunnel 2 dropping every candidate.
#include "tr_fixture.h"

extern "C" {
#include "core_inject.h"
}

namespace tr {
namespace {

// Origin indication for 192.0.2.1:4660, complemented on the wire.
const Bytes kOrigin = {0, 0, 0xED, 0xCB, 0x3F, 0xFF, 0xFD, 0xFE};
// Authentication indicator with a 2-byte client id and 3 bytes of data.
const Bytes kAuth = {0, 1, 2, 3, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 1, 2, 3, 4, 5, 6, 7, 8, 0};

Bytes ipv6_to(uint8_t first, uint8_t second)
{
    fb::Ip6Addr dst = kDst6;
    dst[0] = 0x20, dst[1] = 0x01, dst[2] = first, dst[3] = second;
    return fb::ipv6(kSrc6, dst, 59, {}, {});
}
const Bytes kToClient = ipv6_to(0, 0);     // 2001:0000::/32
const Bytes kToOther = ipv6_to(0x0d, 0xb8);

struct TeredoCase {
    const char *what;
    Bytes payload;
    uint16_t dport;
    uint32_t strict, drop_anomalies, ipv4tunnel;
    int verdict;
    int scan_rc;  // of the scan on the outer packet
    int32_t origin_off, auth_off, ipv6_off;
};

class Teredo : public Tunnels, public ::testing::WithParamInterface<TeredoCase> {};

TEST_P(Teredo, ScanAndVerdict)
{
    const TeredoCase &c = GetParam();
    load_vars([&](qib *b) {
        qib_set_var(b, TR_VAR_STRICT_TEREDO_PORT_CHECK, c.strict);
        qib_set_var(b, TR_VAR_DROP_TEREDO_ANOMALIES, c.drop_anomalies);
        qib_set_var(b, TR_VAR_IPV4_TUNNEL_FILTERING, c.ipv4tunnel);
    });
    tr_teredo_scan scan{};
    int rc = 1;
    inside() = [&](core_pkt *p) { rc = transition_preparse_teredo(p, &scan); };
    EXPECT_EQ(send(frame4(ip4(17, fb::udp(40000, c.dport, c.payload)))), c.verdict);
    ASSERT_EQ(seen().size(), 1u) << "Teredo is never decapsulated";
    EXPECT_EQ(rc, c.scan_rc);
    EXPECT_EQ(scan.origin_off, c.origin_off);
    EXPECT_EQ(scan.auth_off, c.auth_off);
    EXPECT_EQ(scan.ipv6_off, c.ipv6_off);
    if (c.origin_off >= 0) {
        EXPECT_EQ(scan.origin_port, 4660);
        EXPECT_EQ(Bytes(scan.origin_addr, scan.origin_addr + 4), (Bytes{192, 0, 2, 1}));
    }
    if (c.ipv6_off >= 0) {
        EXPECT_EQ(Bytes(scan.ipv6, scan.ipv6 + 40),
                  Bytes(c.payload.begin() + c.ipv6_off, c.payload.begin() + c.ipv6_off + 40));
    }
}

constexpr int kBad = ZR_ERR_TUNNEL_ENCAP;

INSTANTIATE_TEST_SUITE_P(
    All, Teredo,
    ::testing::Values(
        TeredoCase{"origin_at_offset_8_towards_a_client_is_dropped", fb::cat({kOrigin, kToClient}), 3544, 1, 1, 1, 1,
                   0, 0, -1, 8},
        TeredoCase{"the_same_passes_without_the_anomaly_drop", fb::cat({kOrigin, kToClient}), 3544, 1, 0, 1, 0, 0, 0,
                   -1, 8},
        TeredoCase{"authentication_then_origin", fb::cat({kAuth, kOrigin, kToClient}), 3544, 1, 1, 1, 1, 0, 18, 0,
                   26},
        TeredoCase{"origin_towards_another_prefix_passes", fb::cat({kOrigin, kToOther}), 3544, 1, 1, 1, 0, 0, 0, -1,
                   8},
        TeredoCase{"a_bare_ipv6_packet_passes", kToClient, 3544, 1, 1, 1, 0, 0, -1, -1, 0},
        TeredoCase{"an_ipv4_header_is_not_teredo", tcp4(), 3544, 1, 1, 1, 0, kBad, -1, -1, -1},
        TeredoCase{"an_unknown_indicator_is_not_teredo", fb::cat({Bytes{0, 7}, kToClient}), 3544, 1, 1, 1, 0, kBad,
                   -1, -1, -1},
        TeredoCase{"too_few_bytes_after_the_origin", fb::cat({kOrigin, Bytes(kToClient.begin(), kToClient.end() - 1)}),
                   3544, 1, 1, 1, 0, kBad, 0, -1, -1},
        TeredoCase{"strict_check_skips_other_ports", fb::cat({kOrigin, kToClient}), 5000, 1, 1, 1, 0, 0, 0, -1, 8},
        TeredoCase{"ipv4tunnel_2_drops_udp_of_40_bytes_without_the_strict_check", Bytes(40, 0x45), 5000, 0, 0, 2, 1,
                   kBad, -1, -1, -1},
        TeredoCase{"ipv4tunnel_2_spares_39_bytes", Bytes(39, 0x45), 5000, 0, 0, 2, 0, kBad, -1, -1, -1},
        TeredoCase{"ipv4tunnel_2_spares_other_ports_under_the_strict_check", Bytes(40, 0x45), 5000, 1, 0, 2, 0, kBad,
                   -1, -1, -1}),
    [](const ::testing::TestParamInfo<TeredoCase> &i) { return std::string(i.param.what); });

}  // namespace
}  // namespace tr

namespace tr {
namespace {

// The self-contained Teredo filter (not used by the dispatcher) makes the
// inner IPv6 packet, and a reply's headers for it repeat the outer IPv4
// and UDP headers with addresses and ports exchanged.
TEST_F(Tunnels, TeredoFilterDecapsulatesAndRepliesSwapPorts)
{
    const Bytes udp = fb::udp(40000, TR_TEREDO_PORT, fb::cat({kOrigin, tcp6()}));
    const Bytes frame = frame4(ip4(17, udp, 0xC0000201, 0xC6336401));
    int verdict = -1, rc = -1;
    Bytes hdrs;
    inside() = [&](core_pkt *p) {
        if (p->reentry == 0) {
            verdict = zr_teredo_filter(p);
            return;
        }
        uint8_t *out = nullptr;
        uint32_t len = 0;
        rc = transition_create_link_headers(p, nullptr, 1, &out, &len);
        if (out)
            hdrs.assign(out, out + len);
        zr_free(out);
    };
    decide() = [](core_pkt *p) { return p->reentry > 0 ? CORE_VERDICT_DROP : 0; };
    EXPECT_EQ(send(frame), 0);
    EXPECT_EQ(verdict, CORE_VERDICT_DROP) << "the inner verdict";
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].depth, 1u);
    EXPECT_EQ(seen()[1].ethertype, ETHERTYPE_IPV6);
    EXPECT_EQ(seen()[1].ip, tcp6());
    ASSERT_EQ(rc, 0);
    Bytes want(frame.begin(), frame.begin() + 14 + 20 + 8 + 8);
    std::swap_ranges(want.begin(), want.begin() + 6, want.begin() + 6);
    std::swap_ranges(want.begin() + 26, want.begin() + 30, want.begin() + 30);
    std::swap_ranges(want.begin() + 34, want.begin() + 36, want.begin() + 36);
    EXPECT_EQ(hdrs, want);
}

}  // namespace
}  // namespace tr
