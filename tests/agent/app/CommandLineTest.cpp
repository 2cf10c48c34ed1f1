// The command line, modes and paths, through the framework's own parsing
// on a CAgentApp made with a made-up argument vector.
#include "AppHarness.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using agenttest::Harness;
using qva::test::TempDir;

namespace {

std::string S(const wxString& s)
{
    return std::string(s.utf8_str());
}

void Write(const std::string& path, const std::string& text, mode_t mode = 0600)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

} // namespace

TEST(cmdline, defaults_and_paths)
{
    TempDir t;
    std::string exe = t.path() + "/qvtest_agent";
    Harness h(exe, {});
    ASSERT_TRUE(h.ok);
    CAgentApp& a = *h.app;
    EXPECT_EQ("qvtest_agent", S(a.GetAppName()));
    EXPECT_EQ(t.path(), S(a.GetExeDir()));
    EXPECT_EQ(t.path(), S(a.GetWorkDir())) << "the working directory defaults to the executable's";
    struct Case {
        wxString value;
        std::string expected;
    } cases[] = {
        {a.GetPlatformFilePath(), t.path() + "/qvtest_agent.platform"},
        {a.GetCompilerPath(), t.path() + "/qvc"},
        {a.GetScriptLibraryPath(), t.path() + "/libLuaScript.so"},
        {a.GetConfigFilePath(), t.path() + "/qvtest_agent.config"},
        {a.GetVmotionFilePath(), t.path() + "/qvtest_agent.vmotion"},
        {a.GetQuarantineDir(), t.path() + "/quarantined"},
        {a.GetLibDir(), t.path() + "/lib"},
        {a.GetIniPath(), t.path() + "/qvtest_agent.ini"},
        {a.GetAgentDbPath(), t.path() + "/qvtest_agent.db"},
        {a.GetLogPath(), t.path() + "/qvtest_agent.log"},
        {a.GetVersionFilePath(), t.path() + "/qvtest_agent.version"},
        {a.GetAgentCredentialsPath(), t.path() + "/qvtest_agent.crt"},
        {a.GetManagerCertPath(), t.path() + "/qvtest_agent_qvm.crt"},
        {a.GetSiDbPath(), t.path() + "/si.db"},
        {a.GetLcaDbPath(), t.path() + "/lca.db"},
        {a.GetAmDbPath(), t.path() + "/am.db"},
        {a.GetUrepDbPath(), t.path() + "/urep.db"},
        {a.GetDiagDir(), t.path() + "/diag"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, S(c.value));
    EXPECT_EQ(t.path() + "/diag/qvtest_agent.core", std::string(CAgentApp::s_UserModeCrashFile));
    EXPECT_EQ(4118, a.GetListenPort());
    EXPECT_FALSE(a.IsDebugMode());
    EXPECT_FALSE(a.IsTestMode());
    EXPECT_FALSE(a.IsRescueMode());
    EXPECT_TRUE(a.GetRescueAction().empty());
    struct stat st;
    ASSERT_EQ(0, stat((t.path() + "/diag").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777) << "directories are created owner-only and usable";
    EXPECT_EQ(a.GetIniConfig(), wxConfigBase::Get(false)) << "the ini file is the current configuration";
}

TEST(cmdline, options_table)
{
    TempDir t;
    std::string exe = t.path() + "/bin/qvtest_agent";
    mkdir((t.path() + "/bin").c_str(), 0755);
    Write(t.path() + "/bin/qvc.noexec", "x", 0644);
    Write(t.path() + "/qvc.exec", "#!/bin/sh\n", 0755);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool ok;
        int port;
        const char* action;
        const char* argument;
        const char* compiler; // relative to the temp dir, or null
    } cases[] = {
        {"port low 16 bits", {"-p", "70000"}, true, 4464, "", "", nullptr},
        {"port", {"--port=4200"}, true, 4200, "", "", nullptr},
        {"harden 2", {"-H", "2"}, false, 0, "", "", nullptr},
        {"harden -1", {"-H", "-1"}, false, 0, "", "", nullptr},
        {"harden 0", {"-H", "0"}, true, 4118, "harden", "0", nullptr},
        {"harden 1", {"-H", "1"}, true, 4118, "harden", "1", nullptr},
        {"restore wins", {"-H", "1", "-R", "x"}, true, 4118, "restore", "x", nullptr},
        {"compiler not executable", {"-c", t.path() + "/bin/qvc.noexec"}, true, 4118, "", "", "/bin/qvc"},
        {"compiler missing", {"-c", t.path() + "/nothing"}, true, 4118, "", "", "/bin/qvc"},
        {"compiler", {"-c", t.path() + "/qvc.exec"}, true, 4118, "", "", "/qvc.exec"},
        {"unknown option", {"-z"}, false, 0, "", "", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-w");
        args.push_back(t.path() + "/work");
        Harness h(exe, args);
        ASSERT_TRUE(h.started) << c.name;
        EXPECT_EQ(c.ok, h.ok) << c.name;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.port, h.app->GetListenPort()) << c.name;
        EXPECT_EQ(c.action, S(h.app->GetRescueAction())) << c.name;
        EXPECT_EQ(c.argument, S(h.app->GetRescueArgument())) << c.name;
        if (c.compiler != nullptr) {
            EXPECT_EQ(t.path() + c.compiler, S(h.app->GetCompilerPath())) << c.name;
        }
    }
}

TEST(cmdline, switches_and_rescue_password)
{
    TempDir t;
    Harness h(t.path() + "/qvtest_agent", {"-d", "-t", "-r", "-P", "secret", "-w", t.path() + "/w/./x/../y"});
    ASSERT_TRUE(h.ok);
    EXPECT_TRUE(h.app->IsDebugMode());
    EXPECT_TRUE(h.app->IsTestMode());
    EXPECT_TRUE(h.app->IsRescueMode());
    EXPECT_EQ("secret", S(h.app->GetRescuePassword()));
    EXPECT_EQ(t.path() + "/w/y", S(h.app->GetWorkDir())) << "the working directory is normalised";
    struct stat st;
    ASSERT_EQ(0, stat((t.path() + "/w/y").c_str(), &st)) << "and created with its parents";
    EXPECT_EQ(0700u, st.st_mode & 07777);
}

TEST(cmdline, ini_listen_port)
{
    struct Case {
        const char* ini;
        int port;
        bool warning;
    } cases[] = {
        {"ListenPort=70000\n", 4118, true},
        {"ListenPort=0\n", 4118, true},
        {"ListenPort=4300\n", 4300, false},
        {"ListenPort=65535\n", 65535, false},
        {"", 4118, false},
    };
    for (const Case& c : cases) {
        TempDir t;
        Write(t.path() + "/qvtest_agent.ini", c.ini, 0644);
        Harness h(t.path() + "/qvtest_agent", {});
        ASSERT_TRUE(h.ok) << c.ini;
        EXPECT_EQ(c.port, h.app->GetListenPort()) << c.ini;
        bool warned = false;
        for (const std::string& m : h.messages)
            warned = warned || m == "ListenPort value out of range (1-65535).  Reverting to default value of 4118";
        EXPECT_EQ(c.warning, warned) << c.ini;
        struct stat st;
        ASSERT_EQ(0, stat((t.path() + "/qvtest_agent.ini").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777) << "an existing ini file is secured";
    }
    // The option wins over the ini value.
    TempDir t;
    Write(t.path() + "/qvtest_agent.ini", "ListenPort=4300\n");
    Harness h(t.path() + "/qvtest_agent", {"-p", "4400"});
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(4400, h.app->GetListenPort());
}

TEST(cmdline, library_directory_is_filled_from_the_executable_directory)
{
    TempDir t;
    mkdir((t.path() + "/bin").c_str(), 0755);
    mkdir((t.path() + "/bin/lib").c_str(), 0755);
    Write(t.path() + "/bin/lib/libudl.so", "lib", 0644);
    {
        Harness h(t.path() + "/bin/qvtest_agent", {"-w", t.path() + "/work"});
        ASSERT_TRUE(h.ok);
        EXPECT_EQ(t.path() + "/work/lib", S(h.app->GetLibDir()));
    }
    EXPECT_EQ(0, access((t.path() + "/work/lib/libudl.so").c_str(), R_OK));
    Harness h(t.path() + "/bin/qvtest_agent", {"-w", t.path() + "/work", "-l", t.path() + "/mylib"});
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(t.path() + "/mylib", S(h.app->GetLibDir()));
}
