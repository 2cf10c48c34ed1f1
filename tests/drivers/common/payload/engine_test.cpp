// The glue with the real payload engine in the running driver: an image
// whose filter set 1 scans for "ab" (qib_payload_ab); its rule stores 7
// under "seen" in the run-time tables and drops. The drop becomes the datagram's verdict (only
// a record in passive mode), and commands 46-48 read and change the table
// that the rule filled.
#include "payload_fixture.h"

#include "qvx_table_record.h"

namespace pl {
namespace {

using qva::test::TableRecord;

constexpr uint32_t kFilterId = 3101;
constexpr uint32_t kTableGet = 0x2E00002C, kTableSet = 0x2F00002C, kTableWalk = 0x3000002C;

class Engine : public PayloadGlue {
protected:
    void SetUp() override
    {
        PayloadGlue::SetUp();
        if (HasFatalFailure())
            return;
        payload_set_ops(nullptr);  // the real engine
        ASSERT_EQ(load_image([](qib *b) { qib_payload_ab(b, kFilterId); }), 0);
    }
    // Command `code` with one table record; its result, the record back.
    int table(uint32_t code, const std::vector<uint8_t> &te, std::vector<uint8_t> *out)
    {
        out->assign(300, 0);
        return pkt_ioctl(h_, code, te.data(), 300, out->data(), 300);
    }
};

TEST_F(Engine, a_literal_across_chunks_drops_and_fills_the_table)
{
    EXPECT_EQ(send("no match here", {4}), 13) << "a datagram without the literal passes";
    EXPECT_EQ(send("xxxaby", {4}), -1) << "\"ab\" split between two chunks";
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.type, QVX_ACT_DROP);
    EXPECT_EQ(recs[0].rec.rule_id, kFilterId);
    EXPECT_EQ(std::string(recs[0].rec.note, recs[0].rec.note_len), "ab seen");
    EXPECT_TRUE(cs_->cs_flags & QVX_CSF_ENDED);

    // command 46 reads what the rule stored; 48 walks to it; 47 changes it
    std::vector<uint8_t> out;
    ASSERT_EQ(table(kTableGet, TableRecord("", "seen", 0, 0), &out), 0);
    EXPECT_EQ(qvx_get_u32(out.data(), 292), 7u);
    ASSERT_EQ(table(kTableWalk, TableRecord("", "", 0, 0x02), &out), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(&out[260]), "seen");
    EXPECT_EQ(qvx_get_u32(out.data(), 292), 7u);
    EXPECT_EQ(out[296] & 0x01, 0) << "the only entry";
    ASSERT_EQ(table(kTableSet, TableRecord("", "seen", 9, 0), &out), 0);
    ASSERT_EQ(table(kTableGet, TableRecord("", "seen", 0, 0), &out), 0);
    EXPECT_EQ(qvx_get_u32(out.data(), 292), 9u);
}

TEST_F(Engine, passive_mode_only_logs_the_drop)
{
    ASSERT_EQ(load_image([](qib *b) {
                  qib_payload_ab(b, kFilterId);
                  qib_set_var(b, PAYLOAD_VAR_PASSIVE, 1);
              }),
              0);
    EXPECT_EQ(send("xxabyy"), 6);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.type, QVX_ACT_DROP | QVX_ACT_PASSIVE);
    EXPECT_EQ(recs[0].rec.rule_id, kFilterId);
}

}  // namespace
}  // namespace pl
