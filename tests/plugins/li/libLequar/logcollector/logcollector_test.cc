// The collector on temporary files: tailing, partial and over-long lines,
// rotation, truncation, missing and date-named files, symlinks, the readers'
// formats and stopping.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../lq_case_name.h"
#include "collector_stop.h"
#include "lq_test_host.h"
#include "tempdir.h"

extern "C" {
#include "collector_stop.h"
#include "logcollector/logcollector.h"
}

namespace {

struct Msg {
    std::string text, location;
    char type;
};

std::mutex g_mu;
std::vector<Msg> g_msgs;
std::vector<std::string> g_errors;
std::atomic<int> g_stop_after{0};
std::atomic<int> g_cycles{0};

void count_cycle(void *) { g_cycles++; }

int capture(int, const char *message, const char *location, char type)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_msgs.push_back({message, location, type});
    static int lines;
    if (!g_stop_after)
        lines = 0;
    else if (strcmp(location, "lequar-keepalive") != 0 && ++lines >= g_stop_after)
        LQ_StopThread();
    return 0;
}

void on_error(void *, const char *text, size_t)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_errors.push_back(text);
}
void on_exit(void *, const char *text, size_t) { throw lqt::Fatal(text); }

std::atomic<time_t> g_clock{0};
time_t test_clock() { return g_clock.load(); }

class Collector : public ::testing::Test {
protected:
    qva::test::TempDir tmp{"lq2-collector-"};
    std::string dir = tmp.path();
    std::vector<logreader> entries;
    std::thread runner;
    LequarHostRecord record{};

    void SetUp() override
    {
        init_zrstdc();
        record.error = on_error;
        record.exit = on_exit;
        lequar_config = &record;
        std::lock_guard<std::mutex> l(g_mu);
        g_msgs.clear();
        g_errors.clear();
        g_stop_after = 0;
        lq_collector_send = capture;
        lq_collector_check_cycles = 8;
        g_cycles = 0;
        LQ_SetCycleCallback(count_cycle);
    }
    void TearDown() override
    {
        stop();
        LQ_LogCollectorEnd();
        lequar_config = &default_config;
        lq_collector_send = SendMSG;
        lq_collector_check_cycles = 64;
        lq_set_clock(nullptr);
        LQ_SetCycleCallback(nullptr);
    }

    std::string path(const std::string &name) { return dir + "/" + name; }
    void add(const std::string &file, const char *format = "syslog", bool pattern = false)
    {
        logreader e{};
        e.file = _zr_strdup(file.c_str());
        e.logformat = _zr_strdup(format);
        if (pattern)
            e.pattern = e.file;
        entries.push_back(e);
    }
    void start()
    {
        entries.push_back(logreader{});
        lqt_clear_stop();
        runner = std::thread([this] { LogCollectorStart(entries.data(), 0, 8); });
        // Every file is open and at its end once the first cycle is over:
        // what the test appends from then on is new to the collector.
        ASSERT_TRUE(wait_for([] { return g_cycles.load() > 0; })) << "the collector's first cycle";
    }
    void stop()
    {
        if (runner.joinable()) {
            LQ_StopThread();
            runner.join();
        }
    }
    static void append(const std::string &file, const std::string &text)
    {
        std::ofstream out(file, std::ios::app | std::ios::binary);
        out << text;
    }
    static void wait_cycles(int n = 30) { std::this_thread::sleep_for(std::chrono::milliseconds(n)); }

    static bool wait_for(const std::function<bool()> &pred, int ms = 5000)
    {
        for (int i = 0; i < ms / 5; i++) {
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return pred();
    }
    // Messages from one location, in order.
    static std::vector<std::string> texts(const std::string &location)
    {
        std::lock_guard<std::mutex> l(g_mu);
        std::vector<std::string> out;
        for (auto &m : g_msgs)
            if (m.location == location)
                out.push_back(m.text);
        return out;
    }
    static bool wait_texts(const std::string &location, size_t n)
    {
        return wait_for([&] { return texts(location).size() >= n; });
    }
    static int errors_with(const std::string &part)
    {
        std::lock_guard<std::mutex> l(g_mu);
        int n = 0;
        for (auto &e : g_errors)
            n += e.find(part) != std::string::npos;
        return n;
    }
};

TEST_F(Collector, tails_and_holds_incomplete_lines)
{
    std::string f = path("auth.log");
    append(f, "old line 1\nold line 2\n");
    add(f);
    start();
    append(f, "new line 1\n");
    ASSERT_TRUE(wait_texts(f, 1));
    append(f, "half of a ");
    wait_cycles(50);
    EXPECT_EQ(texts(f).size(), 1u);
    append(f, "line\n");
    ASSERT_TRUE(wait_texts(f, 2));
    stop();
    EXPECT_EQ(texts(f), (std::vector<std::string>{"new line 1", "half of a line"}));
    std::lock_guard<std::mutex> l(g_mu);
    EXPECT_EQ(g_msgs[0].type, '1');
}

TEST_F(Collector, overlong_lines_are_cut_once)
{
    std::string f = path("big.log");
    append(f, "");
    add(f);
    start();
    append(f, std::string(7000, 'a') + "\nnext\n");
    ASSERT_TRUE(wait_texts(f, 2));
    // an over-long line still being written: its rest is not a new line
    append(f, std::string(6000, 'b'));
    wait_cycles(50);
    append(f, std::string(100, 'c') + "\nafter\n");
    ASSERT_TRUE(wait_texts(f, 4));
    stop();
    auto t = texts(f);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], std::string(5887, 'a'));
    EXPECT_EQ(t[1], "next");
    EXPECT_EQ(t[2], std::string(5887, 'b'));
    EXPECT_EQ(t[3], "after");
    EXPECT_EQ(errors_with("Large message size"), 2);
}

TEST_F(Collector, duplicate_location_is_dropped)
{
    std::string f = path("dup.log");
    append(f, "");
    add(f);
    add(f);
    start();
    append(f, "once\n");
    ASSERT_TRUE(wait_texts(f, 1));
    wait_cycles(50);
    stop();
    EXPECT_EQ(texts(f).size(), 1u);
    EXPECT_EQ(errors_with("Duplicated log file given"), 1);
}

TEST_F(Collector, rotation_reads_new_file_from_start)
{
    std::string f = path("rot.log");
    append(f, "");
    add(f);
    start();
    append(f, "before\n");
    ASSERT_TRUE(wait_texts(f, 1));
    // Rotated without a moment where the name is missing (a check then
    // would see a missing file, not a rotation): the old file keeps a second
    // name, and the new one, already written, replaces it in one step.
    ASSERT_EQ(link(f.c_str(), path("rot.log.1").c_str()), 0);
    append(path("rot.log.new"), "first of new\n");
    ASSERT_EQ(rename(path("rot.log.new").c_str(), f.c_str()), 0);
    ASSERT_TRUE(wait_texts(f, 2));
    ASSERT_TRUE(wait_texts("lequar-logcollector", 1));
    stop();
    EXPECT_EQ(texts(f), (std::vector<std::string>{"before", "first of new"}));
    EXPECT_EQ(texts("lequar-logcollector")[0],
              "lequar: File rotated (inode changed): '" + f + "'.");
}

TEST_F(Collector, truncation_is_seen_against_the_read_position)
{
    std::string f = path("trunc.log");
    append(f, "present at open\n");  // size at open: 16
    add(f);
    start();
    append(f, "line one after open\nline two after open\n");
    ASSERT_TRUE(wait_texts(f, 2));
    // copy-and-truncate, then a new line: the file (25 bytes) is larger than
    // at open but smaller than the read position
    ASSERT_EQ(truncate(f.c_str(), 0), 0);
    append(f, "written after truncation\n");
    ASSERT_TRUE(wait_texts("lequar-logcollector", 1));
    ASSERT_TRUE(wait_texts(f, 3));
    stop();
    EXPECT_EQ(texts("lequar-logcollector")[0],
              "lequar: File size reduced (inode remained): '" + f + "'.");
    EXPECT_EQ(texts(f)[2], "written after truncation");
}

TEST_F(Collector, file_past_4_gib_keeps_its_size)
{
    // a sparse file of 5 GiB: its size has bits above the low 32
    const uint64_t big = 5ull << 30;
    std::string f = path("huge.log");
    append(f, "");
    ASSERT_EQ(truncate(f.c_str(), (off_t)big), 0);
    add(f);
    start();
    append(f, "after the end\n");
    ASSERT_TRUE(wait_texts(f, 1));
    stop();
    EXPECT_EQ(entries[0].size, big);
    EXPECT_EQ(texts(f), (std::vector<std::string>{"after the end"}));
}

TEST_F(Collector, missing_file_is_given_up_once)
{
    std::string f = path("never.log");
    add(f);
    start();
    ASSERT_TRUE(wait_for([] { return errors_with("(1904)") > 0; }));
    wait_cycles(200);
    stop();
    EXPECT_EQ(errors_with("(1904)"), 1);
    // the first try at start and nine retries
    EXPECT_EQ(errors_with("(1103)"), 10);
    EXPECT_FALSE(texts("lequar-keepalive").empty());
    EXPECT_EQ(texts("lequar-keepalive")[0], "--MARK--");
}

TEST_F(Collector, date_named_file_follows_midnight)
{
    struct tm tm = {};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 11;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 50;
    tm.tm_isdst = -1;
    g_clock = mktime(&tm);
    lq_set_clock(test_clock);
    std::string day1 = path("app-20240111.log"), day2 = path("app-20240112.log");
    append(day1, "");
    add(path("app-%Y%m%d.log"), "syslog", true);
    start();
    append(day1, "late\n");
    ASSERT_TRUE(wait_texts(day1, 1));
    append(day2, "early line written before the switch\n");
    g_clock += 20;  // 00:00:10 on the next day
    ASSERT_TRUE(wait_texts(day2, 1));
    stop();
    EXPECT_EQ(texts(day2)[0], "early line written before the switch");
}

TEST_F(Collector, symlinked_path_is_not_followed)
{
    std::string secret = path("secret");
    append(secret, "root:secret-hash:19000::::::\n");
    std::string f = path("watched.log");
    append(f, "");
    add(f);
    start();
    append(f, "normal\n");
    ASSERT_TRUE(wait_texts(f, 1));
    // Swapped in one step: a check between an unlink and a symlink would see
    // the file missing instead of replaced.
    std::string link = path("watched.link");
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(rename(link.c_str(), f.c_str()), 0);
    ASSERT_TRUE(wait_texts("lequar-logcollector", 1));
    ASSERT_TRUE(wait_for([] { return errors_with("(1103)") > 0; }));
    append(secret, "more secret\n");
    wait_cycles(100);
    stop();
    EXPECT_EQ(texts(f), (std::vector<std::string>{"normal"}));
}

TEST_F(Collector, stop_ends_after_the_current_line)
{
    std::string f = path("long.log");
    append(f, "");
    add(f);
    start();
    g_stop_after = 3;
    std::string many;
    for (int i = 0; i < 1000; i++)
        many += "line " + std::to_string(i) + "\n";
    append(f, many);
    runner.join();  // returns on its own once the stop is seen
    EXPECT_EQ(texts(f).size(), 3u);
}

struct FormatCase {
    const char *name;
    const char *format;
    std::string input;
    std::vector<std::string> expected;
    char type;
};

const std::vector<FormatCase> kFormats = {
    {"mysql", "mysql_log",
     "080111 10:00:01\t  12 Connect     root@localhost on\n"
     "\t\t      12 Query       select 1\n"
     "\t\t      12 Quit\n",
     {"MySQL log: 080111 10:00:01 12 Connect     root@localhost on",
      "MySQL log: 080111 10:00:01 12 Query       select 1", "MySQL log: 080111 10:00:01 12 Quit"},
     'a'},
    {"postgresql", "postgresql_log",
     "[2024-01-11 10:00:01 CET] LOG:  statement: select\n"
     "\t1 from t\n"
     "\twhere x\n"
     "[2024-01-11 10:00:02 CET] LOG:  disconnection\n",
     {"[2024-01-11 10:00:01 CET] LOG:  statement: select 1 from t where x",
      "[2024-01-11 10:00:02 CET] LOG:  disconnection"},
     'b'},
    {"snort_full", "snort-full",
     "[**] [1:1000:1] Test alert [**]\n"
     "[Classification: Misc] [Priority: 2]\n"
     "01/11-10:00:01.123456 10.0.0.1:1 -> 10.0.0.2:80\n"
     "[**] [1:1001:1] Preprocessor alert [**]\n"
     "[Priority: 3]\n"
     "01/11-10:00:02.123456 10.0.0.1:2 -> 10.0.0.2:80\n",
     {"[**] [1:1000:1] Test alert [**][Classification: Misc] [Priority: 2]10.0.0.1:1 -> "
      "10.0.0.2:80",
      "[**] [1:1001:1] Preprocessor alert [**][Classification: Preprocessor] [Priority: 3] "
      "10.0.0.1:2 -> 10.0.0.2:80"},
     '1'},
    {"nmap", "nmapg",
     "# Nmap 7.93 scan initiated\n"
     "Host: 10.0.0.5 (web)\tStatus: Up\n"
     "Host: 10.0.0.5 (web)\tPorts: 22/open/tcp//ssh///, 25/closed/tcp//smtp///, "
     "53/open/udp//domain///\tIgnored State: closed (997)\n",
     {"Host: 10.0.0.5 (web), open ports: 22(tcp) 53(udp)"},
     '3'},
};

LQ_CASE_PRINTS_NAME(FormatCase)

class FormatsTest : public Collector, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatsTest, exact_messages)
{
    const FormatCase &c = GetParam();
    std::string f = path("in.log");
    append(f, "");
    add(f, c.format);
    start();
    append(f, c.input);
    ASSERT_TRUE(wait_texts(f, c.expected.size()));
    wait_cycles(50);
    stop();
    EXPECT_EQ(texts(f), c.expected);
    std::lock_guard<std::mutex> l(g_mu);
    for (auto &m : g_msgs) {
        if (m.location == f) {
            EXPECT_EQ(m.type, c.type);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(readers, FormatsTest, ::testing::ValuesIn(kFormats), LqCaseName());

TEST_F(Collector, snort_alert_being_written_is_not_given_up)
{
    std::string f = path("snort.log");
    append(f, "");
    add(f, "snort-full");
    start();
    append(f, "[**] [1:1000:1] Slow alert [**]\n[Classification: Misc] [Prio");
    wait_cycles(300);  // many check passes
    append(f, "rity: 2]\n01/11-10:00:01.1 a -> b\n");
    ASSERT_TRUE(wait_texts(f, 1));
    stop();
    EXPECT_EQ(texts(f)[0], "[**] [1:1000:1] Slow alert [**][Classification: Misc] [Priority: 2]a -> b");
    EXPECT_EQ(errors_with("(1904)"), 0);
    EXPECT_EQ(errors_with("Bad formated snort"), 0);
}

TEST_F(Collector, djb_multilog_names_and_messages)
{
    std::string sdir = path("service/sshd/log/main");
    ASSERT_EQ(system(("mkdir -p '" + sdir + "'").c_str()), 0);
    std::string f = sdir + "/current";
    append(f, "");
    add(f, "djb-multilog");
    add("/current", "djb-multilog");
    add("/main/current", "djb-multilog");
    g_clock = lqt::fixture_time();
    lq_set_clock(test_clock);
    start();
    append(f, "@400000003b4a39c23294b13c sshd ok\n"
              "@400000003b4a39c23294b13c Jan 11 09:00:00 box prog: already stamped message\n"
              "not a multilog line\n");
    ASSERT_TRUE(wait_texts(f, 2));
    stop();
    EXPECT_STREQ(entries[0].program_name, "main");
    EXPECT_EQ(errors_with("(1953)"), 2);
    auto t = texts(f);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0], std::string("Jan 11 10:00:00 ") + djb_host + " main: sshd ok");
    EXPECT_EQ(t[1], "box prog: already stamped message");
}

// The real pipeline: collected lines are analysed at once.
TEST(collector_engine, appended_lines_alert)
{
    lqt::Host h;
    h.write_files(lqt::read_fixture("LAdecoders.xml"), lqt::read_fixture("LArules.xml"));
    std::string f = h.dir() + "/auth.log";
    std::ofstream(f) << "Jan 11 10:00:00 deb12 sshd[1]: Failed password for old from 192.0.2.1 port 1 ssh2\n";
    h.write("LAconf.xml", "<lequar_config><rules><include>LArules.xml</include></rules>"
                          "<localfile><log_format>syslog</log_format><location>" + f +
                          "</location></localfile></lequar_config>");
    h.start();
    lq_collector_check_cycles = 8;
    static std::atomic<int> cycles{0};
    LQ_SetCycleCallback([](void *) { cycles++; });
    std::thread t([] { LogCollectorStart(log_config, 0, 8); });
    const auto after = [](int n) {
        for (int i = 0; i < 2000 && cycles.load() < n; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return cycles.load() >= n;
    };
    EXPECT_TRUE(after(1)) << "the collector's first cycle: the file is open at its end";
    std::ofstream(f, std::ios::app)
        << "Jan 11 10:00:01 deb12 sshd[4242]: Failed password for root from 192.0.2.7 port 50122 ssh2\n";
    // A cycle that began after the line was written has read it.
    EXPECT_TRUE(after(cycles.load() + 2));
    LQ_StopThread();
    t.join();
    LQ_SetCycleCallback(nullptr);
    lq_collector_check_cycles = 64;
    ASSERT_EQ(h.alerts.size(), 1u);
    EXPECT_EQ(h.alerts[0].rule_id, 100101);
    EXPECT_EQ(h.alerts[0].dstuser, "root");
    EXPECT_EQ(h.alerts[0].location, f);
}

}  // namespace
