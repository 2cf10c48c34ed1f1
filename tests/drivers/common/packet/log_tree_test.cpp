// Routing by log policies, aggregation with range merging, the flush and
// the stateful-PDU rules.
#include <random>

#include <arpa/inet.h>

#include "packet_fixture.h"

namespace {

using fb::Bytes;

struct Field {
    uint8_t kind;
    uint64_t lo, hi;
};

void add_policy(qib *b, uint16_t id, uint32_t max_nodes, uint8_t flags, const std::vector<Field> &fs)
{
    uint8_t *p = qib_add(b, QVX_TAG_LOGPOL, nullptr);
    qvx_put_u16(p, QVX_LP_ID, id);
    qvx_put_u32(p, QVX_LP_MAXNODES, max_nodes);
    p[QVX_LP_FLAGS] = flags;
    for (size_t i = 0; i < fs.size(); i++) {
        uint8_t *f = p + QVX_LP_FIELD(i);
        f[QVX_KF_KIND] = fs[i].kind;
        if (fs[i].kind == 16 || fs[i].kind == 17) {
            qvx_put_u64(f, QVX_KF_LO, fs[i].lo);
            qvx_put_u64(f, QVX_KF_HI64, fs[i].hi);
        } else {
            qvx_put_u32(f, QVX_KF_LO, static_cast<uint32_t>(fs[i].lo));
            qvx_put_u32(f, QVX_KF_HI, static_cast<uint32_t>(fs[i].hi));
        }
    }
    qvx_put_u32(p, QVX_LP_NFIELDS, static_cast<uint32_t>(fs.size()));
}

constexpr uint32_t kT = 1700000000;
const Field kAnyTime{16, 0, ~0ull};

class LogTree : public PacketDriver {
protected:
    qva_log_entry_s rec(uint32_t t, uint32_t rule = 7, int16_t type = 1)
    {
        qva_log_entry_s r{};
        r.size = 176;
        r.time_sec = t;
        r.time_usec = 5;
        r.rule_id = rule;
        r.type = type;
        r.reason = 3;
        return r;
    }
    std::vector<qva_log_entry_s> read_all(int *rc_out = nullptr) { return read_log(dom_, rc_out); }
    void flush() { ASSERT_EQ(pkt_ioctl(h_, kIoctlFlush, nullptr, 0, nullptr, 0), 0); }
    int load_policies(uint32_t node_limit, const std::function<void(qib *)> &pols)
    {
        return load_default([&](qib *b) {
            qib_clear(b, QVX_TAG_LOGPOL);
            qib_set_var(b, QVA_VAR_MAX_LOG_NODES, node_limit);
            qib_set_var(b, QVA_VAR_MAX_LOGS_PER_SEC, 100);
            pols(b);
        });
    }
};

TEST_F(LogTree, IdenticalEventsAggregateIntoOneRecordWithTheTimeRange)
{
    ASSERT_EQ(load_policies(100, [](qib *b) { add_policy(b, 42, 50, 0, {{4, 0, 10}, kAnyTime}); }), 0);
    qva_log_entry_s a = rec(kT), b = rec(kT + 3);
    ASSERT_EQ(zr_log_add(dom_, &a, nullptr, 0), 0);
    ASSERT_EQ(zr_log_add(dom_, &b, nullptr, 0), 0);
    int rc = 0;
    EXPECT_TRUE(read_all(&rc).empty());
    EXPECT_EQ(rc, ZR_ERR_UNAVAIL) << "nothing is visible before a flush";
    EXPECT_EQ(core_log_tree_nodes(dom_), 2u);
    flush();
    auto got = read_all(&rc);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].repeat, 2u);
    EXPECT_EQ(got[0].type, 1);
    EXPECT_EQ(got[0].policy_id, 42);
    EXPECT_EQ(got[0].time_sec, kT);
    EXPECT_EQ(got[0].last_sec, kT + 3);
    EXPECT_EQ(got[0].time_usec, 5u);
    EXPECT_EQ(got[0].size, 176u);
    EXPECT_EQ(got[0].cap_len, 160u);
    read_all(&rc);
    EXPECT_EQ(rc, ZR_ERR_UNAVAIL);
    EXPECT_EQ(core_log_tree_nodes(dom_), 0u);
}

TEST_F(LogTree, NoMatchingPolicyDropsTheRecord)
{
    ASSERT_EQ(load_policies(100, [](qib *b) { add_policy(b, 1, 50, 0, {{5, 100, 200}}); }), 0);
    uint64_t before = stat_value(QVA_STAT_LOG_NO_POLICY);
    qva_log_entry_s r = rec(kT, 7);
    EXPECT_EQ(zr_log_add(dom_, &r, nullptr, 0), ZR_ERR_NO_CONFIG);
    EXPECT_EQ(stat_value(QVA_STAT_LOG_NO_POLICY), before + 1);
    r = rec(kT, 150);
    EXPECT_EQ(zr_log_add(dom_, &r, nullptr, 0), 0);
}

TEST_F(LogTree, ConnectionEventsSkipThePolicies)
{
    ASSERT_EQ(load_policies(100, [](qib *b) { add_policy(b, 1, 50, 0, {{5, 100, 200}}); }), 0);
    qva_log_entry_s r = rec(kT, 7);
    r.reason = 10000;
    EXPECT_EQ(zr_log_add(dom_, &r, nullptr, 0), 0);
    EXPECT_EQ(read_all().size(), 1u);
}

TEST_F(LogTree, Ipv6RecordsGoToTheRingWithLimit230)
{
    ASSERT_EQ(load_policies(100, [](qib *b) { add_policy(b, 3, 50, 0, {}); }), 0);
    int n = 0;
    for (int i = 0; i < 260; i++) {
        qva_log_entry_s r = rec(kT + i);
        r.hdr_flags = QVA_LOG_HF_IPV6;
        n += zr_log_add(dom_, &r, nullptr, 0) == 0;
    }
    EXPECT_EQ(n, 229);
    EXPECT_EQ(core_log_tree_nodes(dom_), 0u);
    auto got = read_all();
    ASSERT_EQ(got.size(), 229u);
    EXPECT_EQ(got[0].policy_id, 3);
}

TEST_F(LogTree, HeaderOnlyPolicyStoresNoData)
{
    ASSERT_EQ(load_policies(100, [](qib *b) { add_policy(b, 4, 50, QVX_LPF_HDRONLY, {}); }), 0);
    Bytes d(50, 1);
    qva_log_entry_s r = rec(kT);
    EXPECT_EQ(zr_log_add(dom_, &r, d.data(), 50), 0);
    auto got = read_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data_flags, QVA_LOG_DF_HDRONLY);
    EXPECT_EQ(got[0].data_len, 0);
}

TEST_F(LogTree, DataOfANewPathGoesToTheRingAndRepeatsAreCountedLater)
{
    ASSERT_EQ(load_policies(100, [](qib *b) { add_policy(b, 5, 50, 0, {{5, 0, 1000}}); }), 0);
    Bytes d(30, 9);
    qva_log_entry_s a = rec(kT), b = rec(kT), c = rec(kT);
    ASSERT_EQ(zr_log_add(dom_, &a, d.data(), 30), 1) << "stored in the ring with its data";
    ASSERT_EQ(zr_log_add(dom_, &b, d.data(), 30), 0);
    ASSERT_EQ(zr_log_add(dom_, &c, d.data(), 30), 0);
    auto ring = read_all();
    ASSERT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring[0].data_len, 30);
    flush();
    auto agg = read_all();
    ASSERT_EQ(agg.size(), 1u);
    EXPECT_EQ(agg[0].repeat, 2u) << "only the further occurrences";
    EXPECT_EQ(agg[0].data_len, 0);
}

TEST_F(LogTree, BeyondTheNodeLimitKeysMergeIntoTheNearestRange)
{
    ASSERT_EQ(load_policies(2, [](qib *b) { add_policy(b, 6, 50, QVX_LPF_MARK, {{5, 0, 1000}}); }), 0);
    for (uint32_t id : {10u, 20u, 30u, 12u}) {
        qva_log_entry_s r = rec(kT, id);
        ASSERT_EQ(zr_log_add(dom_, &r, nullptr, 0), 0);
    }
    EXPECT_EQ(core_log_tree_nodes(dom_), 2u);
    flush();
    auto got = read_all();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rule_id, 10u);
    EXPECT_EQ(got[0].repeat, 2u) << "12 merged into 10's node";
    EXPECT_EQ(got[1].rule_id, 20u);
    EXPECT_EQ(got[1].repeat, 2u) << "30 merged into 20's node";
    EXPECT_EQ(got[0].data_flags, QVA_LOG_DF_MARKED);
}

TEST_F(LogTree, PolicysOwnMaximumBoundsItsNodes)
{
    ASSERT_EQ(load_policies(100, [](qib *b) { add_policy(b, 7, 1, 0, {{5, 0, 1000}, {6, 0, 100}}); }), 0);
    qva_log_entry_s a = rec(kT, 1), b = rec(kT, 2);
    ASSERT_EQ(zr_log_add(dom_, &a, nullptr, 0), 0);
    ASSERT_EQ(zr_log_add(dom_, &b, nullptr, 0), 0);
    EXPECT_EQ(core_log_tree_nodes(dom_), 1u);
    flush();
    auto got = read_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].repeat, 2u);
    EXPECT_EQ(core_log_tree_nodes(dom_), 0u);
}

// Random records under random policies and small limits: the repeats read
// back add up to the events put in, and every node is freed.
TEST_F(LogTree, RepeatsAddUpAndNodesAreFreed)
{
    std::mt19937 rng(99);
    const uint8_t kinds[] = {3, 4, 5, 6, 11, 12, 15, 16, 1, 13, 8, 9};
    for (int round = 0; round < 6; round++) {
        std::vector<Field> fs;
        int nf = 1 + rng() % 5;
        for (int i = 0; i < nf; i++) {
            uint8_t k = kinds[rng() % sizeof kinds];
            bool list = k == 2 || (k >= 9 && k <= 14);  // list kinds: empty lists match
            fs.push_back(k == 16 ? kAnyTime : list ? Field{k, 0, 0} : Field{k, 0, 0xFFFFFFFFu});
        }
        uint32_t limit = 1 + rng() % 40;
        ASSERT_EQ(load_policies(limit, [&](qib *b) { add_policy(b, 9, 1 + rng() % 30, 0, fs); }), 0);
        uint32_t events = 0, repeats = 0;
        for (int i = 0; i < 400; i++) {
            qva_log_entry_s r = rec(kT + rng() % 50, rng() % 20, static_cast<int16_t>(rng() % 3));
            r.reason = static_cast<int16_t>(rng() % 7);
            r.frame_len = rng() % 9;
            r.hdr_flags = static_cast<uint8_t>(rng() & 0x5F);
            r.trans_hdr[1] = static_cast<uint8_t>(rng() % 4);
            r.eth_hdr[5] = static_cast<uint8_t>(rng() % 3);
            if (zr_log_add(dom_, &r, nullptr, 0) == 0)
                events++;
            if (rng() % 97 == 0) {
                flush();
                for (auto &x : read_all())
                    repeats += x.repeat;
            }
        }
        flush();
        for (int k = 0; k < 3; k++)
            for (auto &x : read_all())
                repeats += x.repeat;
        EXPECT_EQ(repeats, events) << "round " << round;
        EXPECT_EQ(core_log_tree_nodes(dom_), 0u) << "round " << round;
        ulk_clock_advance(2 * 1000000);  // the next load may refill the other half
    }
}

// A policy's IP list holds entries of both families: an IPv4 record meets
// only the IPv4 entries, an IPv6 record only the IPv6 ones (16 bytes).
struct IpKeyCase {
    const char *name;
    bool v6;
    const char *dst;
    bool matches;
};

class LogIpFamily : public LogTree, public ::testing::WithParamInterface<IpKeyCase> {};

void add_ip_entry(qib *b, unsigned tag, const char *a, const char *b_text, bool v6)
{
    uint8_t e[32] = {};
    if (v6) {
        EXPECT_EQ(inet_pton(AF_INET6, a, e), 1);
        EXPECT_EQ(inet_pton(AF_INET6, b_text, e + 16), 1);
    } else {
        in_addr x, y;
        EXPECT_EQ(inet_pton(AF_INET, a, &x), 1);
        EXPECT_EQ(inet_pton(AF_INET, b_text, &y), 1);
        qvx_put_u32(e, 0, ntohl(x.s_addr));
        qvx_put_u32(e, 16, ntohl(y.s_addr));
    }
    qib_add(b, tag, e);
}

TEST_P(LogIpFamily, DestinationListByFamily)
{
    const IpKeyCase &c = GetParam();
    ASSERT_EQ(load_policies(100, [](qib *b) {
        add_ip_entry(b, QVX_TAG_IPMASK, "2001:db8::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true);
        add_ip_entry(b, QVX_TAG_IPMASK, "10.0.0.2", "255.255.255.255", false);
        // 2001:db8::-2001:db9:: as the compiler splits it
        add_ip_entry(b, QVX_TAG_IPRANGE, "2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", true);
        add_ip_entry(b, QVX_TAG_IPMASK, "2001:db9::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true);
        // masks 0-3 from 0, ranges 0-0 from 0: {first mask, first range} {mask count, range count}
        add_policy(b, 8, 50, 0, {{9, 0, 3u | 1u << 16}});
    }), 0);
    qva_log_entry_s r = rec(kT);
    if (c.v6) {
        r.hdr_flags = QVA_LOG_HF_IPV6;
        ASSERT_EQ(inet_pton(AF_INET6, c.dst, r.ip_hdr + 24), 1);
    } else {
        r.hdr_flags = QVA_LOG_HF_IPV4;
        ASSERT_EQ(inet_pton(AF_INET, c.dst, r.ip_hdr + 16), 1);
    }
    EXPECT_EQ(zr_log_add(dom_, &r, nullptr, 0), c.matches ? 0 : ZR_ERR_NO_CONFIG);
}

INSTANTIATE_TEST_SUITE_P(
    All, LogIpFamily,
    ::testing::Values(IpKeyCase{"ipv4_entry", false, "10.0.0.2", true},
                      IpKeyCase{"ipv4_outside", false, "10.0.0.3", false},
                      // 184.13.1.32 is the first word of 2001:db8:: as an entry holds it
                      IpKeyCase{"ipv4_skips_ipv6_entries", false, "184.13.1.32", false},
                      IpKeyCase{"exact_ipv6_with_zero_tail", true, "2001:db8::", true},
                      IpKeyCase{"ipv6_in_the_split_range", true, "2001:db8:0:1::", true},
                      IpKeyCase{"ipv6_last_address_of_the_split_range", true, "2001:db9::", true},
                      IpKeyCase{"ipv6_past_the_split_range", true, "2001:db9::1", false},
                      IpKeyCase{"ipv6_skips_ipv4_entries", true, "::a00:2", false}),
    [](const ::testing::TestParamInfo<IpKeyCase> &i) { return std::string(i.param.name); });

class StatefulPdu : public PacketDriver {};

TEST_F(StatefulPdu, FirstDropOfAReasonCarriesThePayloadThenOncePerPeriod)
{
    ASSERT_EQ(load_default([](qib *b) {
        qib_clear(b, QVX_TAG_LOGPOL);
        qib_set_var(b, 47, 0);
        qib_set_var(b, 48, 1);
        qib_set_var(b, 49, 60);
        qib_set_var(b, 50, 4096);
        qib_set_var(b, 28, 100);
    }), 0);
    use_recording_stages();
    std::vector<int16_t> reasons;
    stage_rec().on_rules = [&](core_pkt *p) {
        for (int16_t reason : reasons) {
            qva_log_entry_s r;
            zr_log_set(p, &r);
            r.time_sec = kT;
            r.type = 1;
            r.reason = reason;
            EXPECT_GE(zr_log_add_for_packet_with_stateful_pdu(p, &r), 0);
        }
    };
    reasons = {120, 120, 130};
    Bytes frame = fb::eth_ip4_tcp(Bytes(40, 0xCC));
    deliver(ULK_NET_IN, frame);
    Bytes buf(65536);
    uint32_t used = 0;
    ASSERT_EQ(zr_log_get(dom_, buf.data(), 65536, &used, ZR_COPY_KERNEL), 0);
    std::vector<qva_log_entry_s> got;
    std::vector<Bytes> data;
    for (uint32_t at = 0; at < used;) {
        qva_log_entry_s r;
        memcpy(&r, buf.data() + at, 176);
        got.push_back(r);
        data.emplace_back(buf.begin() + at + 176, buf.begin() + at + 176 + r.data_len);
        at += 176 + r.data_len;
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data_flags & (QVA_LOG_DF_PDU | QVA_LOG_DF_DATA), QVA_LOG_DF_PDU | QVA_LOG_DF_DATA);
    EXPECT_EQ(data[0], frame);
    EXPECT_EQ(got[0].hdr_flags & QVA_LOG_HF_FRAME, QVA_LOG_HF_FRAME);
    EXPECT_EQ(got[1].data_flags & QVA_LOG_DF_PDU, 0);
    EXPECT_EQ(got[1].data_len, 14 + 20 + 20) << "headers only within the period";
    EXPECT_EQ(got[2].data_flags & QVA_LOG_DF_PDU, QVA_LOG_DF_PDU) << "another reason";
    EXPECT_EQ(got[2].data_len, frame.size());
    EXPECT_EQ(got[0].hdr_flags & 0x5C, 0x5C) << "if_addr, eth, IPv4, transport";
    EXPECT_EQ(got[0].if_id, 0u) << "the caller sets the interface";
}

}  // namespace

class LogSet : public PacketDriver {};

// The packet object is reused: a UDP header fetched after a TCP one must not
// carry the TCP header's later bytes into the record.
TEST_F(LogSet, TransportHeaderCarriesOnlyTheFetchedBytes)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    std::vector<qva_log_entry_s> recs;
    stage_rec().on_rules = [&](core_pkt *p) {
        qva_log_entry_s r;
        zr_log_set(p, &r);
        recs.push_back(r);
    };
    deliver(ULK_NET_IN, fb::eth_ip4_tcp(Bytes(40, 0xCC)));
    deliver(ULK_NET_IN, fb::eth_ip4_udp(Bytes()));
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_NE(recs[0].trans_hdr[12], 0) << "TCP data offset";
    ASSERT_EQ(recs[1].hdr_flags & QVA_LOG_HF_TRANS, QVA_LOG_HF_TRANS);
    for (size_t i = 8; i < sizeof(recs[1].trans_hdr); i++)
        EXPECT_EQ(recs[1].trans_hdr[i], 0) << "byte " << i;
}
