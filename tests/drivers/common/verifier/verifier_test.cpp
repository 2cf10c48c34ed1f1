// The IPv6 address-class check and the verifier's event record, called on
// a packet object of the loaded driver.
#include <arpa/inet.h>

#include "verifier_fixture.h"

namespace {

using fb::Bytes;

constexpr uint32_t kSite = VERIFIER_VAR_DROP_IPV6_SITE_LOCAL, kReserved = VERIFIER_VAR_DROP_IPV6_RESERVED,
                   kBogons = VERIFIER_VAR_DROP_IPV6_BOGONS, k6to4 = VERIFIER_VAR_DROP_IPV6_6TO4_BOGONS;

struct ClassCase {
    const char *name;
    std::vector<std::pair<uint32_t, uint32_t>> vars;
    const char *addr;
    int reason;         // 0: not refused
    const char *trace;  // what the refusal traces
};

void PrintTo(const ClassCase &c, std::ostream *os) { *os << c.name; }

const ClassCase kClasses[] = {
    {"loopback_in_the_reserved_table", {{kReserved, 1}}, "::1", 147, "IETF reserved 0000::/8"},
    {"loopback_in_the_bogon_table", {{kBogons, 1}}, "::1", 147, "loopback"},
    {"reserved_table_tried_before_the_bogons", {{kReserved, 1}, {kBogons, 1}}, "::1", 147,
     "IETF reserved 0000::/8"},
    {"longer_prefix_compares_the_second_half", {{kBogons, 1}}, "::2", 147, "IPv4 compatible address"},
    {"ipv4_mapped_bogon", {{kBogons, 1}}, "::ffff:192.0.2.1", 147, "IPv4 mapped address"},
    {"documentation_prefix_bogon", {{kBogons, 1}}, "2001:db8::7", 147, "Documentation prefix"},
    {"6to4_of_192_168", {{k6to4, 1}}, "2002:c0a8:101::1", 147, "6to4 IPv4 192.168.0.0/16"},
    {"6to4_multicast_prefix_of_20_bits", {{k6to4, 1}}, "2002:efff::1", 147, "6to4 IPv4 multicast"},
    {"6to4_172_16_prefix_of_28_bits_ends", {{k6to4, 1}}, "2002:ac20::1", 0, nullptr},
    {"site_local", {{kSite, 1}}, "fec0::1", 147, "Site-local Unicast FEC0::/10 (deprecated by RFC3879)"},
    {"site_local_ends_at_10_bits", {{kSite, 1}}, "ff00::1", 0, nullptr},
    {"reserved_fe00_9_bits", {{kReserved, 1}}, "fe7f::1", 147, "IETF reserved FE00::/9"},
    {"link_local_in_no_table", {{kSite, 1}, {kReserved, 1}, {kBogons, 1}, {k6to4, 1}}, "fe80::1", 0,
     nullptr},
    {"tables_off", {}, "::1", 0, nullptr},
    {"null_address_refused", {{VERIFIER_VAR_PASS_NULL_IP, 0}}, "::", 106, " Null IPv6 addr not allowed"},
    {"null_address_allowed", {}, "::", 0, nullptr},
};

class AddressClasses : public Verifier, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(AddressClasses, RefuseWithReasonAndTraceTheClass)
{
    const ClassCase &c = GetParam();
    ASSERT_EQ(load(c.vars), 0);
    auto p = packet();
    uint8_t a[16];
    ASSERT_EQ(inet_pton(AF_INET6, c.addr, a), 1);
    take_log();
    qva_trace_level = 2;
    int rc = verifier_check_ipv6_addr(p.get(), a, VERIFIER_INCLUDE_ETH);
    qva_trace_level = 1;
    std::string log = take_log();
    EXPECT_EQ(rc, c.reason != 0);
    auto recs = records();
    ASSERT_EQ(recs.size(), c.reason != 0 ? 1u : 0u);
    if (c.reason == 0)
        return;
    EXPECT_EQ(recs[0].reason, c.reason);
    EXPECT_EQ(recs[0].type, 1);
    EXPECT_NE(log.find(c.trace), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, AddressClasses, ::testing::ValuesIn(kClasses),
                         [](const ::testing::TestParamInfo<ClassCase> &i) { return std::string(i.param.name); });

// The record's headers follow the include bits.
struct IncludeCase {
    const char *name;
    int include;
    uint16_t ethertype;
    uint8_t proto;
    uint16_t trans_hlen;
    uint8_t hdr_flags;  // besides FWD and IFADDR
};

void PrintTo(const IncludeCase &c, std::ostream *os) { *os << c.name; }

const IncludeCase kIncludes[] = {
    {"nothing_included", 0, ETHERTYPE_IP, 17, 8, QVA_LOG_HF_TRANS},
    {"ethernet_header", VERIFIER_INCLUDE_ETH, ETHERTYPE_IP, 17, 8, QVA_LOG_HF_ETH | QVA_LOG_HF_TRANS},
    {"ipv4_header", VERIFIER_INCLUDE_IP, ETHERTYPE_IP, 17, 8, QVA_LOG_HF_IPV4 | QVA_LOG_HF_TRANS},
    {"both_with_a_whole_tcp_header", 6, ETHERTYPE_IP, 6, 20,
     QVA_LOG_HF_ETH | QVA_LOG_HF_IPV4 | QVA_LOG_HF_TRANS},
    {"short_tcp_header_not_copied", 6, ETHERTYPE_IP, 6, 16, QVA_LOG_HF_ETH | QVA_LOG_HF_IPV4},
    {"ipv6_header_no_transport", 6, ETHERTYPE_IPV6, 17, 8, QVA_LOG_HF_ETH | QVA_LOG_HF_IPV6},
};

class Includes : public Verifier, public ::testing::WithParamInterface<IncludeCase> {};

TEST_P(Includes, RecordCarriesWhatIsAskedFor)
{
    const IncludeCase &c = GetParam();
    ASSERT_EQ(load({}), 0);
    auto p = packet(c.ethertype);
    p->ip_hlen = c.ethertype == ETHERTYPE_IP ? 20 : 40;
    p->ip_hdr[0] = c.ethertype == ETHERTYPE_IP ? 0x45 : 0x60;
    p->proto = c.proto;
    p->trans_hlen = c.trans_hlen;
    for (int i = 0; i < 20; i++)
        p->trans_hdr[i] = static_cast<uint8_t>(0xA0 + i);
    EXPECT_EQ(verifier_log(p.get(), p->zrdev, 131, c.include, nullptr), 0);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].hdr_flags, QVA_LOG_HF_FWD | QVA_LOG_HF_IFADDR | c.hdr_flags);
    if (c.hdr_flags & QVA_LOG_HF_TRANS) {
        size_t n = c.proto == 6 ? 20 : 8;
        EXPECT_EQ(recs[0].trans_hdr[n - 1], 0xA0 + n - 1);
        if (n < 20) {
            EXPECT_EQ(recs[0].trans_hdr[n], 0) << "only the header's own bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Includes, ::testing::ValuesIn(kIncludes),
                         [](const ::testing::TestParamInfo<IncludeCase> &i) { return std::string(i.param.name); });

TEST_F(Verifier, RecordWithoutDeviceOutgoingWithANote)
{
    ASSERT_EQ(load({}), 0);
    auto p = packet();
    p->flags = CORE_PKT_IS_OUTGOING;
    EXPECT_EQ(verifier_log(p.get(), nullptr, 128, 0, "twenty characters!!!"), 0);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    const qva_log_entry_s &r = recs[0];
    EXPECT_EQ(r.if_id, 0xFFFFFFFFu);
    EXPECT_EQ(r.hdr_flags, QVA_LOG_HF_FWD | QVA_LOG_HF_OUT);
    EXPECT_EQ(r.reason, 128);
    EXPECT_EQ(r.size, 176u);
    EXPECT_EQ(r.frame_len, 14u + 40u);
    EXPECT_EQ(r.note_len, 16);
    EXPECT_EQ(std::string(r.note, 16), "twenty character");
}

}  // namespace
