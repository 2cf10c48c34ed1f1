// The firewall event record: fields taken from the packet, the note.
#include "rules_fixture.h"

namespace rules {
namespace {

struct NoteCase {
    const char *name;
    const char *note;
    std::string stored;  // the 16 bytes of the record, up to the first zero
    uint16_t len;
};

void PrintTo(const NoteCase &c, std::ostream *os) { *os << c.name; }

const NoteCase kNotes[] = {
    {"twenty_characters_cut_to_16", "abcdefghijklmnopqrst", "abcdefghijklmnop", 16},
    {"sixteen_characters_whole", "0123456789abcdef", "0123456789abcdef", 16},
    {"short_note_with_its_zero", "short", "short", 5},
    {"no_note", nullptr, "", 0},
};

class Notes : public RulesStage, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(Notes, AtMost16BytesLengthWithoutTheZero)
{
    const NoteCase &c = GetParam();
    ASSERT_EQ(load_rules({}), 0);
    inside = [&](core_pkt *p) {
        EXPECT_EQ(packet_log_note(p, 9, 139, 1, c.note), 0);
        return 0;
    };
    run(frame(Pkt{}));
    auto recs = read_records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].note_len, c.len);
    EXPECT_EQ(std::string(recs[0].note, strnlen(recs[0].note, 16)), c.stored);
    EXPECT_EQ(recs[0].rule_id, 9u);
    EXPECT_EQ(recs[0].reason, 139);
}

INSTANTIATE_TEST_SUITE_P(Table, Notes, ::testing::ValuesIn(kNotes),
                         [](const ::testing::TestParamInfo<NoteCase> &i) { return std::string(i.param.name); });

TEST_F(RulesStage, RecordCarriesThePacketsTimeDirectionAndInterface)
{
    ASSERT_EQ(load_rules({deny(3).with([](Rule &r) { r.flags &= ~QVX_PRF_INCOMING; })}), 0);
    run(frame(Pkt{}), ULK_NET_OUT);
    auto recs = read_records();
    ASSERT_EQ(recs.size(), 1u);
    const qva_log_entry_s &r = recs[0];
    EXPECT_EQ(r.type, 1);
    EXPECT_EQ(r.rule_id, 3u);
    EXPECT_EQ(r.time_sec, kPktUtcUsec / 1000000);
    EXPECT_EQ(r.if_id, 1u);
    EXPECT_EQ(r.hdr_flags & (QVA_LOG_HF_OUT | QVA_LOG_HF_FWD | QVA_LOG_HF_ETH | QVA_LOG_HF_IPV4 |
                             QVA_LOG_HF_TRANS),
              QVA_LOG_HF_OUT | QVA_LOG_HF_FWD | QVA_LOG_HF_ETH | QVA_LOG_HF_IPV4 | QVA_LOG_HF_TRANS);
    EXPECT_EQ(r.data_flags & QVA_LOG_DF_PDU, 0) << "no data asked for";
}

}  // namespace
}  // namespace rules
