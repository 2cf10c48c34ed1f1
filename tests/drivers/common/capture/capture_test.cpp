// Capture groups (kept packets, their flush into the event ring with the
// merged sequence history) and device notification records.
#include "packet_fixture.h"

#include "conntrack.h"
#include "zr_capture.h"

namespace {

using fb::Bytes;

class Capture : public PacketDriver {
protected:
    // Delivers frames whose UDP payload is one byte each, recording every
    // packet into the group from inside the rules stage.
    void record(ct_capture_group *g, const std::vector<uint8_t> &marks)
    {
        stage_rec().on_rules = [g](core_pkt *p) { zrg_pkt(g, p); };
        for (uint8_t m : marks)
            deliver(ULK_NET_IN, fb::eth_ip4_udp(Bytes(1, m)));
        stage_rec().on_rules = nullptr;
    }
    static uint8_t last_byte(const zrg_node *n) { return n->pkt[n->pkt_len - 1]; }
};

TEST_F(Capture, GroupKeepsTheLastDebugPacketMaxAndFlushesThem)
{
    ASSERT_EQ(load_default([](qib *b) { qib_set_var(b, ZRG_VAR_DEBUG_PACKET_MAX, 2); }), 0);
    use_recording_stages();
    (void)read_log(dom_);

    ct_capture_group g{};
    zrg_flush(dom_, &g);
    EXPECT_TRUE(read_log(dom_).empty()) << "an empty group writes nothing";
    EXPECT_EQ(g.zg_count, 0u);

    record(&g, {1, 2, 3});
    auto *first = static_cast<zrg_node *>(g.zg_first);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->next, nullptr);
    EXPECT_EQ(last_byte(first), 2);
    EXPECT_EQ(last_byte(first->next), 3);
    EXPECT_EQ(first->marker, ZRG_NODE_MARKER);
    EXPECT_EQ(g.zg_count, 3u) << "the count grows until the flush";

    const uint32_t frame = first->pkt_len;
    zrg_flush(dom_, &g);
    EXPECT_EQ(g.zg_first, nullptr);
    EXPECT_EQ(g.zg_last, nullptr);
    EXPECT_EQ(g.zg_count, 0u);
    std::vector<qva_log_entry_s> recs = read_log(dom_);
    ASSERT_EQ(recs.size(), 2u) << "no history records for empty rings";
    for (const qva_log_entry_s &r : recs) {
        EXPECT_EQ(r.type, ZRG_RECORD_TYPE);
        EXPECT_EQ(r.reason, ZRG_REASON_PACKET);
        EXPECT_EQ(r.rule_id, 0u);
        EXPECT_EQ(r.data_len, frame);
    }
}

TEST_F(Capture, CleanupFreesWithoutLogging)
{
    ASSERT_EQ(load_default([](qib *b) { qib_set_var(b, ZRG_VAR_DEBUG_PACKET_MAX, 5); }), 0);
    use_recording_stages();
    (void)read_log(dom_);
    ct_capture_group g{};
    record(&g, {1, 2});
    zrg_cleanup(&g);
    EXPECT_TRUE(read_log(dom_).empty());
    // The fixture's teardown finds no block left behind.
}

// A zeroed node with ring entries whose first words are given.
std::unique_ptr<zrg_node> node_with(uint16_t count_a, std::vector<uint32_t> a, uint16_t count_b,
                                    std::vector<uint32_t> b)
{
    std::unique_ptr<zrg_node> n(new zrg_node{});
    n->hist_count_a = count_a;
    n->hist_count_b = count_b;
    for (size_t i = 0; i < a.size(); i++)
        n->hist_a[i].order = a[i];
    for (size_t i = 0; i < b.size(); i++)
        n->hist_b[i].order = b[i];
    return n;
}

std::vector<uint32_t> merged(const zrg_node &n, uint32_t max = ZRG_FLUSH_HIST_MAX)
{
    zrg_hist_entry out[ZRG_FLUSH_HIST_MAX];
    uint32_t k = zrg_merge_history(&n, out, max);
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < k; i++)
        v.push_back(out[i].order);
    return v;
}

TEST(CaptureHistory, MergeOrderAndWrap)
{
    // Ring A written 40 times: its slots hold entries 32..39 at 0..7 and
    // 8..31 at 8..31; reading starts at entry 8.
    std::vector<uint32_t> a(32);
    for (uint32_t i = 0; i < 32; i++)
        a[i] = i < 8 ? 100 + 32 + i : 100 + i;
    std::vector<uint32_t> want;
    for (uint32_t i = 8; i < 40; i++)
        want.push_back(100 + i);
    EXPECT_EQ(merged(*node_with(40, a, 0, {})), want);

    // Equal words take B first; a used-up ring gives way to the other.
    EXPECT_EQ(merged(*node_with(3, {1, 5, 9}, 2, {5, 6})), (std::vector<uint32_t>{1, 5, 5, 6, 9}));
    // A ring whose last slot is in use has wrapped even with a small counter.
    std::vector<uint32_t> full(32, 7);
    full[31] = 8;
    EXPECT_EQ(merged(*node_with(3, full, 0, {})).size(), 32u);
    // At most 64 entries.
    std::vector<uint32_t> b(32, 1);
    EXPECT_EQ(merged(*node_with(40, a, 40, b), 64).size(), 64u);
    EXPECT_EQ(merged(*node_with(40, a, 40, b), 10).size(), 10u);
}

TEST_F(Capture, FlushWritesTheHistoryRecordAfterEachPacket)
{
    ASSERT_EQ(load_default([](qib *b) { qib_set_var(b, ZRG_VAR_DEBUG_PACKET_MAX, 5); }), 0);
    use_recording_stages();
    (void)read_log(dom_);
    ct_capture_group g{};
    record(&g, {1, 2});
    auto *first = static_cast<zrg_node *>(g.zg_first);
    first->hist_count_a = 2;
    first->hist_a[0].order = 4;
    first->hist_a[1].order = 9;
    first->hist_count_b = 1;
    first->hist_b[0].order = 6;
    zrg_flush(dom_, &g);
    std::vector<qva_log_entry_s> recs = read_log(dom_);
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0].reason, ZRG_REASON_PACKET);
    EXPECT_EQ(recs[1].reason, ZRG_REASON_HISTORY);
    EXPECT_EQ(recs[1].data_len, 3u * ZRG_HIST_ENTRY_SIZE);
    EXPECT_EQ(recs[2].reason, ZRG_REASON_PACKET);
}

TEST_F(Capture, DeviceNotificationRecords)
{
    ASSERT_EQ(load_default(), 0);
    (void)read_log(dom_);
    const uint8_t addr[12] = {0xaa, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const struct {
        int kind;
        const uint8_t *addr;
        uint32_t len;
        int16_t reason;
        uint32_t kept;
    } cases[] = {
        {0, addr, 6, -900, 6}, {1, addr, 12, -901, 8}, {2, nullptr, 6, -902, 0},
        {2, addr, 0, -902, 0}, {7, addr, 3, 0, 3},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(zr_dev_ntf_dispatch(dom_, 33, c.addr, c.len, c.kind), 0) << c.kind;
        std::vector<qva_log_entry_s> recs = read_log(dom_);
        ASSERT_EQ(recs.size(), 1u) << c.kind;
        const qva_log_entry_s &r = recs[0];
        EXPECT_EQ(r.reason, c.reason) << c.kind;
        EXPECT_EQ(r.if_id, 33u);
        EXPECT_EQ(r.size, 176u);
        EXPECT_EQ(r.time_sec, kPktUtcUsec / 1000000);
        EXPECT_EQ(r.data_flags, QVA_LOG_DF_HDRONLY);
        EXPECT_EQ(r.if_addr_len, c.kept) << c.kind;
        EXPECT_EQ(r.hdr_flags, c.kept ? QVA_LOG_HF_IFADDR : 0) << c.kind;
        EXPECT_EQ(memcmp(r.if_addr, addr, c.kept), 0);
    }
}

} // namespace
