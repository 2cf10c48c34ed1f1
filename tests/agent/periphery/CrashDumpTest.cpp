// The newest saved crash dump of a Solaris-format fixture: the dump
// configuration, the pair unix.N / vmcore.N, the choice by modification
// time, and the answers that leave the caller's values alone.
#include "CrashDump.h"

#include "LogCapture.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/dir.h>
#include <wx/init.h>

#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <utime.h>

using namespace ZRAgent;
using qva::test::TempDir;

namespace {

struct Fixture
{
    wxInitializer framework; // the file configuration asks the application's traits
    TempDir dir;
    std::string config = dir.file("dumpadm.conf");
    std::string saves = dir.file("crash");

    Fixture() { mkdir(saves.c_str(), 0755); }
    void Config(const std::string& text) { std::ofstream(config) << text; }
    void Enabled() { Config("DUMPADM_DEVICE=/dev/dsk/c0t0d0s1\nDUMPADM_SAVDIR=" + saves + "\nDUMPADM_ENABLE=yes\n"); }
    void File(const std::string& name, time_t mtime)
    {
        std::string path = saves + "/" + name;
        std::ofstream(path) << "dump";
        struct utimbuf t = {mtime, mtime};
        utime(path.c_str(), &t);
    }
    bool Find(wxDateTime& time, wxArrayString& files) { return FindNewestCrashDump(config, time, files); }
};

} // namespace

TEST(periphery_crashdump, the_newest_complete_pair_or_a_quiet_false)
{
    struct Case
    {
        const char* what;
        std::function<void(Fixture&)> make;
        const char* newest; // extension, or null for false
        const char* warning;
    } cases[] = {
        {"newest pair",
         [](Fixture& f) {
             f.Enabled();
             f.File("unix.0", 1000), f.File("vmcore.0", 1000), f.File("unix.1", 2000), f.File("vmcore.1", 2000);
         },
         "1", nullptr},
        {"YES in capitals",
         [](Fixture& f) {
             f.Config("DUMPADM_ENABLE=YES\nDUMPADM_SAVDIR=" + f.saves + "\n");
             f.File("unix.3", 1000), f.File("vmcore.3", 1000);
         },
         "3", nullptr},
        {"disabled",
         [](Fixture& f) {
             f.Config("DUMPADM_ENABLE=no\nDUMPADM_SAVDIR=" + f.saves + "\n");
             f.File("unix.0", 1000), f.File("vmcore.0", 1000);
         },
         nullptr, nullptr},
        {"no configuration file (this platform)", [](Fixture&) {}, nullptr, nullptr},
        {"no enable key", [](Fixture& f) { f.Config("DUMPADM_SAVDIR=" + f.saves + "\n"); }, nullptr, nullptr},
        {"no save directory key", [](Fixture& f) { f.Config("DUMPADM_ENABLE=yes\n"); }, nullptr, nullptr},
        {"save directory missing",
         [](Fixture& f) { f.Config("DUMPADM_ENABLE=yes\nDUMPADM_SAVDIR=" + f.saves + "/gone\n"); }, nullptr, nullptr},
        {"no dumps", [](Fixture& f) { f.Enabled(), f.File("vmcore.0", 1000); }, nullptr, nullptr},
        {"newest without its vmcore: no fall-back",
         [](Fixture& f) {
             f.Enabled();
             f.File("unix.0", 1000), f.File("vmcore.0", 1000), f.File("unix.1", 2000);
         },
         nullptr, "Invalid crash dump - both "},
        {"a directory named unix.5 is no candidate",
         [](Fixture& f) {
             f.Enabled();
             f.File("unix.2", 1000), f.File("vmcore.2", 1000);
             mkdir((f.saves + "/unix.5").c_str(), 0755);
             f.File("vmcore.5", 5000);
         },
         "2", nullptr},
        {"all times 0",
         [](Fixture& f) {
             f.Enabled();
             f.File("unix.0", 0), f.File("vmcore.0", 0);
         },
         nullptr, "Unable to determine which crash file is the most recent."},
    };
    for (const Case& c : cases) {
        Fixture f;
        c.make(f);
        LogCapture log;
        wxDateTime time(static_cast<time_t>(42));
        wxArrayString files;
        files.Add("kept");
        bool found = f.Find(time, files);
        ASSERT_EQ(c.newest != nullptr, found) << c.what;
        if (found) {
            ASSERT_EQ(3u, files.size()) << c.what;
            EXPECT_EQ(f.saves + "/unix." + c.newest, files[1].ToStdString()) << c.what;
            EXPECT_EQ(f.saves + "/vmcore." + c.newest, files[2].ToStdString()) << c.what;
            struct stat st;
            stat(files[1].ToStdString().c_str(), &st);
            EXPECT_EQ(st.st_mtime, time.GetTicks()) << c.what;
        } else {
            EXPECT_EQ(1u, files.size()) << c.what;
            EXPECT_EQ(42, time.GetTicks()) << c.what;
        }
        if (c.warning != nullptr)
            EXPECT_EQ(1u, log.Count(c.warning)) << c.what;
        else
            EXPECT_EQ(0u, log.Lines().size()) << c.what << ": " << (log.lines.empty() ? "" : log.lines[0]);
    }
}

TEST(periphery_crashdump, the_warning_names_the_newest_pair_and_equal_times_keep_the_first_listed)
{
    Fixture f;
    f.Enabled();
    f.File("unix.0", 1000), f.File("vmcore.0", 1000), f.File("unix.1", 2000);
    LogCapture log;
    wxDateTime time;
    wxArrayString files;
    EXPECT_FALSE(f.Find(time, files));
    EXPECT_EQ("Invalid crash dump - both " + f.saves + "/unix.1 and " + f.saves +
                  "/vmcore.1 must exist and be readable.",
              log.First("Invalid"));

    Fixture same;
    same.Enabled();
    same.File("unix.7", 3000), same.File("vmcore.7", 3000), same.File("unix.8", 3000), same.File("vmcore.8", 3000);
    wxString first;
    wxDir(same.saves).GetFirst(&first, "unix.*", wxDIR_FILES);
    ASSERT_TRUE(same.Find(time, files));
    EXPECT_EQ(same.saves + "/" + first.ToStdString(), files[0].ToStdString());
}
