// The engine shim: queue messages, host channels, internal options, the
// resource maps, and whole engine runs that end normally or by a fatal error
// unwinding to the host, followed by a fresh run in the same process.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

#include "lq_test_host.h"

// A failed reallocation must come back as null, also under ASan.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

class LqShim : public ::testing::Test {
protected:
    void SetUp() override { host.install(); }
    void TearDown() override { host.release(); }
    LqHost host;
};

TEST_F(LqShim, queue_messages)
{
    struct {
        const char *message, *location;
        char type;
        int rc;
        const char *queued;
    } cases[] = {
        {"Failed password", "host1:/var/log/auth.log", '1', 0, "1:/var/log/auth.log:Failed password"},
        {"Failed password", "/var/log/auth.log", '1', 0, "1:/var/log/auth.log:Failed password"},
        {"a:b:c", "x:y:z", 'a', 0, "a:y:z:a:b:c"},
        {"3:host info", "/var/log/nmap", '4', 0, "3:/var/log/nmap->host info"},
        {"x:", "loc", '4', 0, "x:loc->"},
        {"3host", "loc", '4', -1, nullptr},
        {"3", "loc", '4', -1, nullptr},
        {"", "loc", '4', -1, nullptr},
    };
    for (auto &c : cases) {
        char buf[LQ_QUEUE_BUF] = "unchanged";
        EXPECT_EQ(LQ_QueueMessage(buf, sizeof(buf), c.message, c.location, c.type), c.rc) << c.message;
        if (c.queued) {
            EXPECT_STREQ(buf, c.queued) << c.message;
        }
    }
    std::string big(7000, 'm');
    char buf[LQ_QUEUE_BUF];
    ASSERT_EQ(LQ_QueueMessage(buf, sizeof(buf), big.c_str(), "loc", '1'), 0);
    EXPECT_EQ(strlen(buf), 6143u);
    EXPECT_EQ(std::string(buf, 6), "1:loc:");
}

TEST_F(LqShim, send_msg_reports_bad_type4)
{
    EXPECT_EQ(SendMSG(0, "no colon", "loc", '4'), 0);
    EXPECT_TRUE(host.errorContains("plugins/li/libLequar/shim/lequar2zr(1106): String not correctly formated."))
        << host.allErrors();
    ASSERT_FALSE(host.traces.empty());
    EXPECT_EQ(host.traces.front(), "SendMSG queue=0 [no colon]");
    EXPECT_EQ(StartMQ("/queue", 1), 0);
}

TEST_F(LqShim, channel_buffers_cut_long_texts)
{
    std::string big(7000, 't');
    merror("%s", big.c_str());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].size(), LQ_ERROR_BUF - 1u);
    verbose("%s", big.c_str());
    ASSERT_EQ(host.traces.size(), 1u);
    EXPECT_EQ(host.traces[0].size(), LQ_TRACE_BUF - 1u);
}

TEST_F(LqShim, internal_options)
{
    struct {
        const char *section, *name;
        int value;
    } cases[] = {{"analysisd", "default_timeframe", 360}, {"analysisd", "stats_maxdiff", 25000},
                 {"analysisd", "stats_mindiff", 250},      {"analysisd", "stats_percent_diff", 30},
                 {"other", "fts_list_size", 32},           {"analysisd", "fts_min_size_for_str", 14},
                 {"analysisd", "log_fw", 0}};
    for (auto &c : cases)
        EXPECT_EQ(getDefine_Int(c.section, c.name, 0, 1), c.value) << c.name;
    void *held = _zr_malloc(64);
    ASSERT_NE(held, nullptr);
    try {
        getDefine_Int("analysisd", "nosuch", 0, 1);
        FAIL() << "returned";
    } catch (const LqFatal &e) {
        EXPECT_STREQ(e.what(), "undefined variable analysisd.nosuch");
    }
    EXPECT_EQ(host.exits, 1);
    EXPECT_EQ(alloc_map.count, 0u); // released before the host heard of it
}

TEST_F(LqShim, exit_status_message)
{
    void *a = _zr_malloc(8), *b = _zr_malloc(8);
    FILE *f = _zr_fopen("/dev/null", "r");
    ASSERT_TRUE(a && b && f);
    try {
        _zr_exit(3);
    } catch (const LqFatal &e) {
        EXPECT_STREQ(e.what(), "Exit with status=3 (left: a=2 fd=1)");
    }
    EXPECT_EQ(file_map.count, 0u);
}

TEST(LqShimNoHost, fatal_error_without_host_exits_59)
{
    ASSERT_EQ(lequar_config, &default_config);
    EXPECT_EXIT(ErrorExit("fatal %d", 1), ::testing::ExitedWithCode(LQ_EXIT_NOHOST), "");
    // output without a host goes nowhere
    merror("nowhere");
    verbose("nowhere");
}

// ---- resource maps ----

int dtor_calls;
void count_dtor(void *) { dtor_calls++; }

TEST_F(LqShim, map_overflow_chains)
{
    static rmap_chain chains[8];
    memset(chains, 0, sizeof(chains));
    rmap m = {0, 8, chains, count_dtor};
    dtor_calls = 0;
    // 20 fake values in bucket 5: (v >> 3) & 7 == 5
    std::vector<void *> vals;
    for (uintptr_t k = 1; k <= 20; k++)
        vals.push_back((void *)((k << 6) | (5u << 3)));
    for (void *v : vals)
        EXPECT_EQ(rmapins(&m, v), v);
    EXPECT_EQ(m.count, 20u);
    ASSERT_NE(chains[5].next, nullptr);
    ASSERT_NE(chains[5].next->next, nullptr); // 7 + 7 + 6
    EXPECT_EQ(chains[5].next->next->next, nullptr);
    for (int b = 0; b < 8; b++)
        if (b != 5) {
            EXPECT_EQ(chains[b].slot[0], nullptr);
        }

    rmaprm(&m, vals[8]); // second block
    EXPECT_EQ(chains[5].next->slot[1], nullptr);
    rmaprm(&m, (void *)(uintptr_t)0x1234568); // not held: the count still drops
    EXPECT_EQ(m.count, 18u);
    EXPECT_EQ(rmapins(&m, nullptr), nullptr);
    rmaprm(&m, nullptr);
    EXPECT_EQ(rmapins(&m, vals[8]), vals[8]); // refills the first free slot
    EXPECT_EQ(chains[5].next->slot[1], vals[8]);

    rmapclear(&m);
    EXPECT_EQ(dtor_calls, 20); // every held value once, overflow blocks freed
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(chains[5].next, nullptr);
    rmap empty = {5, 0, nullptr, count_dtor};
    rmapclear(&empty);
    EXPECT_EQ(empty.count, 0u);
}

TEST_F(LqShim, cleanup_releases_memory_and_files)
{
    int fds = lq_open_fds();
    for (int i = 0; i < 3000; i++) {
        ASSERT_NE(_zr_malloc(16 + i % 100), nullptr);
        if (i % 3 == 0) {
            ASSERT_NE(_zr_calloc(2, 24), nullptr);
        }
        if (i % 5 == 0) {
            ASSERT_NE(_zr_strdup("some text"), nullptr);
        }
    }
    char *r = (char *)_zr_malloc(4);
    r = (char *)_zr_realloc(r, 4096);
    ASSERT_NE(r, nullptr);
    void *freed = _zr_malloc(10);
    _zr_free(freed);
    _zr_free(nullptr);
    for (int i = 0; i < 20; i++)
        ASSERT_NE(_zr_fopen("/dev/null", "r"), nullptr);
    FILE *closed = _zr_fopen("/dev/null", "r");
    EXPECT_EQ(_zr_fclose(closed), 0);
    EXPECT_EQ(file_map.count, 20u);
    EXPECT_GT(lq_open_fds(), fds);
    cleanup_zrstdc();
    EXPECT_EQ(alloc_map.count, 0u);
    EXPECT_EQ(file_map.count, 0u);
    EXPECT_EQ(lq_open_fds(), fds);
    // the leak checker confirms every block went
}

TEST_F(LqShim, failed_realloc_keeps_the_block_tracked)
{
    char *p = (char *)_zr_malloc(32);
    ASSERT_NE(p, nullptr);
    uint32_t held = alloc_map.count;
    EXPECT_EQ(_zr_realloc(p, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(alloc_map.count, held);
    p[0] = 'x'; // still allocated
    // released by cleanup (the leak checker would report it otherwise)
    EXPECT_EQ(_zr_realloc(nullptr, 16) != nullptr, true);
    void *z = _zr_malloc(8);
    EXPECT_EQ(_zr_realloc(z, 0), nullptr);
    EXPECT_EQ(alloc_map.count, held + 1);
}

// ---- whole runs ----

const char *kDecoders =
    "<decoder name=\"sshd\">\n<program_name>^sshd$</program_name>\n</decoder>\n";
const char *kRules =
    "<group name=\"local,\">\n<rule id=\"1\" level=\"0\" noalert=\"1\">\n<category>syslog</category>\n"
    "<description>anchor</description>\n</rule>\n</group>\n<!-- EOF -->";

class LqRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        dir.write("LAdecoders.xml", kDecoders);
        dir.write("LArules.xml", kRules);
        LequarHostRecord *r = host.record();
        snprintf(r->dataDir, sizeof(r->dataDir), "%s", dir.path().c_str());
        snprintf(r->confFile, sizeof(r->confFile), "%s/LAconf.xml", dir.path().c_str());
        snprintf(r->decoderFile, sizeof(r->decoderFile), "%s/LAdecoders.xml", dir.path().c_str());
    }
    void TearDown() override
    {
        lequar_config = &default_config;
        EXPECT_EQ(chdir(cwd_), 0);
    }
    void conf(const std::string &localfile)
    {
        dir.write("LAconf.xml", "<lequar_config>\n<rules>\n<include>LArules.xml</include>\n</rules>\n" +
                                    localfile + "</lequar_config>");
    }
    LqTempDir dir;
    LqHost host;
    char cwd_[4096];
};

TEST_F(LqRun, fatal_error_unwinds_to_host_then_restart)
{
    int fds = lq_open_fds();
    conf("<localfile>\n<location>/var/log/auth.log</location>\n<log_format>SYSLOG</log_format>\n</localfile>");
    try {
        LQ_LequarInit(host.record());
        FAIL() << "start did not fail";
    } catch (const LqFatal &e) {
        EXPECT_STREQ(e.what(), "ReadConfig Failed");
    }
    EXPECT_EQ(host.exits, 1);
    EXPECT_TRUE(host.errorContains("(1235): Invalid value for element 'log_format': SYSLOG."))
        << host.allErrors();
    EXPECT_EQ(alloc_map.count, 0u);
    EXPECT_EQ(file_map.count, 0u);
    EXPECT_EQ(lq_open_fds(), fds);
    EXPECT_EQ(log_config, nullptr);
    EXPECT_EQ(lequar_fts_queue, nullptr);

    // a second run in the same process starts from empty maps
    conf("<localfile>\n<location>/var/log/auth.log</location>\n<log_format>syslog</log_format>\n</localfile>"
         "<localfile>\n<location>/var/adm/messages</location>\n<log_format>syslog</log_format>\n</localfile>");
    host.errors.clear();
    LQ_LequarInit(host.record());
    EXPECT_EQ(host.exits, 1) << host.allErrors();
    ASSERT_NE(log_config, nullptr);
    EXPECT_STREQ(log_config[0].file, "/var/log/auth.log");
    EXPECT_STREQ(log_config[1].file, "/var/adm/messages");
    EXPECT_EQ(log_config[2].file, nullptr);
    EXPECT_EQ(std::string(lequar_fts_queue), dir.path() + "/fts-queue");
    EXPECT_EQ(std::string(lequar_ig_queue), dir.path() + "/ig-queue");
    EXPECT_STREQ(lequar_xml_decoder, host.record()->decoderFile);
    // collected lines are analysed at once
    host.errors.clear();
    EXPECT_EQ(SendMSG(0, "Dec 21 10:00:01 host sshd[12]: Failed password for root from 10.1.1.1 port 22 ssh2",
                      "host:/var/log/auth.log", '1'),
              0);
    EXPECT_EQ(host.exits, 1);
    EXPECT_EQ(LQ_StopRequested(), 0);
    LQ_StopThread();
    EXPECT_EQ(LQ_StopRequested(), 1);
    LQ_LogCollectorEnd();
    EXPECT_EQ(alloc_map.count, 0u);
    EXPECT_EQ(file_map.count, 0u);
    EXPECT_EQ(log_config, nullptr);
    EXPECT_EQ(lq_open_fds(), fds);

    // and a third, after a normal end; the stop flag starts clear again
    LQ_LequarInit(nullptr); // keeps the installed record
    EXPECT_EQ(LQ_StopRequested(), 0);
    ASSERT_NE(log_config, nullptr);
    LQ_LogCollectorEnd();
    EXPECT_EQ(alloc_map.count, 0u);
}

TEST_F(LqRun, fatal_error_deep_in_a_reader)
{
    int fds = lq_open_fds();
    conf("<localfile>\n<location>/var/log/auth.log</location>\n<log_format>syslog</log_format>\n</localfile>");
    LQ_LequarInit(host.record());
    // a reader holding an open document when the run dies
    LQ_XML doc;
    ASSERT_EQ(LQ_ReadXML(host.record()->confFile, &doc), 0);
    FILE *held = _zr_fopen(host.record()->confFile, "r");
    ASSERT_NE(held, nullptr);
    EXPECT_THROW(getDefine_Int("analysisd", "no_such_option", 0, 0), LqFatal);
    EXPECT_EQ(alloc_map.count, 0u);
    EXPECT_EQ(file_map.count, 0u);
    EXPECT_EQ(lq_open_fds(), fds);
    LQ_LequarInit(host.record());
    ASSERT_NE(log_config, nullptr);
    LQ_LogCollectorEnd();
}

} // namespace
