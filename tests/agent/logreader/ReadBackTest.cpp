// The read-back of the event files: kinds, order, time range with the grace
// for late lines, dating by the prefix, damaged lines, the callback's stop,
// and a rotation that falls inside a read-back.
#include "LogFixture.h"

#include <unistd.h>

#include <ctime>
#include <functional>
#include <thread>

using namespace logtest;
using ZRAgent::CLoggerThreadAccess;

namespace {

const long kT0 = 1300000000; // 2011/03/13, 07:06:40 UTC

// An event line of `kind` first seen at `seconds`.
std::string EventLine(char kind, const std::string& text, long seconds)
{
    time_t t = seconds;
    struct tm tm;
    gmtime_r(&t, &tm);
    char date[32];
    strftime(date, sizeof date, "%Y/%m/%d, %H:%M:%S, ", &tm);
    std::string us = std::to_string(static_cast<long long>(seconds) * 1000000);
    return std::string(date) + kind + ", " + text + ", 1, " + us + ", " + us + "\n";
}

struct Served {
    std::vector<std::string> lines;
    std::vector<long> times;
    long maxAge = -1;
    size_t stopAfter = 0; // 0: never stop
    std::function<void()> onFirst;
};

bool Collect(void* context, long time, long maxAge, const std::string& line)
{
    Served* s = static_cast<Served*>(context);
    s->lines.push_back(line);
    s->times.push_back(time);
    s->maxAge = maxAge;
    if (s->lines.size() == 1 && s->onFirst)
        s->onFirst();
    return s->stopAfter == 0 || s->lines.size() < s->stopAfter;
}

struct ReadBack : AppFixture {
    std::unique_ptr<TextLogger> log;
    void SetUp() override
    {
        AppFixture::SetUp();
        log.reset(new TextLogger);
        WriteFile(LogPath("qva_test.2"), EventLine('f', "two-f", kT0) + EventLine('d', "two-d", kT0));
        WriteFile(LogPath("qva_test.1"), EventLine('f', "one-f", kT0 + 100));
        WriteFile(LogPath("qva_test"), EventLine('d', "zero-d", kT0 + 200) + EventLine('f', "zero-f", kT0 + 300));
    }
    void TearDown() override
    {
        log.reset();
        AppFixture::TearDown();
    }
    Served Read(int driver, long from, long to, Served s = Served())
    {
        EXPECT_TRUE(log->GetLogData(static_cast<ZRAgent::_Driver>(driver), from, to, "filter", Collect, &s));
        return s;
    }
};

} // namespace

TEST_F(ReadBack, every_line_of_the_kind_oldest_copy_first)
{
    Served f = Read(0, 0, 0);
    EXPECT_EQ((std::vector<std::string>{"f, two-f, 1, 1300000000000000, 1300000000000000",
                                        "f, one-f, 1, 1300000100000000, 1300000100000000",
                                        "f, zero-f, 1, 1300000300000000, 1300000300000000"}),
              f.lines);
    EXPECT_EQ((std::vector<long>{kT0, kT0 + 100, kT0 + 300}), f.times);
    EXPECT_EQ(1800, f.maxAge) << "the default age limit in seconds";
    Served d = Read(1, 0, 0);
    ASSERT_EQ(2u, d.lines.size());
    EXPECT_EQ(0u, d.lines[0].find("d, two-d, "));
    EXPECT_EQ(0u, d.lines[1].find("d, zero-d, "));
    EXPECT_FALSE(log->GetLogData(ZRAgent::DRIVER_PACKET_CAPTURE, 0, 0, "", Collect, &d));
}

TEST_F(ReadBack, the_time_range_and_the_grace_for_late_lines_of_the_primary_file)
{
    // Lines within maxAge before `from`: delivered from the primary file
    // only, and only once.
    const long from = kT0 + 1000;
    WriteFile(LogPath("qva_test.1"), EventLine('f', "copy-late", from - 10));
    WriteFile(LogPath("qva_test"),
              EventLine('f', "primary-late", from - 10) + EventLine('f', "too-early", from - 1801) +
                  EventLine('f', "in-range", from + 5) + EventLine('f', "after-to", from + 100));
    Served s = Read(0, from, from + 50);
    EXPECT_EQ((std::vector<long>{from - 10, from + 5}), s.times);
    ASSERT_EQ(2u, s.lines.size());
    EXPECT_EQ(0u, s.lines[0].find("f, primary-late, "));
    // A later read-back: the late line was served, a new late one was not.
    {
        std::ofstream out(LogPath("qva_test"), std::ios::app);
        out << EventLine('f', "written-late", from - 20);
    }
    Served again = Read(0, from, 0);
    ASSERT_EQ(3u, again.lines.size());
    EXPECT_EQ(0u, again.lines[0].find("f, in-range, "));
    EXPECT_EQ(0u, again.lines[1].find("f, after-to, "));
    EXPECT_EQ(0u, again.lines[2].find("f, written-late, "));
}

TEST_F(ReadBack, lines_are_dated_by_their_prefix_without_the_trailing_time_and_damaged_ones_are_skipped)
{
    WriteFile(LogPath("qva_test.2"), "2011/03/13, 07:06:40, f, no time\n"
                                     "2011/03/13, 07:06:41, f, bad \x01 line, 1, 2, 3\n"
                                     "2011/03/13, 07:06:42, f, bad \x02 again, 1, 2, 3\n" +
                                         EventLine('f', "good", kT0 + 3));
    WriteFile(LogPath("qva_test.1"), "2011/03/13, 07:06:41, f, bad \x7f here, 1, 2, 3\n");
    Served s = Read(0, kT0, kT0 + 3);
    ASSERT_EQ(2u, s.lines.size());
    EXPECT_EQ("f, no time", s.lines[0]);
    EXPECT_EQ(kT0, s.times[0]);
    EXPECT_EQ(0u, s.lines[1].find("f, good, "));
    EXPECT_EQ(2, CountLogged("!6001!Non-printable data encountered in log file")) << "one warning per file";
}

TEST_F(ReadBack, a_callback_that_answers_false_ends_the_read_back)
{
    Served stop;
    stop.stopAfter = 1;
    Served s = Read(0, 0, 0, stop);
    EXPECT_EQ(1u, s.lines.size());
}

// The logger writes queued records while a read-back walks the files: the
// rotation they make due is held off until the read-back ended, so no line
// is skipped or served twice; the first flush after it rotates.
TEST_F(ReadBack, a_rotation_due_during_the_walk_waits_for_its_end)
{
    log->SetCacheParameters(0, 0, 0);
    log->SetMaxFileSize(1);
    Served s;
    s.onFirst = [this] {
        std::thread writer([this] { CLoggerThreadAccess::Cache(*log, "f, big " + std::string(2000, 'x'), kT0 + 400, kT0 + 400); });
        writer.join();
    };
    s = Read(0, 0, 0, s);
    std::vector<std::string> heads;
    for (const std::string& l : s.lines)
        heads.push_back(l.substr(0, l.find(',', 3)));
    EXPECT_EQ((std::vector<std::string>{"f, two-f", "f, one-f", "f, zero-f", "f, big " + std::string(2000, 'x')}),
              heads);
    EXPECT_EQ(-1, access(LogPath("qva_test.3").c_str(), F_OK)) << "nothing renamed during the walk";
    // The next flush rotates the grown file.
    CLoggerThreadAccess::Flush(*log, false);
    EXPECT_EQ(0, access(LogPath("qva_test.1").c_str(), F_OK));
    EXPECT_EQ(-1, access(LogPath("qva_test").c_str(), F_OK));
    EXPECT_NE(std::string::npos, ReadFile(LogPath("qva_test.1")).find("zero-f"));
}
