// The verification sequences by address family on packet objects of the
// loaded driver: one table of every refusal they write, with its reason,
// its trace and whether the record carries the Ethernet header, and the
// packets they pass.
#include <arpa/inet.h>

#include <functional>

#include "verifier_fixture.h"

extern "C" {
#include "packet/packet.h"
}

namespace {

using fb::Bytes;
using Vars = std::vector<std::pair<uint32_t, uint32_t>>;
using Edit = std::function<void(core_pkt *)>;

// An interface record denying fragments and TCP CWR/ECE.
uint8_t *deny_ifrec(size_t field)
{
    static uint8_t rec[64];
    memset(rec, 0, sizeof rec);
    qvx_put_u32(rec, QVX_IFS_MARKER, QVX_IFS_MARKER_VALUE);
    qvx_put_u32(rec, field, 1);
    return rec;
}

// A platform packet whose IPv4 total length of 0 stands for the whole datagram.
zr_pkt *large_send()
{
    static zr_pkt raw = [] {
        zr_pkt r{};
        r.ops.zero_length = [](zr_pkt *) { return 1; };
        return r;
    }();
    return &raw;
}

void set_be16(uint8_t *b, uint16_t v)
{
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

void set_addr6(uint8_t *at, const char *text)
{
    ASSERT_EQ(inet_pton(AF_INET6, text, at), 1);
}

struct SeqCase
{
    const char *name;
    int family; // 4 or 6: the sequence that runs
    Vars vars;
    Edit edit;
    int reason;        // 0: passes
    const char *trace; // traced with the refusal (or the pass)
    bool eth;          // the record carries the Ethernet header
};

void PrintTo(const SeqCase &c, std::ostream *os)
{
    *os << c.name;
}

class Sequences : public Verifier, public ::testing::WithParamInterface<SeqCase>
{
protected:
    // An incoming UDP datagram with 4 payload bytes: 10.0.0.1 -> 10.0.0.2,
    // or fd00::1 -> fd00::2.
    std::unique_ptr<core_pkt> datagram(int family)
    {
        Bytes udp = fb::udp(5353, 53, {1, 2, 3, 4});
        fb::Ip4 h4;
        h4.proto = 17;
        Bytes ip = family == 4 ? fb::ipv4(h4, udp) : fb::ipv6(addr6(1), addr6(2), 17, {}, udp);
        auto p = packet(family == 4 ? ETHERTYPE_IP : ETHERTYPE_IPV6);
        p->ip_hlen = family == 4 ? 20 : 40;
        memcpy(p->ip_hdr, ip.data(), p->ip_hlen);
        p->dgram_len = static_cast<uint32_t>(ip.size());
        p->proto = 17;
        p->trans_off = p->ip_hlen;
        p->trans_hlen = 8;
        memcpy(p->trans_hdr, udp.data(), 8);
        p->payload_off = static_cast<uint16_t>(p->ip_hlen + 8);
        p->payload_len = 4;
        return p;
    }
    static fb::Ip6Addr addr6(uint8_t last)
    {
        fb::Ip6Addr a{};
        a[0] = 0xfd;
        a[15] = last;
        return a;
    }
};

TEST_P(Sequences, RefuseWithReasonTraceAndHeaders)
{
    const SeqCase &c = GetParam();
    Vars vars = {{VERIFIER_VAR_PASS_NULL_IP, 0}};
    vars.insert(vars.end(), c.vars.begin(), c.vars.end());
    ASSERT_EQ(load(vars), 0);
    auto p = datagram(c.family);
    if (c.edit)
        c.edit(p.get());
    take_log();
    qva_trace_level = 2;
    int rc = c.family == 4 ? verifier_packet_hook_v4(p.get()) : verifier_packet_hook_v6(p.get());
    qva_trace_level = 1;
    std::string log = take_log();
    EXPECT_EQ(rc, c.reason != 0);
    if (c.trace) {
        EXPECT_NE(log.find(c.trace), std::string::npos) << log;
    }
    auto recs = records();
    ASSERT_EQ(recs.size(), c.reason != 0 ? 1u : 0u);
    if (c.reason == 0)
        return;
    EXPECT_EQ(recs[0].type, 1);
    EXPECT_EQ(recs[0].reason, c.reason);
    EXPECT_EQ((recs[0].hdr_flags & QVA_LOG_HF_ETH) != 0, c.eth);
}

constexpr uint32_t kZeroPayload = PACKET_VAR_DROP_IP_ZERO_PAYLOAD, kSame = PACKET_VAR_BLOCK_SAME_SRCDST_IP;

void empty(core_pkt *p)
{
    p->proto = 59;
    p->trans_hlen = 0;
    p->payload_len = 0;
}
void tcp_header(core_pkt *p, uint8_t words, uint8_t flags)
{
    p->proto = 6;
    p->trans_hlen = static_cast<uint16_t>(words * 4);
    p->trans_hdr[12] = static_cast<uint8_t>(words << 4);
    p->trans_hdr[13] = flags;
}
// An IPv4 TCP segment of that header and no payload, its lengths consistent.
Edit tcp_segment(uint8_t words, uint8_t flags)
{
    return [=](core_pkt *p) {
        tcp_header(p, words, flags);
        p->payload_len = 0;
        p->dgram_len = 20u + words * 4u;
        set_be16(p->ip_hdr + 2, static_cast<uint16_t>(p->dgram_len));
    };
}
Edit frag(uint16_t offset_units, bool mf, uint16_t len = 8)
{
    return [=](core_pkt *p) {
        p->frag = static_cast<uint16_t>(offset_units | (mf ? CORE_FRAG_MF : 0));
        p->payload_len = static_cast<uint32_t>(len - p->trans_hlen);
    };
}

// One case a row: {name, family, variables, edit, reason, trace, Ethernet header in the record}.
// clang-format off
const SeqCase kCases[] = {
    // IPv4 headers
    {"v4_link_header_of_13_bytes", 4, {}, [](core_pkt *p) { p->link_len = 13; }, 128,
     "eth header unreadable. Drop packet", false},
    {"v4_hook_given_ipv6", 4, {}, [](core_pkt *p) { p->ethertype = ETHERTYPE_IPV6; }, 144,
     " IPv4 hook received an IPv6 packet", true},
    {"v4_hook_passes_arp", 4, {}, [](core_pkt *p) { p->ethertype = ETHERTYPE_ARP; }, 0, nullptr, false},
    {"v4_header_under_20", 4, {}, [](core_pkt *p) { p->ip_hlen = 16; }, 127,
     " IPv4 header missing from IPv4 packet", true},
    {"v4_version_6", 4, {}, [](core_pkt *p) { p->ip_hdr[0] = 0x65; }, 127,
     " IPv4 header missing from IPv4 packet", true},
    {"v4_total_below_header", 4, {}, [](core_pkt *p) { set_be16(p->ip_hdr + 2, 19); }, 107,
     "invalid_ip_datagram_len: 19 < 20 || 19 > 32", true},
    {"v4_total_beyond_packet", 4, {}, [](core_pkt *p) { set_be16(p->ip_hdr + 2, 33); }, 107,
     " Invalid IPv4 datagram length", true},
    {"v4_total_zero_without_large_send", 4, {}, [](core_pkt *p) { set_be16(p->ip_hdr + 2, 0); }, 107,
     " Invalid IPv4 datagram length", true},
    {"v4_total_zero_with_large_send", 4, {},
     [](core_pkt *p) {
         set_be16(p->ip_hdr + 2, 0);
         p->raw_pkt = large_send();
     },
     0, nullptr, false},
    {"v4_null_source", 4, {}, [](core_pkt *p) { memset(p->ip_hdr + 12, 0, 4); }, 106, " Null IP not allowed",
     true},
    {"v4_null_destination_allowed", 4, {{VERIFIER_VAR_PASS_NULL_IP, 1}},
     [](core_pkt *p) { memset(p->ip_hdr + 16, 0, 4); }, 0, nullptr, false},
    {"v4_incoming_same_address", 4, {{kSame, 1}}, [](core_pkt *p) { memcpy(p->ip_hdr + 16, p->ip_hdr + 12, 4); },
     130, " Incoming Src == Dst IP not allowed", true},
    {"v4_outgoing_same_address_passes", 4, {{kSame, 1}},
     [](core_pkt *p) {
         memcpy(p->ip_hdr + 16, p->ip_hdr + 12, 4);
         p->flags = CORE_PKT_IS_OUTGOING;
     },
     0, nullptr, false},
    {"v4_transport_header_beyond_total", 4, {},
     [](core_pkt *p) {
         tcp_header(p, 15, 0x10);
         p->payload_len = 0;
     },
     107, " Invalid IP datagram length", true},
    // the common part
    {"no_payload", 4, {{kZeroPayload, 1}}, empty, 145, " deny IPv6 packets with no payload", true},
    {"teredo_bubble_passes", 6, {{kZeroPayload, 1}},
     [](core_pkt *p) {
         empty(p);
         set_addr6(p->ip_hdr + 24, "2001:0:4136:e378::1");
     },
     0, "detected Teredo bubble, letting through", false},
    {"ipv4_with_no_next_header_is_no_bubble", 4, {{kZeroPayload, 1}}, empty, 145, nullptr, true},
    {"tcp_ece_denied_by_the_interface", 4, {},
     [](core_pkt *p) {
         tcp_segment(5, 0x52)(p);
         p->ifrec = deny_ifrec(QVX_IFS_DENYECN);
     },
     105, " deny Tcp CWR/ECE flags interface config", true},
    {"tcp_ece_without_interface_denial", 4, {}, tcp_segment(5, 0xC2), 0, nullptr, false},
    {"fragment_denied_by_the_interface", 4, {},
     [](core_pkt *p) {
         frag(0, true)(p);
         p->ifrec = deny_ifrec(QVX_IFS_DENYFRAG);
     },
     108, " deny fragmented packets interface config", true},
    {"fragment_beyond_65535", 4, {}, frag(8191, false, 16), 111, " IP fragment out of boundary", true},
    {"fragment_ending_at_65535", 4, {}, frag(8190, false, 15), 0, nullptr, false},
    {"fragment_offset_below_the_minimum", 4, {{PACKET_VAR_FRAG_MIN_OFFSET, 64}}, frag(7, false), 112,
     " IP fragment offset too small (possible overlapping offset)", true},
    {"fragment_offset_at_the_minimum", 4, {{PACKET_VAR_FRAG_MIN_OFFSET, 64}}, frag(8, false), 0, nullptr, false},
    {"first_fragment_too_small", 4, {{PACKET_VAR_FRAG_MIN_SIZE, 100}}, frag(0, true, 99), 110,
     " first fragment too small", true},
    {"later_fragment_skips_the_header_lengths", 4, {},
     [](core_pkt *p) {
         frag(1, true)(p);
         p->trans_hlen = 0;
     },
     0, nullptr, false},
    {"tcp_header_under_20", 4, {}, tcp_segment(4, 0x10), 131,
     "Invalid TCP header length: 16 ", true},
    {"udp_header_of_7", 4, {}, [](core_pkt *p) { p->trans_hlen = 7; }, 149, "Invalid UDP header length: 7 ", true},
    {"icmp_header_of_0", 4, {},
     [](core_pkt *p) {
         p->proto = 1;
         p->trans_hlen = 0;
     },
     149, "Invalid ICMP header length: 0 ", true},
    {"icmpv6_header_of_4", 6, {},
     [](core_pkt *p) {
         p->proto = 58;
         p->trans_hlen = 4;
     },
     149, "Invalid ICMP header length: 4 ", true},
    {"v4_udp_passes", 4, {{kZeroPayload, 1}, {kSame, 1}}, nullptr, 0, nullptr, false},
    // IPv6 headers and addresses
    {"v6_link_header_of_13_bytes", 6, {}, [](core_pkt *p) { p->link_len = 13; }, 128,
     "eth header unreadable. Drop packet", false},
    {"v6_hook_given_ipv4", 6, {}, [](core_pkt *p) { p->ethertype = ETHERTYPE_IP; }, 144,
     " IPv6 hook received a non-IPv6 packet", true},
    {"v6_hook_given_arp", 6, {}, [](core_pkt *p) { p->ethertype = ETHERTYPE_ARP; }, 144,
     " IPv6 hook received a non-IPv6 packet", true},
    {"v6_version_4", 6, {}, [](core_pkt *p) { p->ip_hdr[0] = 0x45; }, 127, " IPv6 header missing from IPv6 packet",
     true},
    {"v6_header_length_other_than_40", 6, {}, [](core_pkt *p) { p->ip_hlen = 48; }, 118,
     " Invalid IPv6 header length", true},
    {"v6_blocked", 6, {{PACKET_VAR_BLOCK_IPV6, 1}}, nullptr, 113, "Blocking IPv6", true},
    {"v6_incoming_same_address", 6, {{kSame, 1}}, [](core_pkt *p) { memcpy(p->ip_hdr + 24, p->ip_hdr + 8, 16); },
     130, " Incoming Src == Dst IPv6 not allowed", true},
    {"v6_non_last_fragment_under_1280", 6, {{PACKET_VAR_DROP_IPV6_MIN_MTU, 1}}, frag(0, true, 12), 148,
     "non-last IPv6 fragment < 1280", true},
    {"v6_last_fragment_under_1280", 6, {{PACKET_VAR_DROP_IPV6_MIN_MTU, 1}}, frag(0, false, 12), 0, nullptr, false},
    {"v6_reserved_source", 6, {{VERIFIER_VAR_DROP_IPV6_RESERVED, 1}},
     [](core_pkt *p) { set_addr6(p->ip_hdr + 8, "::1"); }, 147, "IETF reserved 0000::/8", true},
    {"v6_bogon_destination", 6, {{VERIFIER_VAR_DROP_IPV6_BOGONS, 1}},
     [](core_pkt *p) { set_addr6(p->ip_hdr + 24, "2001:db8::1"); }, 147, "Documentation prefix", true},
    {"v6_null_destination", 6, {}, [](core_pkt *p) { memset(p->ip_hdr + 24, 0, 16); }, 106,
     " Null IPv6 addr not allowed", true},
    {"v6_multicast_source", 6, {}, [](core_pkt *p) { set_addr6(p->ip_hdr + 8, "ff02::1"); }, 146,
     "Src IPv6 multicast FF00://8 not allowed", true},
    {"v6_payload_beyond_packet", 6, {}, [](core_pkt *p) { set_be16(p->ip_hdr + 4, 13); }, 107,
     "invalid_ip_datagram_len: 53 > 52 || 8 > 13", true},
    {"v6_transport_header_beyond_payload", 6, {},
     [](core_pkt *p) {
         set_be16(p->ip_hdr + 4, 6);
         p->payload_len = 0;
     },
     107, "invalid_ip_datagram_len: 46 > 52 || 8 > 6", true},
    {"v6_udp_passes", 6, {{kZeroPayload, 1}, {kSame, 1}, {VERIFIER_VAR_DROP_IPV6_RESERVED, 1}}, nullptr, 0,
     nullptr, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Sequences, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SeqCase> &i) { return std::string(i.param.name); });

} // namespace
