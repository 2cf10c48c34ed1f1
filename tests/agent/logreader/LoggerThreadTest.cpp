// The logger base: repeat cache (merging, limits, eviction), event-file
// rotation and removal of copies, disk-full recovery, and the record queue
// with its thread.
#include "LogFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace logtest;
using ZRAgent::CLoggerThreadAccess;

namespace {

struct Logger : AppFixture {
    std::unique_ptr<TextLogger> log;
    void SetUp() override
    {
        AppFixture::SetUp();
        log.reset(new TextLogger);
    }
    void TearDown() override
    {
        log.reset();
        AppFixture::TearDown();
    }
    std::vector<std::string> FileLines(const std::string& name = "qva_test") const
    {
        return Lines(ReadFile(LogPath(name)));
    }
    bool Exists(const std::string& name) const { return access(LogPath(name).c_str(), F_OK) == 0; }
};

const int64_t kT0 = 1300000000LL * 1000000; // 2011/03/13, 07:06:40 UTC

} // namespace

TEST_F(Logger, identical_lines_merge_with_their_counts_and_the_widest_times)
{
    CLoggerThreadAccess::Cache(*log, "f, a", kT0 + 10000000, kT0 + 10000000, 1);
    log->tick += 10000;
    CLoggerThreadAccess::Cache(*log, "f, a", kT0, kT0 + 20000000, 3);
    EXPECT_FALSE(Exists("qva_test")) << "default limits hold the line";
    EXPECT_EQ(1u, log->GetCacheSize());
    // Idle for the idle limit: written out by the next flush.
    log->tick += 900000;
    CLoggerThreadAccess::Flush(*log, false);
    EXPECT_EQ((std::vector<std::string>{"2011/03/13, 07:06:40, f, a, 4, 1300000020000000, 1300000000000000"}),
              FileLines());
    EXPECT_EQ(0u, log->GetCacheSize());
}

TEST_F(Logger, cache_size_zero_writes_every_line_at_once)
{
    log->SetCacheParameters(0, 600000, 60000);
    CLoggerThreadAccess::Cache(*log, "f, a", kT0, kT0);
    CLoggerThreadAccess::Cache(*log, "f, a", kT0, kT0);
    EXPECT_EQ(2u, FileLines().size());
    struct stat st;
    ASSERT_EQ(0, stat(LogPath("qva_test").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(Logger, cache_limits_are_clamped)
{
    struct Case {
        uint64_t records;
        uint32_t age, idle;
        uint64_t wantRecords;
        uint32_t wantAge, wantIdle;
    } cases[] = {
        {5000, 1800000, 900000, 1024, 1800000, 900000},
        {128, 10000, 10000, 128, 60000, 10000},
        {128, 60000, 70000, 128, 60000, 60000},
        {128, 9000000, 1000, 128, 3600000, 10000},
        {0, 1800000, 900000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        log->SetCacheParameters(c.records, c.age, c.idle);
        uint64_t records = 0;
        uint32_t age = 0, idle = 0;
        log->GetCacheParameters(records, age, idle);
        EXPECT_EQ(c.wantRecords, records) << c.records;
        EXPECT_EQ(c.wantAge, age) << c.age;
        EXPECT_EQ(c.wantIdle, idle) << c.idle;
    }
}

TEST_F(Logger, a_full_cache_writes_out_its_oldest_entry)
{
    for (int i = 0; i < 128; ++i) {
        CLoggerThreadAccess::Cache(*log, "f, line " + std::to_string(i), kT0, kT0);
        // Entry 0 is the oldest: each later one is made a tick later.
        log->tick += 1;
    }
    EXPECT_FALSE(Exists("qva_test"));
    CLoggerThreadAccess::Cache(*log, "f, line 128", kT0, kT0);
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(", f, line 0, ")) << lines[0];
    EXPECT_EQ(128u, log->GetCacheSize());
}

TEST_F(Logger, rotation_at_the_size_limit_keeps_numbered_copies)
{
    log->SetCacheParameters(0, 0, 0);
    log->SetMaxFileSize(1);
    log->SetNumberOfOldCopies(2);
    // Frame: 22 + text + ", 1, <16 digits>, <16 digits>\n" = text + 62 bytes.
    CLoggerThreadAccess::Cache(*log, std::string(1024 - 62 - 1, 'x'), kT0, kT0);
    EXPECT_FALSE(Exists("qva_test.1")) << "one byte below the limit";
    ASSERT_EQ(0, unlink(LogPath("qva_test").c_str()));
    CLoggerThreadAccess::Cache(*log, std::string(1024 - 62, 'x'), kT0, kT0);
    EXPECT_TRUE(Exists("qva_test.1")) << "exactly at the limit";
    EXPECT_FALSE(Exists("qva_test"));
    // Two more rotations: .1 moves to .2, and the third copy is not kept.
    for (char c : {'a', 'b'}) {
        CLoggerThreadAccess::Cache(*log, std::string(1024, c), kT0, kT0);
    }
    EXPECT_TRUE(Exists("qva_test.1"));
    EXPECT_TRUE(Exists("qva_test.2"));
    EXPECT_FALSE(Exists("qva_test.3"));
    EXPECT_NE(std::string::npos, ReadFile(LogPath("qva_test.1")).find(std::string(1024, 'b')));
    EXPECT_NE(std::string::npos, ReadFile(LogPath("qva_test.2")).find(std::string(1024, 'a')));
}

TEST_F(Logger, rotation_removes_only_the_file_and_its_numbered_copies)
{
    for (const char* name : {"qva_test", "qva_test.1", "qva_test.7", "qva_test.8", "qva_test.old", "qva_testing",
                             "qva_test.1.gz"})
        WriteFile(LogPath(name), "keep\n");
    log->SetNumberOfOldCopies(7);
    ASSERT_TRUE(CLoggerThreadAccess::Rotate(*log));
    for (const char* name : {"qva_test.old", "qva_testing", "qva_test.1.gz", "qva_test.1", "qva_test.2"})
        EXPECT_TRUE(Exists(name)) << name;
    for (const char* name : {"qva_test", "qva_test.7", "qva_test.8"})
        EXPECT_FALSE(Exists(name)) << name;
    // With no copies kept the file itself goes, and nothing else.
    log->SetNumberOfOldCopies(0);
    WriteFile(LogPath("qva_test"), "x\n");
    ASSERT_TRUE(CLoggerThreadAccess::Rotate(*log));
    EXPECT_FALSE(Exists("qva_test"));
    EXPECT_FALSE(Exists("qva_test.1"));
    for (const char* name : {"qva_test.old", "qva_testing", "qva_test.1.gz"})
        EXPECT_TRUE(Exists(name)) << name;
}

TEST_F(Logger, version_numbers_order_the_file_before_its_copies)
{
    wxArrayString files;
    for (const char* name : {"qva_test.10", "qva_test", "qva_test.2", "qva_test.9"})
        WriteFile(LogPath(name), "");
    ASSERT_EQ(4u, log->GetAllLogFiles("qva_test", files));
    std::vector<std::string> names;
    for (const wxString& f : files)
        names.push_back(std::string(f.utf8_str()).substr(LogDir().size() + 1));
    EXPECT_EQ((std::vector<std::string>{"qva_test", "qva_test.2", "qva_test.9", "qva_test.10"}), names);
    EXPECT_LT(CLoggerThread::VersionNumberCompare("a/qva_test", "a/qva_test.2"), 0);
    EXPECT_GT(CLoggerThread::VersionNumberCompare("a.b/qva_test.10", "a.b/qva_test.2"), 0);
}

TEST_F(Logger, disk_full_removes_the_oldest_copy_once_and_writing_resumes)
{
    log->SetCacheParameters(0, 0, 0);
    WriteFile(LogPath("qva_test.1"), "newer\n");
    WriteFile(LogPath("qva_test.2"), "older\n");
    // The first write fails: the oldest copy goes and the write succeeds.
    log->noSpaceWrites = 1;
    EXPECT_TRUE(CLoggerThreadAccess::Cache(*log, "f, one", kT0, kT0));
    EXPECT_FALSE(Exists("qva_test.2"));
    EXPECT_TRUE(Exists("qva_test.1"));
    EXPECT_EQ(1, CountLogged("Out of space on the log file disk."));
    EXPECT_EQ(1u, FileLines().size());
    // Still no room after the removal: the line is given up. The warning
    // comes again only after a write succeeded in between.
    log->noSpaceWrites = 4;
    EXPECT_FALSE(CLoggerThreadAccess::Cache(*log, "f, two", kT0, kT0));
    EXPECT_FALSE(Exists("qva_test.1")) << "the next oldest copy went";
    EXPECT_FALSE(CLoggerThreadAccess::Cache(*log, "f, three", kT0, kT0));
    EXPECT_EQ(2, CountLogged("Out of space on the log file disk."));
    // Room again: writing resumes, and a later full disk warns again.
    EXPECT_TRUE(CLoggerThreadAccess::Cache(*log, "f, four", kT0, kT0));
    EXPECT_EQ(2u, FileLines().size());
    log->noSpaceWrites = 1;
    EXPECT_TRUE(CLoggerThreadAccess::Cache(*log, "f, five", kT0, kT0));
    EXPECT_EQ(3, CountLogged("Out of space on the log file disk."));
}

// A producer hands over bursts and then the empty record: every record is
// processed and the thread ends (a lost wake-up would leave it waiting).
TEST_F(Logger, every_handed_over_record_is_processed_and_the_empty_record_ends_the_thread)
{
    log->SetCacheParameters(1024, 3600000, 3600000);
    ASSERT_TRUE(log->start(80, true, 0));
    int sent = 0;
    for (int burst = 0; burst < 50; ++burst) {
        for (int i = 0; i < 100; ++i, ++sent) {
            Record r = TextRecord("f, burst", 1300000000);
            log->QueueReceivedLogData(r.data(), r.size());
            while (log->processed.load() + 400 < sent)
                std::this_thread::yield();
        }
        if (burst % 7 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    log->QueueReceivedLogData("", 0);
    for (int i = 0; i < 1000 && log->isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(log->isRunning());
    EXPECT_EQ(sent, log->processed.load());
    // The thread's end wrote out the merged line with every count.
    std::vector<std::string> lines = FileLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(", f, burst, 5000, ")) << lines[0];
}

TEST_F(Logger, a_full_queue_drops_the_record_with_a_message)
{
    // Not started: nothing drains the queue.
    Record r = TextRecord("f, q", 1300000000);
    for (size_t i = 0; i < CLoggerThread::s_QueueLimit + 1; ++i)
        EXPECT_TRUE(log->QueueReceivedLogData(r.data(), r.size()));
    EXPECT_EQ(1, CountLogged("TextLogger - log record queue size exceeded."));
}
