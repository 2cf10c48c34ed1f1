// Replies into a tunnelled connection: the link headers built for the
// innermost packet (the Ethernet header, then each level's outer headers
// as received, addresses exchanged towards the sender), and a reset sent
// back through an IPv4-in-IPv4 tunnel whose outer header carries the
// reply's length and a valid sum.
#include "frame_check.h"
#include "tr_fixture.h"

extern "C" {
#include "conntrack.h"
#include "core_inject.h"
}

namespace tr {
namespace {

using namespace inject_test;

struct Exchange {
    size_t a, b, n;  // offsets in the frame of two fields exchanged towards the sender
};

struct LinkCase {
    const char *what;
    Bytes frame;
    size_t headers;                 // bytes of the frame from the start the reply repeats
    std::vector<Exchange> swapped;  // the address fields of each level
};

class LinkHeaders : public Tunnels, public ::testing::WithParamInterface<std::tuple<LinkCase, int>> {};

TEST_P(LinkHeaders, StackTheOuterHeadersOutermostFirst)
{
    const LinkCase &c = std::get<0>(GetParam());
    const int swap = std::get<1>(GetParam());
    int rc = -1;
    Bytes got;
    inside() = [&](core_pkt *p) {
        if (p->proto != 6)
            return;
        uint8_t *out = nullptr;
        uint32_t len = 0;
        rc = transition_create_link_headers(p, nullptr, swap, &out, &len);
        if (out)
            got.assign(out, out + len);
        zr_free(out);
    };
    EXPECT_EQ(send(c.frame), 0);
    ASSERT_EQ(rc, 0);
    Bytes want(c.frame.begin(), c.frame.begin() + static_cast<long>(c.headers));
    if (swap) {
        std::swap_ranges(want.begin(), want.begin() + 6, want.begin() + 6);
        for (const Exchange &e : c.swapped)
            std::swap_ranges(want.begin() + static_cast<long>(e.a), want.begin() + static_cast<long>(e.a + e.n),
                             want.begin() + static_cast<long>(e.b));
    }
    EXPECT_EQ(got, want);
}

const Exchange kV4{26, 30, 4}, kV6{22, 38, 16};

INSTANTIATE_TEST_SUITE_P(
    All, LinkHeaders,
    ::testing::Combine(
        ::testing::Values(
            LinkCase{"no_tunnel", frame4(tcp4()), 14, {}},
            LinkCase{"ipv4_in_ipv4", frame4(ip4(4, tcp4(), 0xC0000201, 0xC6336401)), 34, {kV4}},
            LinkCase{"gre_with_sequence_number", frame4(ip4(47, gre(0x1000, 0x0800, tcp4()))), 42, {kV4}},
            LinkCase{"ipv4_in_ipv6_with_an_extension_header",
                     frame6(ip6(4, tcp4(), {fb::Ext6{60, {1, 4, 0, 0, 0, 0}}})), 62, {kV6}},
            LinkCase{"gre_inside_ipv4_in_ipv4",
                     frame4(ip4(4, ip4(47, gre(0, 0x0800, tcp4()), 0xAC100001, 0xAC100002))), 58,
                     {kV4, {46, 50, 4}}}),
        ::testing::Values(0, 1)),
    [](const ::testing::TestParamInfo<std::tuple<LinkCase, int>> &i) {
        return std::string(std::get<0>(i.param).what) + (std::get<1>(i.param) ? "_to_the_sender" : "_onwards");
    });

// A reset back to the remote sender of a segment in an IPv4-in-IPv4 tunnel
// goes out on the wire; the sink keeps the last 14 bytes of the link
// headers, which are the outer header from its fragment field on.
TEST_F(Tunnels, ResetIntoAnIpipTunnelCarriesCorrectedOuterHeaders)
{
    const Bytes outer = ip4(4, tcp4(), 0xC0000201, 0xC6336401, 0x4321);
    int rc = -1;
    inside() = [&](core_pkt *p) {
        if (p->proto == 6)
            rc = zr_pkt_send_tcp_ctl(p, nullptr, 0x11223344, 0, 0, fb::kTcpRst, nullptr, 0, 1);
    };
    EXPECT_EQ(send(frame4(outer)), 0);
    ASSERT_EQ(rc, 0);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].dest, ULK_NET_TO_WIRE);
    const Bytes &f = sent[0].frame;
    ASSERT_EQ(f.size(), 14u + 40u);

    // The outer header the reply needs: addresses exchanged, total length
    // of the outer header, inner header and segment, sum by reference.
    Bytes want(outer.begin(), outer.begin() + 20);
    std::swap_ranges(want.begin() + 12, want.begin() + 16, want.begin() + 16);
    want[2] = 0, want[3] = 60;
    want[10] = want[11] = 0;
    uint16_t sum = fb::ref_checksum(want);
    want[10] = static_cast<uint8_t>(sum >> 8), want[11] = static_cast<uint8_t>(sum);
    EXPECT_EQ(slice(f, 0, 14), slice(want, 6, 14));

    EXPECT_EQ(be32(f, 14 + 12), 0x0A000002u) << "inner source: the segment's receiver";
    EXPECT_EQ(be32(f, 14 + 16), 0x0A000001u);
    EXPECT_EQ(be32(f, 34 + 4), 0x11223344u);
    EXPECT_EQ(f[34 + 13], fb::kTcpRst);
    EXPECT_TRUE(ipv4_sum_ok(f, 14));
    EXPECT_TRUE(ipv4_transport_sum_ok(f, 14));
}

}  // namespace
}  // namespace tr
