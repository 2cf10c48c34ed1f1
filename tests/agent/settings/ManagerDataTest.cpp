// The pure rules: manager version, CommSize, the clock check, the ini write.
#include "ManagerData.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/sstream.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ZRAgent;

TEST(ManagerData, version)
{
    struct Row {
        const char* text;
        int32_t before[3];
        int32_t after[3];
    } const rows[] = {
        {"QVM 9.0 Manager (9.0.5)", {0, 0, 0}, {9, 0, 5}},
        {"QVM (9.0)", {1, 2, 3}, {0, 0, 0}},
        {"Manager (9.0.5)", {1, 2, 3}, {0, 0, 0}},
        {"", {1, 2, 3}, {0, 0, 0}},
        {"QVM build (10.20.3000) (1.1.1)", {0, 0, 0}, {10, 20, 3000}},
        {"QVM (99999999999.1.2)", {1, 2, 3}, {0, 0, 0}},
        {"QVM (1.99999999999.2)", {7, 8, 9}, {1, 8, 9}},
        {"QVM (4.5.99999999999)", {7, 8, 9}, {4, 5, 9}},
    };
    for (const Row& r : rows) {
        int32_t v[3] = {r.before[0], r.before[1], r.before[2]};
        ApplyManagerVersion(wxString(r.text), v);
        EXPECT_EQ(v[0], r.after[0]) << r.text;
        EXPECT_EQ(v[1], r.after[1]) << r.text;
        EXPECT_EQ(v[2], r.after[2]) << r.text;
    }
}

TEST(ManagerData, versionAtLeast)
{
    const int32_t none[3] = {0, 0, 0};
    const int32_t v905[3] = {9, 0, 5};
    EXPECT_FALSE(VersionAtLeast(none, 4, 0, 191));
    EXPECT_TRUE(VersionAtLeast(none, 0, 0, 0));
    struct Row {
        int32_t a, b, c;
        bool expect;
    } const rows[] = {{9, 0, 5, true}, {9, 0, 6, false}, {8, 99, 99, true}, {9, 1, 0, false}, {4, 0, 191, true},
                      {10, 0, 0, false}};
    for (const Row& r : rows)
        EXPECT_EQ(VersionAtLeast(v905, r.a, r.b, r.c), r.expect) << r.a << "." << r.b << "." << r.c;
}

TEST(ManagerData, commSize)
{
    struct Row {
        const char* text;
        uint32_t expect;
    } const rows[] = {
        {"512", 1048576},     {"1024", 1048576},       {"4096", 4194304},      {"4194304", 1048576},
        {"2097151", 2147482624u}, {"2097152", 1048576}, {"-4096", 1048576},     {"abc", 1048576},
        {"", 1048576},        {"8388608", 1048576},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CommSizeLimit(wxString(r.text), 1048576), r.expect) << r.text;
}

TEST(ManagerData, clockCheck)
{
    struct Row {
        const char* what;
        uint32_t tick;
        int64_t wall;
        bool config, force, activated;
        int64_t maxShift;
        bool report;
        bool moved;
    } const rows[] = {
        {"on time", 1000 + 5000, 105, true, false, true, 0, false, false},
        {"on time after a minute", 1000 + 60000, 160, true, false, true, 0, false, true},
        {"1 s step unforced", 1000 + 5000, 106, true, false, true, 0, false, false},
        {"1 s step forced", 1000 + 5000, 106, true, true, false, 0, false, true},
        {"2 s step not activated", 1000 + 5000, 107, true, false, false, 0, false, true},
        {"large step activated", 1000 + 5000, 205, true, false, true, 30, true, true},
        {"large step within the limit", 1000 + 5000, 125, true, false, true, 30, false, true},
        {"backwards", 1000 + 5000, 50, true, false, true, 30, true, true},
        {"no configuration thread", 1000 + 5000, 205, false, false, true, 0, false, false},
        {"wall clock 0", 1000 + 5000, 0, true, true, true, 0, false, false},
        {"wall clock -1", 1000 + 5000, -1, true, true, true, 0, false, false},
    };
    for (const Row& r : rows) {
        SClockBaseline b{1000, 100};
        SClockVerdict v = CheckClock(b, r.wall, r.tick, r.config, r.force, r.activated, r.maxShift);
        EXPECT_EQ(v.report, r.report) << r.what;
        EXPECT_EQ(b.tick != 1000, r.moved) << r.what;
        if (r.moved) {
            EXPECT_EQ(b.time, r.wall) << r.what;
        }
        if (r.report) {
            EXPECT_EQ(v.expected, 105u) << r.what;
            EXPECT_EQ(v.wall, r.wall) << r.what;
        }
    }
    // The tick wraps between baseline and now: 8096 ms elapsed.
    SClockBaseline wrapped{0xFFFFF000u, 100};
    EXPECT_FALSE(CheckClock(wrapped, 108, 4000, true, false, true, 0).report);
    EXPECT_EQ(wrapped.tick, 0xFFFFF000u);
    SClockVerdict jump = CheckClock(wrapped, 300, 4000, true, false, true, 10);
    EXPECT_TRUE(jump.report);
    EXPECT_EQ(jump.expected, 108u);
}

TEST(ManagerData, iniIsWrittenThroughATmpSibling)
{
    qva::test::TempDir tmp("qva-ini-");
    const wxString dir = wxString::FromUTF8(tmp.path().c_str());
    const wxString path = dir + wxT("/qv_agent.ini");
    {
        wxFileConfig ini(wxT("qv_agent"), wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        ini.Write(wxT("LastMgrVersion"), wxT("QVM (1.2.3)"));
        ini.Write(wxT("RelayServer/Enabled"), 1L);
        ASSERT_TRUE(WriteIniFile(ini, path));
        EXPECT_FALSE(wxFileExists(path + wxT(".tmp")));
        EXPECT_FALSE(WriteIniFile(ini, wxT("/nonexistent-qva/x.ini")));
    }
    {
        // Owner-only from creation, whatever the umask, and a stale .tmp left
        // world-readable is reset too.
        wxFileConfig ini(wxT("qv_agent"), wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
        const mode_t old = umask(0);
        const std::string tmpName = tmp.file("qv_agent.ini.tmp");
        for (bool stale : {false, true}) {
            if (stale) {
                int fd = ::open(tmpName.c_str(), O_WRONLY | O_CREAT, 0644);
                ASSERT_GE(fd, 0);
                ::close(fd);
            }
            EXPECT_TRUE(WriteIniFile(ini, path));
            struct stat st{};
            ASSERT_EQ(0, ::stat(tmp.file("qv_agent.ini").c_str(), &st));
            EXPECT_EQ(0600u, st.st_mode & 0777u) << "stale=" << stale;
        }
        umask(old);
    }
    wxFileConfig back(wxT("qv_agent"), wxEmptyString, path, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(back.Read(wxT("LastMgrVersion"), wxString()), wxT("QVM (1.2.3)"));
    EXPECT_EQ(back.Read(wxT("RelayServer/Enabled"), 0L), 1L);
}
