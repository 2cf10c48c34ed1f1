#include "AgentHelpers.h"
#include "AppHarness.h"
#include "CollectEnvInfoThread.h"

#include "qvacore/HostMetaData.h"
#include "qvacore/Host.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/arrstr.h>
#include <wx/fileconf.h>
#include <wx/utils.h>

#include <atomic>
#include <fstream>
#include <list>

using agenttest::Harness;
using qva::test::TempDir;

TEST(helpers, tokenize_table)
{
    struct Case {
        const char* text;
        const char* delimiters;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", " ", {}},
        {"   \t\n ", " \t\n", {}},
        {"  one   two  ", " ", {"one", "two"}},
        {"Appl\tCfg\nBeat", " \t\n", {"Appl", "Cfg", "Beat"}},
        {"a,b;;c", ",;", {"a", "b", "c"}},
        {"single", " ", {"single"}},
        {"x ", " ", {"x"}},
    };
    for (const Case& c : cases) {
        std::list<wxString> list{"kept"};
        ZRAgent::Tokenize(list, c.text, c.delimiters);
        std::vector<std::string> got;
        for (const wxString& s : list)
            got.push_back(std::string(s.utf8_str()));
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(expected, got) << c.text;
    }
    wxArrayString array;
    ZRAgent::Tokenize(array, " a b ", " ");
    ASSERT_EQ(2u, array.size());
    EXPECT_EQ("b", array[1]);
}

TEST(helpers, delete_on_destroy_streams)
{
    wxLogNull quiet;
    TempDir t;
    std::string out = t.path() + "/out.tmp";
    {
        ZRAgent::CDeleteOnDestroyFileOutputStream s(out);
        ASSERT_TRUE(s.IsOk());
        EXPECT_EQ(0, access(out.c_str(), F_OK));
    }
    EXPECT_NE(0, access(out.c_str(), F_OK)) << "an opened file is removed even when nothing was written";

    std::string in = t.path() + "/in.tmp";
    std::ofstream(in) << "data";
    {
        ZRAgent::CDeleteOnDestroyFileInputStream s(in);
        ASSERT_TRUE(s.IsOk());
        char buf[4];
        s.Read(buf, 4);
        EXPECT_EQ(4u, s.LastRead());
    }
    EXPECT_NE(0, access(in.c_str(), F_OK));

    // A stream that failed to open removes nothing, not even a file that
    // appears at its path later.
    std::string missingDir = t.path() + "/no/such/dir/f";
    std::string later = t.path() + "/later";
    {
        ZRAgent::CDeleteOnDestroyFileOutputStream s(missingDir);
        EXPECT_FALSE(s.IsOk());
        ZRAgent::CDeleteOnDestroyFileInputStream i(later);
        EXPECT_FALSE(i.IsOk());
        std::ofstream(later) << "x";
    }
    EXPECT_EQ(0, access(later.c_str(), F_OK));
}

namespace {

std::atomic<int> s_collectCalls{0};
std::atomic<bool> s_collectValue{false};

void FakeCollect(bool enable)
{
    s_collectValue = enable;
    ++s_collectCalls;
}

} // namespace

TEST(helpers, collect_env_info_reads_enable_http_log)
{
    QvaCore::SetCollectEnvInfoHandler(FakeCollect);
    struct Case {
        const char* ini;
        bool expected;
    } cases[] = {
        {"EnableHTTPLog=TRUE\n", true}, {"EnableHTTPLog=true\n", true}, {"EnableHTTPLog=yes\n", false},
        {"EnableHTTPLog=1\n", false},   {"EnableHTTPLog=false\n", false}, {"", false},
    };
    for (const Case& c : cases) {
        TempDir t;
        std::ofstream(t.path() + "/qvtest_agent.ini") << c.ini;
        Harness h(t.path() + "/qvtest_agent", {});
        ASSERT_TRUE(h.ok);
        int before = s_collectCalls;
        ZRAgent::CCollectEnvInfoThread thread;
        EXPECT_EQ("CCollectEnvInfoThread", thread.GetThreadName());
        ASSERT_TRUE(thread.start(50, true, 0));
        thread.join();
        EXPECT_EQ(before + 1, s_collectCalls.load()) << c.ini;
        EXPECT_EQ(c.expected, s_collectValue.load()) << c.ini;
    }
    QvaCore::SetCollectEnvInfoHandler(nullptr);
}

TEST(helpers, environment_variables_of_the_configuration)
{
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {
        {"TZ", true},          {"http_proxy", true}, {"QVA_OPTION_1", true}, {"LD_PRELOAD", false},
        {"ld_library_path", false}, {"PATH", false}, {"IFS", false},          {"BASH_ENV", false},
        {"", false},           {"1ABC", false},      {"A=B", false},          {"A B", false},
        {"QV_AGENT_TEST_FAULT", false}, {"QV_AGENT_PID_DIR", false}, {"QVA_FINGERPRINT_FILE", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.allowed, CAgentApp::IsAllowedEnvironmentVariable(c.name)) << c.name;

    TempDir t;
    Harness h(t.path() + "/qvtest_agent", {});
    ASSERT_TRUE(h.ok);
    wxUnsetEnv("QVA_TEST_VAR");
    QvaCore::CHostMetaData var("environmentVariable", "QVA_TEST_VAR");
    var.AddAttribute("value", {"hello"});
    EXPECT_TRUE(CAgentApp::AgentConfigHmdCB(var, h.app));
    wxString value;
    ASSERT_TRUE(wxGetEnv("QVA_TEST_VAR", &value));
    EXPECT_EQ("hello", value);
    QvaCore::CHostMetaData empty("environmentVariable", "QVA_TEST_VAR");
    EXPECT_TRUE(CAgentApp::AgentConfigHmdCB(empty, h.app));
    ASSERT_TRUE(wxGetEnv("QVA_TEST_VAR", &value));
    EXPECT_EQ("", value) << "no attribute sets the empty text";
    QvaCore::CHostMetaData other("user", "QVA_TEST_VAR");
    other.AddAttribute("value", {"ignored"});
    EXPECT_TRUE(CAgentApp::AgentConfigHmdCB(other, h.app));
    ASSERT_TRUE(wxGetEnv("QVA_TEST_VAR", &value));
    EXPECT_EQ("", value) << "other record types are passed over";
    wxString pathBefore;
    wxGetEnv("PATH", &pathBefore);
    QvaCore::CHostMetaData path("environmentVariable", "PATH");
    path.AddAttribute("value", {"/tmp/evil"});
    EXPECT_TRUE(CAgentApp::AgentConfigHmdCB(path, h.app));
    wxString pathAfter;
    wxGetEnv("PATH", &pathAfter);
    EXPECT_EQ(pathBefore, pathAfter);
    EXPECT_FALSE(CAgentApp::AgentConfigHmdCB(var, nullptr)) << "no context: nothing done";
    wxUnsetEnv("QVA_TEST_VAR");
}
