// Packets and buffers through the glue with a scripted engine: what reaches
// the engine, the verdict the engine's status becomes, passive mode, the
// switches that turn inspection off, the context's direction, the
// recomputation on a new configuration and the SSL hand-over.
#include "payload_fixture.h"

#include "qvx_image.h"

namespace pl {
namespace {

using Glue = PayloadGlue;

TEST_F(Glue, empty_payload_is_not_inspected)
{
    uint64_t filtered = stat_value(QVA_STAT_PAYLOAD_PKT_FILTERED);
    EXPECT_EQ(send(""), 0);
    buffer_form_ = true;
    EXPECT_EQ(send(""), 0);
    EXPECT_TRUE(script().seen.empty());
    EXPECT_EQ(stat_value(QVA_STAT_PAYLOAD_PKT_FILTERED), filtered);
}

struct SkipCase {
    const char *what;
    std::vector<size_t> cuts;
    uint32_t skip;
    std::vector<std::string> seen;
};

class Skip : public PayloadGlue, public ::testing::WithParamInterface<SkipCase> {};

// A tracked stream hands a partly seen segment over with a skip: whole
// chunks go first, then the chunk holding the skip's end is shortened.
TEST_P(Skip, drops_the_seen_bytes_across_chunks)
{
    const SkipCase &c = GetParam();
    cs_->cs_flags |= QVX_CSF_TRACKER;
    skip_ = c.skip;
    EXPECT_EQ(send("abcdefghij", c.cuts), 10) << "a tracked stream answers the payload length";
    EXPECT_EQ(script().seen, c.seen);
    EXPECT_EQ(stat_value(QVA_STAT_PAYLOAD_PKT_FILTERED), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    cases, Skip,
    ::testing::Values(
        SkipCase{"none", {3, 6}, 0, {"abc", "def", "ghij"}},
        SkipCase{"whole_first_chunk", {3, 6}, 3, {"def", "ghij"}},
        SkipCase{"into_second_chunk", {3, 6}, 5, {"f", "ghij"}},
        SkipCase{"two_chunks_and_a_part", {3, 6}, 7, {"hij"}},
        SkipCase{"one_chunk_packet", {}, 4, {"efghij"}},
        SkipCase{"everything", {3, 6}, 10, {}}),
    [](const ::testing::TestParamInfo<SkipCase> &i) { return std::string(i.param.what); });

struct StatusCase {
    const char *what;
    std::vector<int> answers;
    bool passive;
    int logs;  // status of an action 2 record of filter 77 that call 0 logs; 1: none
    int result;
    std::vector<std::pair<int, int>> records;  // {type, reason}
    size_t calls;
};

class Status : public PayloadGlue, public ::testing::WithParamInterface<StatusCase> {};

// Three chunks of a datagram; the status stops the loop, ends the
// connection's inspection and drops the packet unless in passive mode.
TEST_P(Status, becomes_the_verdict)
{
    const StatusCase &c = GetParam();
    ASSERT_EQ(load_image([&](qib *b) { qib_set_var(b, PAYLOAD_VAR_PASSIVE, c.passive); }), 0);
    script().answers = c.answers;
    int logs = c.logs;
    if (logs != 1)
        script().during = [logs](qvx_bag *bag, size_t i) {
            if (i == 0)
                (void)qvx_log_action(bag, logs, QVX_ACT_DROP, 77, bag->qb_pos, 0, "rule", 0);
        };
    EXPECT_EQ(send("abcdefghij", {3, 6}), c.result);
    EXPECT_EQ(script().seen.size(), c.calls);
    std::vector<std::pair<int, int>> got;
    for (const Record &r : records())
        got.emplace_back(r.rec.type, r.rec.reason);
    EXPECT_EQ(got, c.records);
    bool ended = c.logs != 1 || !c.answers.empty();
    EXPECT_EQ((cs_->cs_flags & QVX_CSF_ENDED) != 0, ended);
    // an ended connection is not inspected again
    size_t before = script().seen.size();
    EXPECT_EQ(send("more"), 4);
    EXPECT_EQ(script().seen.size(), before + (ended ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(
    cases, Status,
    ::testing::Values(
        StatusCase{"all_zero_passes", {}, false, 1, 10, {}, 3},
        StatusCase{"rule_drop", {0, 1}, false, 1, -1, {}, 2},
        StatusCase{"engine_error_is_logged", {-250}, false, 1, -1, {{2, -250}}, 1},
        StatusCase{"error_record_of_the_engine_is_not_repeated", {-250}, false, -205, -1,
                   {{2, -205}}, 1},
        StatusCase{"passive_error_passes_logged", {-250}, true, 1, 10, {{0x82, -250}}, 1},
        StatusCase{"passive_drop_only_logs", {1}, true, 0, 10, {{0x82, -1}}, 1}),
    [](const ::testing::TestParamInfo<StatusCase> &i) { return std::string(i.param.what); });

TEST_F(Glue, engine_error_record_names_the_position_and_generic)
{
    cs_->cs_fwd.qd_pos = 1000;
    script().answers = {0, -250};
    EXPECT_EQ(send("abcdefghij", {4}), -1);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.rule_id, 0u);
    EXPECT_EQ(std::string(recs[0].rec.note, recs[0].rec.note_len), "generic");
    // the scripted engine does not advance the stream: the error is at 1000
    EXPECT_EQ(recs[0].rec.stream_pos, 1000u);
    EXPECT_EQ(recs[0].rec.hdr_flags & (QVA_LOG_HF_OUT | QVA_LOG_HF_FWD),
              QVA_LOG_HF_OUT | QVA_LOG_HF_FWD);
}

struct OffCase {
    const char *what;
    uint32_t qvx_mode;
    uint8_t flags;
};

class Off : public PayloadGlue, public ::testing::WithParamInterface<OffCase> {};

TEST_P(Off, passes_the_length_uninspected)
{
    const OffCase &c = GetParam();
    ASSERT_EQ(load_image([&](qib *b) { qib_set_var(b, PAYLOAD_VAR_QVX_MODE, c.qvx_mode); }), 0);
    cs_->cs_flags |= c.flags;
    EXPECT_EQ(send("abcdef", {2}), 6);
    buffer_form_ = true;
    EXPECT_EQ(send("abc"), 3);
    EXPECT_TRUE(script().seen.empty());
    EXPECT_EQ(stat_value(QVA_STAT_PAYLOAD_PKT_FILTERED), 0u);
}

INSTANTIATE_TEST_SUITE_P(cases, Off,
                         ::testing::Values(OffCase{"qvx_mode", 1, 0},
                                           OffCase{"inspection_ended", 0, QVX_CSF_ENDED}),
                         [](const ::testing::TestParamInfo<OffCase> &i) {
                             return std::string(i.param.what);
                         });

struct ResultCase {
    const char *what;
    uint8_t flags;
    bool passive;
    uint32_t out_extra;  // bytes the engine hands out beyond its input
    int result;
    uint64_t modified;
};

class Result : public PayloadGlue, public ::testing::WithParamInterface<ResultCase> {};

// The engine's output stands for the datagram only without a tracker and
// outside passive mode; a different length counts as a modified packet.
TEST_P(Result, is_the_output_or_the_length)
{
    const ResultCase &c = GetParam();
    ASSERT_EQ(load_image([&](qib *b) { qib_set_var(b, PAYLOAD_VAR_PASSIVE, c.passive); }), 0);
    cs_->cs_flags |= c.flags;
    uint32_t extra = c.out_extra;
    script().during = [extra](qvx_bag *bag, size_t) { bag->qb_outbytes += extra; };
    EXPECT_EQ(send("abcdef"), c.result);
    EXPECT_EQ(stat_value(QVA_STAT_PAYLOAD_PKT_MODIFIED), c.modified);
    EXPECT_EQ(stat_value(QVA_STAT_PAYLOAD_BYTES_OUT), 6u + extra);
}

INSTANTIATE_TEST_SUITE_P(
    cases, Result,
    ::testing::Values(ResultCase{"unchanged", 0, false, 0, 6, 0},
                      ResultCase{"grown", 0, false, 3, 9, 1},
                      ResultCase{"tracked_stream", QVX_CSF_TRACKER, false, 3, 6, 0},
                      ResultCase{"passive", 0, true, 3, 6, 0}),
    [](const ::testing::TestParamInfo<ResultCase> &i) { return std::string(i.param.what); });

TEST_F(Glue, buffer_form_returns_the_status_outside_passive_mode)
{
    buffer_form_ = true;
    cs_->cs_flags |= QVX_CSF_TRACKER;
    EXPECT_EQ(send("abcdef", {2}), 6);
    EXPECT_EQ(script().seen, std::vector<std::string>{"abcdef"}) << "one call for the buffer";
    script().answers = {0, -250};
    EXPECT_EQ(send("xyz"), -250);
    EXPECT_EQ(records().size(), 1u);
}

// A rule that ends inspection answers a positive status; the buffer form
// refuses the data with -1 then, since a positive answer counts the bytes
// accepted (the tracker passed the packet that released the buffer).
TEST_F(Glue, buffer_form_refuses_with_minus_one_for_a_rule_that_ended_inspection)
{
    buffer_form_ = true;
    cs_->cs_flags |= QVX_CSF_TRACKER;
    script().answers = {1};
    EXPECT_EQ(send("xyz"), -1);
    EXPECT_TRUE(cs_->cs_flags & QVX_CSF_ENDED);
}

struct DirCase {
    const char *what;
    uint16_t incoming;  // orientation of the classification record
    int dir;
    uint32_t expect;
};

class Direction : public PayloadGlue, public ::testing::WithParamInterface<DirCase> {};

TEST_P(Direction, follows_the_opener)
{
    const DirCase &c = GetParam();
    cs_->cs_desc.cd_incoming = c.incoming;
    cs_->cs_ssl = &ssl_token_;
    script().ssl_out = {{"plain"}};
    send("x", {}, c.dir);
    ASSERT_EQ(script().seen_dir.size(), 1u);
    EXPECT_EQ(script().seen_dir[0], c.expect);
    // SSL sees direction 0 as the server's data
    EXPECT_EQ(script().ssl_from_server, std::vector<int>{c.expect == 0});
}

INSTANTIATE_TEST_SUITE_P(
    cases, Direction,
    ::testing::Values(DirCase{"opened_here_outgoing", 0, ULK_NET_OUT, 1},
                      DirCase{"opened_here_incoming", 0, ULK_NET_IN, 0},
                      DirCase{"opened_outside_incoming", 1, ULK_NET_IN, 1},
                      DirCase{"opened_outside_outgoing", 1, ULK_NET_OUT, 0}),
    [](const ::testing::TestParamInfo<DirCase> &i) { return std::string(i.param.what); });

// A connection built for an older configuration is classified again once;
// the new generation is kept, so the next packet does not do it again.
TEST_F(Glue, new_configuration_recomputes_the_types_once)
{
    auto *img = static_cast<uint8_t *>(qva_get_filter_config(dom_));
    uint32_t gen = qvx_get_u32(static_cast<uint8_t *>(qvx_get_ptr(img, QVX_HDR_FSET)), QVX_FS_GEN);
    send("a");
    EXPECT_EQ(script().recomputes, 0) << "a fresh state was classified for this configuration";
    cs_->cs_gen = gen;
    ASSERT_EQ(load_image(), 0);
    send("b");
    EXPECT_EQ(script().recomputes, 1);
    EXPECT_EQ(cs_->cs_gen, gen + 1);
    send("c");
    EXPECT_EQ(script().recomputes, 1);
}

// ---- SSL ----------------------------------------------------------------------

TEST_F(Glue, decrypted_text_reaches_the_engine_as_a_tracked_stream)
{
    cs_->cs_ssl = &ssl_token_;
    cs_->cs_flags |= QVX_CSF_TRACKER;
    script().ssl_out = {{"GET /", " HTTP"}};
    uint32_t depth = 9;
    script().during = [&depth](qvx_bag *bag, size_t) { depth = bag->qb_depth; };
    EXPECT_EQ(send("cipher"), 6) << "an SSL connection answers the length";
    EXPECT_EQ(script().seen, (std::vector<std::string>{"GET /", " HTTP"}));
    EXPECT_EQ(depth, 1u);
}

TEST_F(Glue, waiting_for_the_key_marks_the_connection_busy)
{
    cs_->cs_ssl = &ssl_token_;
    script().ssl_answers = {PAYLOAD_SSL_WAIT_KEY};
    EXPECT_EQ(send("hello"), 5);
    EXPECT_NE(conn_->ctc_flags & CT_CONN_SSL_BUSY, 0u);
    EXPECT_TRUE(script().seen.empty());
    EXPECT_EQ(cs_->cs_ssl, &ssl_token_) << "the context stays";
    EXPECT_TRUE(records().empty());
}

struct SslErrCase {
    const char *what;
    int code;
    const char *note;
    int result;
    std::vector<std::string> seen;
};

class SslError : public PayloadGlue, public ::testing::WithParamInterface<SslErrCase> {};

// The failing call had decrypted "early" already: it is inspected; then
// the error is logged and the context released. The datagram's second
// chunk then reaches the engine as it is, unless the error drops it.
TEST_P(SslError, detaches_the_context)
{
    const SslErrCase &c = GetParam();
    cs_->cs_ssl = &ssl_token_;
    cs_->cs_flags |= QVX_CSF_TRACKER;
    script().ssl_answers = {988};
    script().ssl_out = {{"early"}};
    script().ssl_error = c.code;
    script().ssl_note = c.note;
    EXPECT_EQ(send("rec1rec2", {4}), c.result);
    EXPECT_EQ(cs_->cs_ssl, nullptr);
    EXPECT_EQ(script().ssl_exits, 1);
    EXPECT_EQ(script().seen, c.seen);
    auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].rec.type, QVX_ACT_DROP);
    EXPECT_EQ(recs[0].rec.reason, c.code != 0 ? c.code : -1);
    EXPECT_EQ(std::string(recs[0].rec.note, recs[0].rec.note_len), c.note ? c.note : "");
}

INSTANTIATE_TEST_SUITE_P(
    cases, SslError,
    ::testing::Values(SslErrCase{"with_a_code_drops", -313, "bad-len", -1, {"early"}},
                      SslErrCase{"without_a_code_goes_on_plain", 0, nullptr, 8,
                                 {"early", "rec2"}}),
    [](const ::testing::TestParamInfo<SslErrCase> &i) { return std::string(i.param.what); });

TEST_F(Glue, decrypted_buffers_after_a_status_are_freed_unrun)
{
    cs_->cs_ssl = &ssl_token_;
    script().ssl_out = {{"one", "two", "three"}};
    script().answers = {0, 1};
    EXPECT_EQ(send("cipher"), -1);
    EXPECT_EQ(script().seen, (std::vector<std::string>{"one", "two"}));
    // the fixture's teardown finds no buffer left behind
}

// ---- Components ----------------------------------------------------------------

TEST_F(Glue, domain_component_refuses_a_missing_domain)
{
    EXPECT_EQ(dom_payload_init(nullptr), ZR_ERR_INVAL);
}

}  // namespace
}  // namespace pl
