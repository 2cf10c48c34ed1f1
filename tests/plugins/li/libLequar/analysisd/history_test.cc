// Event history, correlation searches, first-time-seen and ignore queues.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lq_test_host.h"
#include "tempdir.h"

extern "C" {
#include "config/config.h"
}

namespace {

struct HistoryFixture : ::testing::Test {
    lqt::Bare bare;
    LQDecoder dec{};
    qva::test::TempDir tmp{"lq2-history-"};
    std::string dir = tmp.path();

    HistoryFixture()
    {
        dec.type = 1;
        lequar_fts_queue = _zr_strdup((dir + "/fts-queue").c_str());
        lequar_ig_queue = _zr_strdup((dir + "/ig-queue").c_str());
    }
    ~HistoryFixture() override
    {
        lq_queue_max_bytes = 8L * 1024 * 1024;
    }

    Eventinfo *event(int32_t time, const char *log = "x")
    {
        Eventinfo *e = static_cast<Eventinfo *>(_zr_calloc(1, sizeof(Eventinfo)));
        Zero_Eventinfo(e);
        e->decoder = &dec;
        e->time = time;
        e->full_log = _zr_strdup(log);
        e->log = e->full_log;
        return e;
    }
    static char *dup(const char *s) { return s ? _zr_strdup(s) : nullptr; }

    std::string file(const char *name)
    {
        std::ifstream in(dir + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

int history_nodes()
{
    int n = 0;
    for (EventNode *e = LQ_GetLastEvent(); e; e = e->next)
        n++;
    return n;
}

TEST_F(HistoryFixture, trims_at_least_ten_then_by_age)
{
    LQ_CreateEventList(64);
    _max_timeframe = 360;
    for (int i = 0; i < 65; i++)
        LQ_AddEvent(event(0));
    EXPECT_EQ(_memoryused, 64);  // the first event is not counted
    LQ_AddEvent(event(0));
    EXPECT_EQ(_memoryused, 55);
    EXPECT_EQ(history_nodes(), 56);

    // events older than the largest time frame go as well
    LQ_CreateEventList(64);
    for (int i = 0; i < 30; i++)
        LQ_AddEvent(event(0));
    for (int i = 0; i < 35; i++)
        LQ_AddEvent(event(500));
    LQ_AddEvent(event(500));
    EXPECT_EQ(_memoryused, 35);
    for (EventNode *e = LQ_GetLastEvent(); e; e = e->next)
        EXPECT_EQ(e->event->time, 500);
}

RuleInfo correlation_rule(int frequency)
{
    RuleInfo r{};
    r.level = 5;
    r.frequency = frequency;
    r.timeframe = 100;
    r.context = 1;
    r.last_events = static_cast<char **>(_zr_calloc(12, sizeof(char *)));
    return r;
}

TEST_F(HistoryFixture, frequency_three_records_one_and_completes_with_the_second)
{
    LQ_CreateEventList(64);
    c_time = 50;
    Eventinfo *e1 = event(10, "one"), *e2 = event(20, "two"), *e3 = event(30, "three");
    LQ_AddEvent(e1);
    LQ_AddEvent(e2);
    LQ_AddEvent(e3);
    RuleInfo r = correlation_rule(3);
    Eventinfo *lf = event(50, "now");
    EXPECT_EQ(Search_LastEvents(lf, &r), e2);
    ASSERT_NE(r.last_events[0], nullptr);
    EXPECT_STREQ(r.last_events[0], "three");
    EXPECT_EQ(r.last_events[1], nullptr);
    EXPECT_EQ(lf->matched, 5);
    EXPECT_EQ(e2->matched, 5);
    EXPECT_EQ(e3->matched, 5);
    EXPECT_EQ(e1->matched, 0);

    // the events now counted at level 5 end the next search of that level
    Eventinfo *lf2 = event(50, "again");
    EXPECT_EQ(Search_LastEvents(lf2, &r), nullptr);
    // a higher-level rule still counts them
    RuleInfo higher = correlation_rule(3);
    higher.level = 7;
    EXPECT_EQ(Search_LastEvents(lf2, &higher), e2);
}

TEST_F(HistoryFixture, search_filters_and_time_frame)
{
    LQ_CreateEventList(64);
    c_time = 200;
    Eventinfo *old = event(90);  // 110 s back, outside the 100 s frame
    old->dstuser = dup("root");
    Eventinfo *other = event(150);
    other->dstuser = dup("alice");
    Eventinfo *same = event(160);
    same->dstuser = dup("root");
    LQ_AddEvent(old);
    LQ_AddEvent(other);
    LQ_AddEvent(same);
    RuleInfo r = correlation_rule(3);
    r.context_opts = LQ_SAME_USER;
    Eventinfo *lf = event(200);
    lf->dstuser = dup("root");
    EXPECT_EQ(Search_LastEvents(lf, &r), nullptr);  // "old" is outside the frame
    c_time = 180;
    r.timeframe = 100;
    EXPECT_EQ(Search_LastEvents(lf, &r), old);  // now inside; "other" skipped
    RuleInfo nosid = correlation_rule(2);
    EXPECT_EQ(Search_LastSids(lf, &nosid), nullptr);
    EXPECT_TRUE(bare.has_error("No sid search"));
}

// The sid and group searches walk the rule's own list from its newest entry.
// They compare the id and the source address always, the ports, user, host
// and URL only for rules with the extra options; the time frame ends a walk.
TEST_F(HistoryFixture, list_searches_compare_extra_fields_only_when_asked)
{
    c_time = 200;
    LQList *list = LQList_Create();
    ASSERT_NE(list, nullptr);
    auto add = [&](int32_t time, const char *ip, const char *port, const char *url) {
        Eventinfo *e = event(time);
        e->srcip = dup(ip);
        e->srcport = dup(port);
        e->url = dup(url);
        LQList_AddData(list, e);
        return e;
    };
    Eventinfo *old = add(90, "10.0.0.1", "2", "b");  // outside the 100 s frame
    Eventinfo *port1 = add(150, "10.0.0.1", "1", nullptr);
    Eventinfo *port2 = add(160, "10.0.0.1", "2", "b");
    add(170, "10.9.9.9", "2", "a");  // another source
    Eventinfo *lf = event(200);
    lf->srcip = dup("10.0.0.1");
    lf->srcport = dup("2");
    lf->url = dup("a");
    auto clear = [&] {
        for (Eventinfo *e : {old, port1, port2, lf})
            e->matched = 0;
    };

    RuleInfo ip = correlation_rule(3);
    ip.sid_search = list;
    ip.context_opts = LQ_SAME_SRCIP | LQ_SAME_SRCPORT;  // the port needs the extra options
    EXPECT_EQ(Search_LastSids(lf, &ip), port1);
    EXPECT_EQ(port2->matched, 5);
    clear();

    RuleInfo port = correlation_rule(3);
    port.sid_search = list;
    port.alert_opts = LQ_SAME_EXTRA;
    port.context_opts = LQ_SAME_SRCIP | LQ_SAME_SRCPORT;
    EXPECT_EQ(Search_LastSids(lf, &port), nullptr);  // port1 differs, "old" ends the walk
    EXPECT_EQ(port.__frequency, 2);
    clear();

    RuleInfo url = correlation_rule(2);
    url.group_search = list;
    url.alert_opts = LQ_SAME_EXTRA;
    url.context_opts = LQ_DIFFERENT_URL;
    EXPECT_EQ(Search_LastGroups(lf, &url), port2);  // the newest has the same URL
    clear();
    url.frequency = 3;
    EXPECT_EQ(Search_LastGroups(lf, &url), nullptr);  // port1 has no URL
    EXPECT_EQ(url.__frequency, 2);
}

TEST_F(HistoryFixture, fts_keys_persist_and_ids_keys_are_cut)
{
    std::ofstream(dir + "/fts-queue") << "sshd  root  10.0.0.1    \n";
    ASSERT_EQ(FTS_Init(), 1);
    LQDecoder sshd{};
    sshd.type = 1;
    sshd.name = dup("sshd");
    sshd.fts = FTS_DSTUSER | FTS_SRCIP;
    Eventinfo *known = event(0);
    known->decoder = &sshd;
    known->dstuser = dup("root");
    known->srcip = dup("10.0.0.1");
    EXPECT_EQ(FTS(known), 0);  // seen in an earlier run
    Eventinfo *fresh = event(0);
    fresh->decoder = &sshd;
    fresh->dstuser = dup("root");
    fresh->srcip = dup("10.0.0.2");
    EXPECT_EQ(FTS(fresh), 1);
    EXPECT_EQ(FTS(fresh), 0);
    EXPECT_EQ(file("fts-queue"), "sshd  root  10.0.0.1    \nsshd  root  10.0.0.2    \n");

    LQDecoder ids{};
    ids.type = 2;
    ids.name = dup("snort-ids-decoder");
    ids.fts = FTS_ID;
    std::vector<int> news;
    for (int i = 1; i <= 5; i++) {
        Eventinfo *e = event(0);
        e->decoder = &ids;
        e->id = dup(std::to_string(1000 + i).c_str());
        news.push_back(FTS(e));
    }
    // the fourth key shares more than 14 characters with three newer keys and
    // is stored cut; the fifth then matches the cut key
    EXPECT_EQ(news, (std::vector<int>{1, 1, 1, 1, 0}));
    EXPECT_NE(file("fts-queue").find("\nsnort-ids-deco\n"), std::string::npos);
}

TEST_F(HistoryFixture, ignore_records_match_byte_for_byte)
{
    ASSERT_EQ(FTS_Init(), 1);
    LQDecoder sshd{};
    sshd.name = dup("sshd");
    RuleInfo writer{};
    writer.ignore = FTS_SRCIP | FTS_DSTUSER;
    RuleInfo check_ip{};
    check_ip.ckignore = FTS_SRCIP;
    RuleInfo check_both{};
    check_both.ckignore = FTS_SRCIP | FTS_DSTUSER;

    Eventinfo *e = event(0);
    e->decoder = &sshd;
    e->srcip = dup("1.2.3.4");
    e->dstuser = dup("root");
    e->generated_rule = &writer;
    AddtoIGnore(e);
    EXPECT_EQ(file("ig-queue"), "  root 1.2.3.4    \n");

    e->generated_rule = &check_both;
    EXPECT_EQ(IGnore(e), 1);
    // the empty user field of the check record differs from "root"
    e->generated_rule = &check_ip;
    EXPECT_EQ(IGnore(e), 0);
    Eventinfo *f = event(0);
    f->decoder = &sshd;
    f->srcip = dup("1.2.3.40");
    f->dstuser = dup("root");
    f->generated_rule = &check_both;
    EXPECT_EQ(IGnore(f), 0);
    e->generated_rule = nullptr;
    f->generated_rule = nullptr;
}

// Fields holding a separator cannot make two combinations one record; fields
// without one keep the plain form byte for byte.
TEST_F(HistoryFixture, records_with_separators_do_not_collide)
{
    char a[256], b[256], plain[256];
    const char *fa[3] = {"sshd", "a b", "c"};
    const char *fb[3] = {"sshd", "a", "b c"};
    const char *fp[3] = {"ss%hd", "a\\b", ""};
    lq_join_record(a, sizeof(a), fa, 3);
    lq_join_record(b, sizeof(b), fb, 3);
    lq_join_record(plain, sizeof(plain), fp, 3);
    EXPECT_STRNE(a, b);
    EXPECT_STREQ(plain, "ss%hd a\\b ");
    EXPECT_EQ(strchr(a, ' '), nullptr);
    EXPECT_EQ(strchr(b, ' '), nullptr);
    const char *fn[2] = {"x\ny", "z"};
    char n[256];
    lq_join_record(n, sizeof(n), fn, 2);
    EXPECT_EQ(strchr(n, '\n'), nullptr);

    ASSERT_EQ(FTS_Init(), 1);
    LQDecoder d{};
    d.name = dup("sshd");
    RuleInfo writer{};
    writer.ignore = FTS_SRCIP | FTS_DSTUSER;
    RuleInfo check{};
    check.ckignore = FTS_SRCIP | FTS_DSTUSER;
    Eventinfo *e = event(0);
    e->decoder = &d;
    e->dstuser = dup("a b");
    e->srcip = dup("c");
    e->generated_rule = &writer;
    AddtoIGnore(e);
    Eventinfo *crafted = event(0);
    crafted->decoder = &d;
    crafted->dstuser = dup("a");
    crafted->srcip = dup("b c");
    crafted->generated_rule = &check;
    EXPECT_EQ(IGnore(crafted), 0);
    e->generated_rule = &check;
    EXPECT_EQ(IGnore(e), 1);
    e->generated_rule = nullptr;
    crafted->generated_rule = nullptr;
}

TEST_F(HistoryFixture, ignore_queue_of_an_earlier_run_counts)
{
    std::ofstream(dir + "/ig-queue") << "  root 1.2.3.4    \n";
    ASSERT_EQ(FTS_Init(), 1);
    LQDecoder sshd{};
    sshd.name = dup("sshd");
    RuleInfo check{};
    check.ckignore = FTS_SRCIP | FTS_DSTUSER;
    Eventinfo *e = event(0);
    e->decoder = &sshd;
    e->srcip = dup("1.2.3.4");
    e->dstuser = dup("root");
    e->generated_rule = &check;
    EXPECT_EQ(IGnore(e), 1);
    e->generated_rule = nullptr;
}

TEST_F(HistoryFixture, ignore_record_not_written_does_not_suppress)
{
    lq_queue_max_bytes = 10;
    ASSERT_EQ(FTS_Init(), 1);
    LQDecoder sshd{};
    sshd.name = dup("sshd");
    RuleInfo both{};
    both.ignore = FTS_SRCIP;
    both.ckignore = FTS_SRCIP;
    Eventinfo *e = event(0);
    e->decoder = &sshd;
    e->srcip = dup("1.2.3.4");
    e->generated_rule = &both;
    AddtoIGnore(e);
    EXPECT_EQ(file("ig-queue"), "");
    EXPECT_EQ(IGnore(e), 0);
    e->generated_rule = nullptr;
}

TEST_F(HistoryFixture, queue_files_are_bounded)
{
    lq_queue_max_bytes = 60;
    ASSERT_EQ(FTS_Init(), 1);
    LQDecoder d{};
    d.type = 1;
    d.name = dup("app");
    d.fts = FTS_ID;
    std::vector<int> news;
    for (int i = 0; i < 8; i++) {
        Eventinfo *e = event(0);
        e->decoder = &d;
        e->id = dup(std::to_string(i).c_str());
        news.push_back(FTS(e));
    }
    EXPECT_EQ(news, std::vector<int>(8, 1));
    EXPECT_LE(file("fts-queue").size(), 60u);
    EXPECT_TRUE(bare.has_error("is full"));
    // still known for the rest of the run
    Eventinfo *again = event(0);
    again->decoder = &d;
    again->id = dup("7");
    EXPECT_EQ(FTS(again), 0);
}

}  // namespace
