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
#include <functional>
#include <utility>
#include <vector>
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

// Runs `check` in a child with its own mount namespace in which each
// fixture file is bound over its /etc file (nothing changes on the host):
// 0 when the check held, 1 when not, 77 when no such namespace can be made.
int InPrivateEtc(const std::vector<std::pair<std::string, const char*>>& binds, const std::function<bool()>& check)
{
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        for (const auto& b : binds)
            if (mount(b.first.c_str(), b.second, nullptr, MS_BIND, nullptr) != 0)
                _exit(77);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

// A group of 20,000 members, far beyond a 4095-byte buffer.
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
    int rc = InPrivateEtc({{group, "/etc/group"}}, [] {
        wxString huge, after;
        return CAgentApp::LookupGID("", "4711", huge) && huge == "huge" && CAgentApp::LookupGID("", "4712", after) &&
               after == "after";
    });
    if (rc == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0);
}

// A user and a group added to private copies of this host's files are
// reported by the host's own source.
TEST(HostPlatform, AUserAndAGroupAddedToAPrivateEtcAreReported)
{
    qva::test::TempDir dir;
    std::string passwd = dir.path() + "/passwd", group = dir.path() + "/group";
    std::string copy = "cp /etc/passwd " + passwd + " && cp /etc/group " + group;
    ASSERT_EQ(system(copy.c_str()), 0);
    std::ofstream(passwd, std::ios::app) << "qvaadded:x:4999:4999:Added:/home/qvaadded:/bin/sh\n";
    std::ofstream(group, std::ios::app) << "qvaaddedgroup:x:4999:qvaadded,root\n";
    int rc = InPrivateEtc({{passwd, "/etc/passwd"}, {group, "/etc/group"}}, [] {
        QvaCore::CHostMetaDataQueryResult users, groups;
        ZRAgent::CHostDataSource host = ZRAgent::HostDataSourceOfHost();
        if (!ZRAgent::ReadHostUsers(host, users) || !ZRAgent::ReadHostGroups(host, groups))
            return false;
        const QvaCore::CHostMetaData* added = platformtest::Find(users, "qvaadded");
        const QvaCore::CHostMetaData* root = platformtest::Find(users, "root");
        const QvaCore::CHostMetaData* addedGroup = platformtest::Find(groups, "qvaaddedgroup");
        return added != nullptr && platformtest::Attr(*added, "groupFriendly") == "qvaaddedgroup" && root != nullptr &&
               platformtest::Attr(*root, "groupsFriendly").find("qvaaddedgroup") != std::string::npos &&
               addedGroup != nullptr && platformtest::Attr(*addedGroup, "members") == "qvaadded,root";
    });
    if (rc == 77)
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(rc, 0);
    QvaCore::CHostMetaDataQueryResult users;
    ASSERT_TRUE(ZRAgent::ReadHostUsers(ZRAgent::HostDataSourceOfHost(), users));
    EXPECT_EQ(platformtest::Find(users, "qvaadded"), nullptr) << "the host's own files are unchanged";
}

} // namespace
