// The start-up crash snapshot (recorded once, only within 24 hours, with no
// snapshot while the bootstrap certificate is in use), the crash files a
// package takes, and the removal of packages nobody fetched.
#include "DiagnosticFixture.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using diagtest::App;
using diagtest::Entry;
using diagtest::ReadZip;
using diagtest::RunPackage;
using diagtest::WriteFile;
using ZRAgent::CCreateDiagnosticThread;
using qva::test::PathExists;

namespace {

void SetAge(const std::string& path, long seconds)
{
    struct utimbuf times;
    times.actime = times.modtime = time(nullptr) - seconds;
    ASSERT_EQ(0, utime(path.c_str(), &times)) << path;
}

// A crash-dump configuration with one dump pair of that age; its path.
std::string CrashDump(const std::string& dir, long ageSeconds)
{
    mkdir((dir + "/crash").c_str(), 0700);
    WriteFile(dir + "/crash/unix.0", "unix");
    WriteFile(dir + "/crash/vmcore.0", "vmcore-data");
    SetAge(dir + "/crash/unix.0", ageSeconds);
    WriteFile(dir + "/dumpadm.conf", "DUMPADM_ENABLE=yes\nDUMPADM_SAVDIR=" + dir + "/crash\n");
    return dir + "/dumpadm.conf";
}

std::string ReadRecord(const std::string& path, const char* key)
{
    wxFileConfig record(wxEmptyString, wxEmptyString, wxString::FromUTF8(path), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    return record.Read(key, wxString()).utf8_string();
}

// Counts the agent events 3700 logged while it is the log target.
class Events3700 : public wxLog
{
public:
    Events3700() : m_old(wxLog::SetActiveTarget(this)) {}
    ~Events3700() override { wxLog::SetActiveTarget(m_old); }
    int Count()
    {
        wxLog::FlushActive();
        return m_count;
    }

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        m_count += msg.StartsWith("3700|");
    }

private:
    wxLog* m_old;
    int m_count = 0;
};

} // namespace

TEST(crash, recorded_once_within_a_day)
{
    struct Case
    {
        long age;
        bool bootstrap;
        bool recorded;
        bool snapshot;
    } cases[] = {
        {25 * 3600, false, false, false},
        {23 * 3600, true, true, false},
        {23 * 3600, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        App app;
        app.AddConfigThread();
        if (c.bootstrap) {
            CAgentAppTestAccess::AgentFingerprint(app.a()) = "AA:BB";
            CAgentApp::m_SslBootstrapFingerprint = "AA:BB";
        }
        Events3700 events;
        const std::string record = app.Diag() + "/lastCrash.ini";
        const wxString conf = wxString::FromUTF8(CrashDump(app.t.path(), c.age));
        CCreateDiagnosticThread::CheckForCrashAndSaveSnapshot(conf);
        CAgentApp::m_SslBootstrapFingerprint.clear();
        EXPECT_EQ(c.recorded, PathExists(record));
        EXPECT_EQ(c.snapshot, PathExists(app.Diag() + "/config.p7"));
        EXPECT_EQ(c.snapshot ? 1 : 0, events.Count());
        if (!c.recorded)
            continue;
        struct stat dump;
        ASSERT_EQ(0, stat((app.t.path() + "/crash/unix.0").c_str(), &dump));
        EXPECT_EQ(std::to_string(dump.st_mtime), ReadRecord(record, "time")) << "the dump's time";
        EXPECT_EQ(app.t.path() + "/crash/unix.0", ReadRecord(record, "Files/0"));
        EXPECT_EQ(app.t.path() + "/crash/vmcore.0", ReadRecord(record, "Files/1"));
        // A settled record (files taken) is not recorded again at the next start.
        {
            wxFileConfig settle(wxEmptyString, wxEmptyString, wxString::FromUTF8(record), wxEmptyString,
                                wxCONFIG_USE_LOCAL_FILE);
            settle.DeleteGroup("Files");
        }
        CCreateDiagnosticThread::CheckForCrashAndSaveSnapshot(conf);
        EXPECT_EQ("", ReadRecord(record, "Files/0"));
        EXPECT_EQ(c.snapshot ? 1 : 0, events.Count());
    }
}

TEST(crash, no_dump_removes_the_record)
{
    App app;
    WriteFile(app.Diag() + "/lastCrash.ini", "time=5\n");
    CCreateDiagnosticThread::CheckForCrashAndSaveSnapshot(wxString::FromUTF8(app.t.path() + "/missing.conf"));
    EXPECT_FALSE(PathExists(app.Diag() + "/lastCrash.ini"));
}

// The crash files go into the package; the record is settled only when all
// of them went in whole.
TEST(crash, package_takes_the_recorded_files)
{
    struct Case
    {
        uint64_t limit;
        bool settled;
    } cases[] = {{1 << 20, true}, {4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        App app;
        app.AddConfigThread();
        const std::string record = app.Diag() + "/lastCrash.ini";
        CCreateDiagnosticThread::CheckForCrashAndSaveSnapshot(wxString::FromUTF8(CrashDump(app.t.path(), 3600)));
        ASSERT_TRUE(PathExists(app.Diag() + "/config.p7"));
        auto t = RunPackage(CCreateDiagnosticThread::DUMP, c.limit);
        std::vector<Entry> entries = ReadZip(app.Diag() + "/" + t->GetToken().utf8_string() + ".zip");
        std::vector<std::string> crash;
        for (const Entry& e : entries)
            if (e.name.rfind("Agent/CrashDump/", 0) == 0 || e.name.rfind("Agent/Snapshot/", 0) == 0)
                crash.push_back(e.name);
        EXPECT_EQ((std::vector<std::string>{"Agent/Snapshot/config.p7", "Agent/CrashDump/unix.0",
                                            "Agent/CrashDump/vmcore.0"}),
                  crash);
        EXPECT_EQ(c.settled, ReadRecord(record, "Files/0").empty());
        EXPECT_FALSE(ReadRecord(record, "time").empty());
        EXPECT_EQ(!c.settled, PathExists(app.Diag() + "/config.p7")) << "snapshot kept for a later package";
    }
}

TEST(crash, unclaimed_packages_removed_after_four_hours)
{
    App app;
    struct Case
    {
        const char* name;
        long age;
        bool removed;
    } cases[] = {
        {"1.zip", 5 * 3600, true},  {"2.tmp", 5 * 3600, true},  {"3.ZIP", 5 * 3600, true},
        {"4.zip", 3 * 3600, false}, {"5.txt", 5 * 3600, false}, {"lastCrash.ini", 5 * 3600, false},
    };
    for (const Case& c : cases) {
        WriteFile(app.Diag() + "/" + c.name, "x");
        SetAge(app.Diag() + "/" + c.name, c.age);
    }
    // A package still being written, held at its first entry (a pipe),
    // whose file has not changed for as long.
    const std::string held = app.a().GetIniPath().utf8_string();
    unlink(held.c_str());
    ASSERT_EQ(0, mkfifo(held.c_str(), 0600));
    auto running = std::make_unique<CCreateDiagnosticThread>(0, 0);
    ASSERT_TRUE(running->start(50, true, 0));
    for (int i = 0; i < 500 && !running->IsPackageInProgress(); i++)
        wxMilliSleep(10);
    const std::string target = running->GetTarget().utf8_string();
    SetAge(target, 5 * 3600);

    CCreateDiagnosticThread::CleanUpUnclaimedReports();
    for (const Case& c : cases)
        EXPECT_EQ(!c.removed, PathExists(app.Diag() + "/" + c.name)) << c.name;
    EXPECT_TRUE(PathExists(target)) << "the running package's file stays";
    int fd = open(held.c_str(), O_WRONLY);
    close(fd);
    running->join();
    EXPECT_TRUE(PathExists(app.Diag() + "/" + running->GetToken().utf8_string() + ".zip"));
}
