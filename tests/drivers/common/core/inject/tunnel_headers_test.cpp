// The tunnel headers in front of a reply get the reply's lengths and valid
// IPv4 header sums, level by level; headers that are no tunnel the driver
// decapsulates, or lengths that do not fit, are refused.
#include <gtest/gtest.h>

#include "frame_check.h"

extern "C" {
#include "core_inject.h"
}

namespace {

using fb::Bytes;
using namespace inject_test;

// An IPv4 header alone, its length and sum wrong on purpose.
Bytes outer4(uint8_t proto)
{
    fb::Ip4 h;
    h.proto = proto;
    Bytes b = fb::ipv4(h, {});
    b[2] = b[3] = 0x99;
    b[10] = b[11] = 0x55;
    return b;
}

Bytes outer6(uint8_t nh, const Bytes &exts)
{
    fb::Ip6Addr s{}, d{};
    s[0] = d[0] = 0xfd;
    Bytes b = fb::ipv6(s, d, nh, {}, {}, 0x7777);
    b.insert(b.end(), exts.begin(), exts.end());
    return b;
}

Bytes eth(uint16_t type) { return fb::eth(fb::kMacB, fb::kMacA, type); }

struct TunCase {
    const char *what;
    Bytes hdrs;
    uint32_t inner;
    int rc;
    std::vector<std::pair<size_t, uint32_t>> be16_at;  // length fields after the fix
    std::vector<size_t> ipv4_at;                       // IPv4 headers with valid sums
};

class TunnelHeaders : public ::testing::TestWithParam<TunCase> {};

TEST_P(TunnelHeaders, LengthsAndSumsAreTheReplys)
{
    const TunCase &c = GetParam();
    Bytes h = c.hdrs;
    EXPECT_EQ(pkt_util_fix_tunnel_headers(h.data(), static_cast<uint32_t>(h.size()), c.inner),
              c.rc);
    for (const auto &f : c.be16_at)
        EXPECT_EQ(be16(h, f.first), f.second) << "at " << f.first;
    for (size_t at : c.ipv4_at)
        EXPECT_TRUE(ipv4_sum_ok(h, at)) << "IPv4 header at " << at;
}

const Bytes kGreSeq = {0x10, 0x00, 0x08, 0x00, 0, 0, 0, 5};
const Bytes kGreKey = {0x20, 0x00, 0x08, 0x00, 0, 0, 0, 5};
const Bytes kGre = {0x00, 0x00, 0x08, 0x00};
const Bytes kDestOpts = {4, 0, 1, 4, 0, 0, 0, 0};  // next header 4, 8 bytes

INSTANTIATE_TEST_SUITE_P(
    All, TunnelHeaders,
    ::testing::Values(
        TunCase{"ipv4_in_ipv4", fb::cat({eth(0x0800), outer4(4)}), 40, 0, {{16, 60}}, {14}},
        TunCase{"ipv6_in_ipv4", fb::cat({eth(0x0800), outer4(41)}), 60, 0, {{16, 80}}, {14}},
        TunCase{"gre_with_sequence_number", fb::cat({eth(0x0800), outer4(47), kGreSeq}), 40, 0,
                {{16, 68}}, {14}},
        TunCase{"ipv4_in_ipv6_behind_an_extension_header",
                fb::cat({eth(0x86DD), outer6(60, kDestOpts)}), 40, 0, {{18, 48}}, {}},
        TunCase{"two_levels", fb::cat({eth(0x0800), outer4(4), outer4(47), kGre}), 40, 0,
                {{16, 84}, {36, 64}}, {14, 34}},
        TunCase{"teredo_udp_without_a_sum",
                fb::cat({eth(0x0800), outer4(17), Bytes{0x0d, 0xe8, 0x0d, 0xe8, 0, 0, 0xab, 0xcd},
                         Bytes{0, 0, 1, 2, 3, 4, 5, 6}}),
                40, 0, {{16, 76}, {38, 56}, {40, 0}}, {14}},
        TunCase{"gre_with_a_key_is_refused", fb::cat({eth(0x0800), outer4(47), kGreKey}), 40,
                ZR_ERR_TUNNEL_ENCAP, {}, {}},
        TunCase{"bytes_behind_a_non_tunnel_protocol", fb::cat({eth(0x0800), outer4(6), Bytes(4)}),
                40, ZR_ERR_TUNNEL_ENCAP, {}, {}},
        TunCase{"a_header_cut_short", fb::cat({eth(0x0800), Bytes(16, 0x45)}), 40,
                ZR_ERR_TUNNEL_ENCAP, {}, {}},
        TunCase{"a_length_past_65535", fb::cat({eth(0x0800), outer4(4)}), 65535 - 19,
                ZR_ERR_OVERFLOW, {}, {}}),
    [](const ::testing::TestParamInfo<TunCase> &i) { return std::string(i.param.what); });

}  // namespace
