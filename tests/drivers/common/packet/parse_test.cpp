// Parsing: malformed frames and their verdicts, the IPv6 extension-header
// walk, fragments, and the chunk iterator against a contiguous reference.
#include <random>

#include "packet_fixture.h"

namespace {

using fb::Bytes;

fb::Ip6Addr a6(uint8_t last)
{
    fb::Ip6Addr a{};
    a[0] = 0xfd;
    a[15] = last;
    return a;
}

Bytes v6_frame(const std::vector<fb::Ext6> &exts, const Bytes &l4, uint8_t proto, int plen = -1)
{
    return fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x86DD), fb::ipv6(a6(1), a6(2), proto, exts, l4, plen)});
}

Bytes v4_frame(const fb::Ip4 &ip, const Bytes &l4)
{
    return fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(ip, l4)});
}

struct ParseCase {
    const char *what;
    std::function<Bytes()> frame;
    int hook_rc;
    const char *reason;                 // qv_done
    unsigned counter;                   // counter that must go up by one, 0: none
    std::vector<int> verifier;          // verifier reasons recorded
    uint32_t var83;
};

class Malformed : public PacketDriver, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(Malformed, GetTheirVerdict)
{
    const ParseCase &c = GetParam();
    ASSERT_EQ(load_default([&](qib *b) { qib_set_var(b, 83, c.var83); }), 0);
    use_recording_stages();
    uint64_t before = c.counter ? stat_value(c.counter) : 0;
    EXPECT_EQ(deliver(ULK_NET_IN, c.frame()), c.hook_rc);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{c.reason});
    if (c.counter) {
        EXPECT_EQ(stat_value(c.counter), before + 1);
    }
    EXPECT_EQ(stage_rec().verifier_reasons, c.verifier);
}

fb::Ip4 ip4(uint8_t proto) { fb::Ip4 i; i.proto = proto; return i; }

INSTANTIATE_TEST_SUITE_P(
    All, Malformed,
    ::testing::Values(
        ParseCase{"datagram_of_19_bytes_bypasses",
                  [] { return fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), Bytes(19, 0x45)}); },
                  0, "Bypass", QVA_STAT_CORE_PKT_INVALID_ETH, {}, 0},
        ParseCase{"total_length_above_the_bytes_is_a_parse_error",
                  [] { fb::Ip4 i = ip4(17); i.total_len = 200; return v4_frame(i, fb::udp(1, 2, {1, 2, 3})); },
                  1, "Drop", QVA_STAT_CORE_PKT_PARSE_ERROR, {}, 0},
        ParseCase{"total_length_0_fails_the_sanity_step",
                  [] { fb::Ip4 i = ip4(17); i.total_len = 0; return v4_frame(i, fb::udp(1, 2, {1})); },
                  1, "Drop", 0, {107}, 0},
        ParseCase{"header_length_below_20",
                  [] { Bytes f = v4_frame(ip4(17), fb::udp(1, 2, {1})); f[14] = 0x44; return f; },
                  1, "Drop", 0, {127}, 0},
        ParseCase{"short_tcp_header",
                  [] { fb::Ip4 i = ip4(6); Bytes t = fb::tcp(1, 2, 0, 0, 0, {}, Bytes(8, 0)); t[12] = 0x40;
                       return v4_frame(i, t); },
                  1, "Drop", 0, {131}, 0},
        ParseCase{"truncated_udp_header",
                  [] { return v4_frame(ip4(17), Bytes{0, 1, 0, 2}); },
                  1, "Drop", QVA_STAT_CORE_PKT_PARSE_ERROR, {}, 0},
        ParseCase{"second_fragment_has_no_transport_header",
                  [] { fb::Ip4 i = ip4(6); i.frag_off = 3; return v4_frame(i, Bytes(16, 0xAA)); },
                  0, "Pass", 0, {}, 0},
        ParseCase{"ipv6_extension_header_past_the_payload_is_malformed",
                  [] { fb::Ext6 e{60, Bytes(6, 0)}; e.length_byte = 9;  // 80 bytes claimed
                       return v6_frame({e}, fb::udp(1, 2, {1, 2}), 17); },
                  1, "Drop", QVA_STAT_CORE_PKT_PARSE_ERROR, {}, 0},
        ParseCase{"ipv6_payload_length_above_the_bytes",
                  [] { return v6_frame({}, fb::udp(1, 2, {1}), 17, 400); },
                  1, "Drop", QVA_STAT_CORE_PKT_PARSE_ERROR, {}, 0},
        ParseCase{"routing_type_0_dropped_under_var_83",
                  [] { return v6_frame({fb::ext6_routing(0)}, fb::udp(1, 2, {1}), 17); },
                  1, "Drop", QVA_STAT_CORE_PKT_PARSE_ERROR, {}, 1},
        ParseCase{"routing_type_0_passes_without_var_83",
                  [] { return v6_frame({fb::ext6_routing(0)}, fb::udp(1, 2, {1}), 17); },
                  0, "Pass", 0, {}, 0},
        ParseCase{"routing_type_2_passes_under_var_83",
                  [] { return v6_frame({fb::ext6_routing(2)}, fb::udp(1, 2, {1}), 17); },
                  0, "Pass", 0, {}, 1}),
    [](const ::testing::TestParamInfo<ParseCase> &i) { return std::string(i.param.what); });

// What a rules stage saw of one packet.
struct Seen {
    uint16_t ethertype = 0, link_len = 0, ip_hlen = 0, proto = 0, trans_off = 0, trans_hlen = 0,
             payload_off = 0, frag = 0;
    uint32_t dgram_len = 0, payload_len = 0, ident = 0;
    Bytes mode1, mode2, mode3;
    bool operator==(const Seen &o) const
    {
        return ethertype == o.ethertype && link_len == o.link_len && ip_hlen == o.ip_hlen &&
               proto == o.proto && trans_off == o.trans_off && trans_hlen == o.trans_hlen &&
               payload_off == o.payload_off && frag == o.frag && dgram_len == o.dgram_len &&
               payload_len == o.payload_len && ident == o.ident && mode1 == o.mode1 &&
               mode2 == o.mode2 && mode3 == o.mode3;
    }
};

Bytes iterate(core_pkt *p, int mode, uint32_t off)
{
    Bytes out;
    if (core_pkt_iterate_start(p, mode, off) != 0)
        return {0xFF};
    const uint8_t *d;
    uint32_t n;
    int rc;
    while ((rc = core_pkt_iterate_read(p, &d, &n)) == 0)
        out.insert(out.end(), d, d + n);
    core_pkt_iterate_end(p);
    EXPECT_EQ(rc, ZR_ERR_ITER_DONE);
    return out;
}

class Parsed : public PacketDriver {
protected:
    Seen run(const Bytes &frame, const fb::ChainOpts &o)
    {
        Seen s;
        stage_rec().on_rules = [&](core_pkt *p) {
            s.ethertype = p->ethertype, s.link_len = p->link_len, s.ip_hlen = p->ip_hlen;
            s.proto = p->proto, s.trans_off = p->trans_off, s.trans_hlen = p->trans_hlen;
            s.payload_off = p->payload_off, s.frag = p->frag, s.dgram_len = p->dgram_len;
            s.payload_len = p->payload_len, s.ident = p->ident;
            s.mode1 = iterate(p, CORE_ITER_IP, 3);
            s.mode2 = iterate(p, CORE_ITER_TRANS, 0);
            s.mode3 = iterate(p, CORE_ITER_PAYLOAD, 1);
        };
        deliver(ULK_NET_IN, frame, o);
        return s;
    }
};

TEST_F(Parsed, IPv6ExtensionWalkFindsTheTransportHeader)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    Bytes l4 = fb::udp(1000, 53, {1, 2, 3, 4, 5});
    Seen s = run(v6_frame({fb::Ext6{0, Bytes(6, 0)}, fb::Ext6{60, Bytes(14, 0)},
                           fb::ext6_fragment(0, true, 0xABCD1234)}, l4, 17), {});
    EXPECT_EQ(s.proto, 17);
    EXPECT_EQ(s.trans_off, 40 + 8 + 16 + 8);
    EXPECT_EQ(s.trans_hlen, 8);
    EXPECT_EQ(s.payload_len, 5u);
    EXPECT_EQ(s.frag, CORE_FRAG_MF);
    EXPECT_EQ(s.ident, 0xABCD1234u);
    EXPECT_EQ(s.mode3, (Bytes{2, 3, 4, 5}));
}

TEST_F(Parsed, ZeroLinkHeaderWhenTheIPHeaderStartsTheBuffer)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    fb::ChainOpts o;
    o.room = false;
    Seen s = run(fb::eth_ip4_udp({7, 7}), o);
    EXPECT_EQ(s.ethertype, ETHERTYPE_IP);
    EXPECT_EQ(s.link_len, 14);
    EXPECT_EQ(s.payload_len, 2u);
}

// Random frames cut into random chunk patterns parse and iterate exactly as
// the same frame in one block.
TEST_F(Parsed, ChunkPatternsDoNotChangeTheParseOrTheIterator)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 150; iter++) {
        Bytes payload(rng() % 300);
        for (auto &b : payload)
            b = static_cast<uint8_t>(rng());
        Bytes opts;
        if (rng() % 2)
            opts = {2, 4, 0x05, 0xb4, 1, 1, 4, 2};
        Bytes frame;
        switch (rng() % 3) {
        case 0: frame = fb::eth_ip4_tcp(payload, 1, 2, opts); break;
        case 1: frame = fb::eth_ip4_udp(payload); break;
        default: frame = v6_frame({fb::Ext6{60, Bytes(6, 0)}}, fb::udp(5, 6, payload), 17); break;
        }
        Seen ref = run(frame, {});
        fb::ChainOpts o;
        size_t ip_len = frame.size() - 14;
        for (int k = rng() % 6; k > 0; k--)
            o.splits.push_back(1 + rng() % (ip_len - 1));
        o.nondata_between = rng() % 2;
        Seen got = run(frame, o);
        ASSERT_TRUE(got == ref) << "iteration " << iter;
        ASSERT_FALSE(ref.mode1.empty());
    }
}

TEST_F(Parsed, WholeFrameCopyEqualsTheFrameHoweverItIsSplit)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    Bytes frame = fb::eth_ip4_tcp(Bytes(100, 0x5A));
    Bytes copy, heads;
    uint32_t out_len = 0;
    qva_log_entry_s rec{};
    stage_rec().on_rules = [&](core_pkt *p) {
        zr_time t{1700000123, 5};
        uint8_t *d = zr_record_whole_packet(p, 9, &t, 1, &out_len);
        ASSERT_NE(d, nullptr);
        heads.assign(d, d + out_len);
        zr_free(d);
        d = zr_get_packet_data(p, p->link_len + p->dgram_len);
        ASSERT_NE(d, nullptr);
        copy.assign(d, d + p->link_len + p->dgram_len);
        zr_free(d);
        rec = p->log_rec;
    };
    fb::ChainOpts o;
    o.splits = {7, 33, 90};
    o.nondata_between = true;
    deliver(ULK_NET_OUT, frame, o);
    EXPECT_EQ(copy, frame);
    EXPECT_EQ(out_len, 14u + 20 + 20);
    EXPECT_EQ(heads, Bytes(frame.begin(), frame.begin() + out_len)) << "only the headers asked for";
    EXPECT_EQ(rec.type, 0x40);
    EXPECT_EQ(rec.reason, 9);
    EXPECT_EQ(rec.if_id, 1u);
    EXPECT_EQ(rec.frame_len, frame.size());
    EXPECT_EQ(rec.hdr_flags & 0x83, 0x83) << "outgoing: bits 0 and 1, and the whole-frame bit";
    EXPECT_EQ(rec.time_sec, 1700000123u);
}

}  // namespace

namespace {

class Dump : public PacketDriver {};

TEST_F(Dump, TcpLineNamesTheFlags)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    stage_rec().on_rules = [](core_pkt *p) { dbgdumppkt(p); };
    take_log();
    deliver(ULK_NET_IN, fb::eth_ip4_tcp({1, 2, 3}, 1234, 80));
    std::string log = take_log();
    EXPECT_NE(log.find(" IN\n"), std::string::npos) << log;
    EXPECT_NE(log.find("(type=0800, dlen=43)"), std::string::npos) << log;
    EXPECT_NE(log.find("1234 -> 80 [ ACK PSH ] (seq=1000/ack=2000)"), std::string::npos) << log;
}

}  // namespace

namespace {

TEST_F(Dump, HookTracesThePacketAtLevel3)
{
    ASSERT_EQ(load_default(), 0);
    uint32_t level = qva_trace_level;
    qva_trace_level = 3;
    take_log();
    deliver(ULK_NET_IN, fb::eth_ip4_tcp({1, 2, 3}, 1234, 80));
    qva_trace_level = level;
    std::string log = take_log();
    EXPECT_NE(log.find("-------------- IN on device=1/e1000g0"), std::string::npos) << log;
    EXPECT_NE(log.find("MSG=core_hook"), std::string::npos);
    EXPECT_NE(log.find("10.0.0.1 -> 10.0.0.2"), std::string::npos);
}

}  // namespace

namespace {

// Garbage behind an IPv4 or IPv6 EtherType, cut anywhere: every verdict is
// 0, 1 or 2 and every stage helper stays inside the frame (run under ASan).
TEST_F(Parsed, RandomFramesNeverReadOutsideThemselves)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    std::mt19937 rng(4242);
    stage_rec().on_rules = [](core_pkt *p) {
        iterate(p, CORE_ITER_IP, 0);
        iterate(p, CORE_ITER_TRANS, 0);
        iterate(p, CORE_ITER_PAYLOAD, 0);
        if (p->proto == 6 && p->trans_hlen >= 20 && p->ethertype == ETHERTYPE_IP) {
            (void)core_pkt_tcp_swcksum(p);
            uint8_t buf[40];
            (void)core_tcp_option_parse(p, 8, buf, sizeof buf);
            (void)core_pkt_tcp_parse_sack_option_max(p);
        }
        EXPECT_EQ(zr_get_packet_data(p, 0), nullptr) << "nothing asked for";
        uint8_t *copy = zr_get_packet_data(p, p->link_len + p->dgram_len);
        if (copy)
            zr_free(copy);
    };
    for (int i = 0; i < 3000; i++) {
        bool v6 = rng() % 2;
        Bytes frame = fb::eth(fb::kMacB, fb::kMacA, v6 ? 0x86DD : 0x0800);
        size_t n = rng() % 120;
        for (size_t k = 0; k < n; k++)
            frame.push_back(static_cast<uint8_t>(rng()));
        if (n > 0)
            frame[14] = static_cast<uint8_t>((v6 ? 0x60 : 0x45) | (rng() % 2 ? 0 : rng() % 16));
        if (n > 9 && !v6)
            frame[23] = rng() % 2 ? 6 : 17;
        if (rng() % 2 && !v6 && n >= 4) {  // a consistent total length
            frame[16] = static_cast<uint8_t>(n >> 8);
            frame[17] = static_cast<uint8_t>(n);
        } else if (rng() % 2 && v6 && n >= 40) {
            frame[18] = 0;
            frame[19] = static_cast<uint8_t>(n - 40);
            frame[20] = rng() % 2 ? 17 : 60;
        }
        fb::ChainOpts o;
        o.room = rng() % 4 != 0;
        for (int k = rng() % 4; k > 0 && n > 1; k--)
            o.splits.push_back(1 + rng() % (n - 1));
        o.nondata_between = rng() % 2;
        int rc = deliver(rng() % 2, frame, o);
        ASSERT_TRUE(rc == 0 || rc == 1) << i;
    }
    size_t reached = 0;
    for (const std::string &c : stage_rec().calls)
        reached += c == "rules";
    EXPECT_GT(reached, 300u) << "enough frames get past the parse";
}

}  // namespace

namespace {
struct ReadCount {
    static inline int starts = 0, ends = 0;
    static inline int (*start_fn)(zr_pkt *) = nullptr;
    static inline void (*end_fn)(zr_pkt *) = nullptr;
    static int start(zr_pkt *z) { starts++; return start_fn(z); }
    static void end(zr_pkt *z) { ends++; end_fn(z); }
    static void wrap(zr_pkt *z)
    {
        starts = ends = 0;
        start_fn = z->ops.read_start, end_fn = z->ops.read_end;
        z->ops.read_start = start, z->ops.read_end = end;
    }
};
}  // namespace

// After the parse ended its read, the hook ends a read only for an iterator a
// stage left open: one read_end per read_start.
TEST_F(Parsed, HookEndsOnlyTheReadAStageLeftOpen)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    for (bool leave_open : {false, true}) {
        stage_rec().on_rules = [&](core_pkt *p) {
            ReadCount::wrap(p->raw_pkt);
            if (leave_open) {
                EXPECT_EQ(core_pkt_iterate_start(p, CORE_ITER_IP, 0), 0);
            }
        };
        deliver(ULK_NET_IN, fb::eth_ip4_tcp(Bytes(10, 1)));
        EXPECT_EQ(ReadCount::starts, leave_open ? 1 : 0);
        EXPECT_EQ(ReadCount::ends, ReadCount::starts) << "left open: " << leave_open;
    }
}
