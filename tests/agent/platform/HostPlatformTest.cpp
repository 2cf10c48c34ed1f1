// The host platform's free functions and fixed answers, the group resolver
// against this host's group database (a private copy of /etc/group in a
// mount namespace for a group larger than any fixed buffer), and the
// CAgentApp providers reading the installed host-data source.
#include "HostDataSource.h"
#include "HostPlatform.h"
#include "HostRecords.h"

#include "AppHarness.h"
#include "tempdir.h"

#include "qvacore/HostMetaData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(HostPlatform, SetEnvironmentVariableChangesOnlyWhatDiffers)
{
    unsetenv("QVA_TEST_ENV");
    struct Case
    {
        const char* name;
        const char* value;
        bool result;
        const char* after; // null: not set
    } cases[] = {
        {"QVA_TEST_ENV", "", true, nullptr}, // absent and empty: nothing to do
        {"QVA_TEST_ENV", "one", true, "one"},
        {"QVA_TEST_ENV", "one", true, "one"},     // equal: unchanged
        {"QVA_TEST_ENV", "two=2", true, "two=2"}, // '=' in a value is text
        {"QVA_TEST_ENV", "", true, ""},           // empty: set to the empty text
        {"", "lost", false, ""},
        {"QVA=BAD", "x", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EXPECT_EQ(ZRAgent::SetEnvironmentVariable(c.name, c.value), c.result);
        const char* now = getenv("QVA_TEST_ENV");
        if (c.after == nullptr)
            EXPECT_EQ(now, nullptr);
        else
            EXPECT_STREQ(now, c.after);
    }
    EXPECT_EQ(getenv("QVA"), nullptr);
}

TEST(HostPlatform, PlatformStringFromTheKernelAndThePlatformFile)
{
    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    int major = 0, minor = 0, micro = 0;
    char extra[129] = "";
    sscanf(u.release, "%d.%d.%d-%128s", &major, &minor, &micro, extra);
    std::string tail = ";" + std::to_string(major) + ";" + std::to_string(minor) + ";" + std::to_string(micro) + ";" +
                       extra + ";" + u.machine;
    qva::test::TempDir dir;
    std::string file = dir.path() + "/qv_agent.platform";
    std::ofstream(file) << " \tDebian12 trailing words\n";
    EXPECT_EQ(ZRAgent::GetPlatformString(wxString::FromUTF8(file.c_str())).utf8_string(), "Debian12" + tail);
    EXPECT_EQ(ZRAgent::GetPlatformString(wxString::FromUTF8((dir.path() + "/none").c_str())).utf8_string(),
              u.sysname + tail);
}

TEST(HostPlatform, FixedAnswersOfThisPlatform)
{
    int64_t boot = 7;
    EXPECT_FALSE(ZRAgent::GetLastBootTime(boot));
    int code = 0;
    wxString text, uuid;
    int credentials = 42;
    EXPECT_TRUE(ZRAgent::GetPlatformCredentials(&credentials, code, text));
    EXPECT_EQ(code, 501);
    EXPECT_EQ(text, "Not Implemented");
    EXPECT_EQ(credentials, 42);
    EXPECT_FALSE(ZRAgent::GetBiosUuid(uuid));
    EXPECT_TRUE(CAgentApp::HostCredToString(4294967295u, text));
    EXPECT_EQ(text, "4294967295");

    agenttest::Harness h("qv_agent", {"-t"});
    ASSERT_TRUE(h.ok);
    bool (CAgentApp::*none[])(QvaCore::CHostMetaDataQueryResult&, int,
                              const wxString*) = {&CAgentApp::GetHmdRegistryValue, &CAgentApp::GetHmdRegistryKey,
                                                  &CAgentApp::GetHmdServices, &CAgentApp::GetHmdWmiData};
    for (auto provider : none) {
        QvaCore::CHostMetaDataQueryResult result;
        EXPECT_FALSE((h.app->*provider)(result, 0, nullptr));
        EXPECT_TRUE(result.GetRecords().empty());
    }
    h.app->ShowRebootNotification(1);
}

TEST(HostPlatform, ProvidersReadTheInstalledSource)
{
    qva::test::TempDir dir;
    std::string cmd = "mkdir -p " + dir.path() + "/etc " + dir.path() + "/proc/7";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(dir.path() + "/etc/passwd") << "fixture:x:5000:5000::/:/bin/sh\n";
    std::ofstream(dir.path() + "/etc/group") << "fixturegroup:x:5000:fixture\n";
    ZRAgent::CHostDataSource source =
        ZRAgent::HostDataSourceOfRoot(wxString::FromUTF8(dir.path().c_str()), [] { return int64_t(0); });
    ZRAgent::SetHostDataSource(&source);
    agenttest::Harness h("qv_agent", {"-t"});
    ASSERT_TRUE(h.ok);
    QvaCore::CHostMetaDataQueryResult users, groups, processes;
    EXPECT_TRUE(h.app->GetHmdUsers(users, 0, nullptr));
    EXPECT_TRUE(h.app->GetHmdGroups(groups, 0, nullptr));
    const wxString option = "integrityFormat";
    EXPECT_TRUE(h.app->GetHmdProcesses(processes, 1, &option));
    ZRAgent::SetHostDataSource(nullptr);
    ASSERT_EQ(users.GetRecords().size(), 1u);
    EXPECT_EQ(platformtest::Attr(users.GetRecords()[0], "groupFriendly"), "fixturegroup");
    ASSERT_EQ(groups.GetRecords().size(), 1u);
    EXPECT_TRUE(processes.GetRecords().empty()) << "a process folder without its files";
    EXPECT_EQ(processes.GetValue(), 2);

    QvaCore::CHostMetaDataQueryResult host;
    EXPECT_TRUE(h.app->GetHmdUsers(host, 0, nullptr));
    EXPECT_NE(platformtest::Find(host, "root"), nullptr) << "the host's own source is back";
}

// In a child with its own mount namespace, /etc/group is replaced by a
// fixture holding a group of 20,000 members (far beyond a 4095-byte buffer).
TEST(HostPlatform, LookupGIDResolvesLargeGroupsFromTheHostDatabase)
{
    wxString name = "kept";
    EXPECT_TRUE(CAgentApp::LookupGID("/not/used", "0", name));
    EXPECT_EQ(name, "root");
    name = "kept";
    EXPECT_TRUE(CAgentApp::LookupGID("", "3999999999", name)) << "no such group: the call still succeeded";
    EXPECT_EQ(name, "kept");

    qva::test::TempDir dir;
    std::string group = dir.path() + "/group", members;
    for (int k = 0; k < 20000; k++)
        members += (k ? ",member" : "member") + std::to_string(k);
    std::ofstream(group) << "root:x:0:\nhuge:x:4711:" << members << "\nafter:x:4712:\n";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(group.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        wxString huge, after;
        bool ok = CAgentApp::LookupGID("", "4711", huge) && huge == "huge" && CAgentApp::LookupGID("", "4712", after) &&
                  after == "after";
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
