// Payload event records as the driver's log hands them out: the fields
// taken from the context and the packet, the note, the data attached and
// shared between the records of one packet, and the switches that keep
// decrypted text out of the records.
#include "payload_fixture.h"

#include "qvx_image.h"

namespace pl {
namespace {

using Log = PayloadGlue;

// What call i of the engine logs: {status, action, filter, withdata}.
struct Act {
    int status, action;
    uint32_t filter;
    int withdata;
};

void log_during(std::vector<std::vector<Act>> per_call)
{
    script().during = [per_call](qvx_bag *bag, size_t i) {
        if (i >= per_call.size())
            return;
        for (const Act &a : per_call[i])
            (void)qvx_log_action(bag, a.status, a.action, a.filter, bag->qb_dir->qd_pos + 2,
                                 a.withdata, nullptr, 0);
    };
}

TEST_F(Log, record_fields)
{
    cs_->cs_fwd.qd_pos = 100;
    script().during = [](qvx_bag *bag, size_t) {
        (void)qvx_log_action(bag, 0, QVX_ACT_LOG | PAYLOAD_ACT_FORCE_DATA, 4242, 103, 0,
                             "a-note-longer-than-sixteen", 0);
        (void)qvx_log_action(bag, 0, QVX_ACT_LOG, 4243, 40, 0, "exact", 3);
    };
    send("hello");
    auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    const qva_log_entry_s &r = recs[0].rec;
    EXPECT_EQ(r.type, QVX_ACT_LOG) << "the force-data bit is not stored";
    EXPECT_EQ(r.reason, -1) << "status 0 is stored as -1";
    EXPECT_EQ(r.rule_id, 4242u);
    EXPECT_EQ(r.stream_pos, 103u);
    EXPECT_EQ(r.pkt_pos, 3u) << "from the packet's first byte at 100";
    EXPECT_EQ(r.hdr_flags & (QVA_LOG_HF_OUT | QVA_LOG_HF_FWD | QVA_LOG_HF_IPV4),
              QVA_LOG_HF_OUT | QVA_LOG_HF_FWD | QVA_LOG_HF_IPV4);
    zr_time now;
    zr_get_utc_time(&now);
    EXPECT_EQ(r.time_sec, now.sec) << "the packet's time";
    EXPECT_EQ(r.note_len, 16u);
    EXPECT_EQ(std::string(r.note, 16), "a-note-longer-th");
    EXPECT_EQ(recs[1].rec.pkt_pos, 40u) << "a position before the packet is stored as it is";
    EXPECT_EQ(std::string(recs[1].rec.note, recs[1].rec.note_len), "exa");
}

// Two records of one packet that want data: the first carries the chunk,
// the second refers to it; a record that wants none carries none; the
// next packet's first record carries its own data again.
TEST_F(Log, records_of_one_packet_share_the_data)
{
    log_during({{{0, QVX_ACT_LOG, 1, 1}, {0, QVX_ACT_LOG, 2, 0}, {0, QVX_ACT_LOG, 3, 1}},
                {{0, QVX_ACT_LOG, 4, 1}}});
    send("first");
    send("second");
    auto recs = records();
    ASSERT_EQ(recs.size(), 4u);
    EXPECT_EQ(recs[0].data, "first");
    EXPECT_TRUE(recs[0].rec.data_flags & QVA_LOG_DF_DATA);
    EXPECT_FALSE(recs[1].rec.data_flags & (QVA_LOG_DF_DATA | QVA_LOG_DF_EARLIER));
    EXPECT_FALSE(recs[2].rec.data_flags & QVA_LOG_DF_DATA);
    EXPECT_TRUE(recs[2].rec.data_flags & QVA_LOG_DF_EARLIER);
    EXPECT_EQ(recs[2].rec.data_seq, recs[0].rec.data_seq);
    EXPECT_EQ(recs[3].data, "second");
    EXPECT_NE(recs[3].rec.data_seq, recs[0].rec.data_seq);
}

struct SslDataCase {
    const char *what;
    bool ssl;
    uint32_t log_ssl_data;
    int force;
    bool data;
};

class SslData : public PayloadGlue, public ::testing::WithParamInterface<SslDataCase> {};

// A rule's record on decrypted text carries the text only with logSslData
// or the force-data bit; a connection without SSL is not affected.
TEST_P(SslData, follows_log_ssl_data_and_the_force_bit)
{
    const SslDataCase &c = GetParam();
    ASSERT_EQ(load_image([&](qib *b) { qib_set_var(b, PAYLOAD_VAR_LOG_SSL_DATA, c.log_ssl_data); }),
              0);
    cs_->cs_flags |= QVX_CSF_TRACKER;
    if (c.ssl) {
        cs_->cs_ssl = &ssl_token_;
        script().ssl_out = {{"secret"}};
    }
    log_during({{{0, QVX_ACT_LOG | c.force, 9, 1}}});
    send(c.ssl ? "cipher" : "secret");
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].data, c.data ? "secret" : "");
}

INSTANTIATE_TEST_SUITE_P(
    cases, SslData,
    ::testing::Values(SslDataCase{"ssl_log_on", true, 1, 0, true},
                      SslDataCase{"ssl_log_off", true, 0, 0, false},
                      SslDataCase{"ssl_log_off_forced", true, 0, PAYLOAD_ACT_FORCE_DATA, true},
                      SslDataCase{"plain_log_off", false, 0, 0, true}),
    [](const ::testing::TestParamInfo<SslDataCase> &i) { return std::string(i.param.what); });

struct ErrDataCase {
    const char *what;
    uint32_t word;   // error class word set to "attach data" (9: none)
    int status;
    bool data;
};

class ErrorData : public PayloadGlue, public ::testing::WithParamInterface<ErrDataCase> {};

// An error record gets the data its error class asks for: word 0 for every
// error, word (-status)/100 for its class when that is one of the nine.
TEST_P(ErrorData, by_error_class)
{
    const ErrDataCase &c = GetParam();
    ASSERT_EQ(load_image([&](qib *b) {
                  if (c.word < QVX_FS_NERRCLASS)
                      qvx_put_u32(qib_fset(b), QVX_FS_ERRCLASS + 4 * c.word, QVX_ERRCLASS_DATA);
              }),
              0);
    script().answers = {c.status};
    EXPECT_EQ(send("payload"), -1);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.reason, c.status);
    EXPECT_EQ(recs[0].rec.rule_id, 0u);
    EXPECT_EQ(recs[0].data, c.data ? "payload" : "");
}

INSTANTIATE_TEST_SUITE_P(
    cases, ErrorData,
    ::testing::Values(ErrDataCase{"no_class", 9, -250, false},
                      ErrDataCase{"word_0_for_all", 0, -250, true},
                      ErrDataCase{"own_class", 2, -250, true},
                      ErrDataCase{"other_class", 3, -250, false},
                      ErrDataCase{"last_class", 8, -850, true},
                      ErrDataCase{"beyond_the_classes", 8, -950, false}),
    [](const ::testing::TestParamInfo<ErrDataCase> &i) { return std::string(i.param.what); });

TEST_F(Log, error_status_clears_the_filter_id_and_ends_on_drop)
{
    log_during({{{-205, QVX_ACT_LOG, 31, 0}}});
    send("x");
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.rule_id, 0u);
    EXPECT_TRUE(cs_->cs_flags & QVX_CSF_LOGGED);
    EXPECT_FALSE(cs_->cs_flags & QVX_CSF_ENDED) << "only action 2 ends inspection";
    send("y");
    EXPECT_FALSE(cs_->cs_flags & QVX_CSF_LOGGED) << "cleared for every packet";
}

}  // namespace
}  // namespace pl
