// The process provider: Solaris psinfo records built from the documented
// layout under a fixture /proc, the options, and a process of this host
// that the test starts.
#include "HostDataSource.h"
#include "HostProcessInfo.h"
#include "HostRecords.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platformtest::Attr;
using platformtest::Find;
using platformtest::Names;

namespace {

std::string Psinfo(uint32_t pid, uint32_t ppid, uint32_t nlwp, uint32_t euid, uint32_t egid, const std::string& fname,
                   const std::string& psargs)
{
    std::string record(ZRAgent::kPsinfoSize, '\0');
    auto put = [&record](size_t offset, uint32_t v) { memcpy(&record[offset], &v, sizeof v); };
    put(ZRAgent::kPsinfoNlwp, nlwp);
    put(ZRAgent::kPsinfoPid, pid);
    put(ZRAgent::kPsinfoPpid, ppid);
    put(ZRAgent::kPsinfoEuid, euid);
    put(ZRAgent::kPsinfoEgid, egid);
    memcpy(&record[ZRAgent::kPsinfoFname], fname.data(), std::min(fname.size(), ZRAgent::kPsFnameSize));
    memcpy(&record[ZRAgent::kPsinfoPsargs], psargs.data(), std::min(psargs.size(), ZRAgent::kPsArgsSize));
    return record;
}

class HostProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = dir.path();
        mkdir((root + "/etc").c_str(), 0755);
        mkdir((root + "/proc").c_str(), 0755);
        std::ofstream(root + "/etc/passwd") << "root:x:0:0::/:/bin/sh\ndaemon:x:1:1::/:/bin/sh\n";
        std::ofstream(root + "/etc/group") << "root:x:0:\nother:x:1:\n";
        Process("1", Psinfo(1, 0, 1, 0, 0, "init", "/sbin/init"));
        Process("212", Psinfo(212, 1, 17, 1, 1, "sixteen-chars-xx", std::string(80, 'a')));
        Process("300", Psinfo(300, 1, 2, 4242, 4242, "orphan", "orphan -x"));
        Process("400", Psinfo(400, 1, 1, 0, 0, "short", "short").substr(0, 415));
        Process("self", Psinfo(500, 1, 1, 0, 0, "named", "named"));
    }
    void Process(const std::string& name, const std::string& psinfo)
    {
        mkdir((root + "/proc/" + name).c_str(), 0755);
        std::ofstream(root + "/proc/" + name + "/psinfo", std::ios::binary) << psinfo;
    }
    QvaCore::CHostMetaDataQueryResult Read(bool detailed, bool integrityFormat)
    {
        QvaCore::CHostMetaDataQueryResult result;
        ZRAgent::CHostDataSource source =
            ZRAgent::HostDataSourceOfRoot(wxString::FromUTF8(root.c_str()), [] { return int64_t(0); });
        EXPECT_TRUE(ZRAgent::ReadProcesses(source, detailed, integrityFormat, result));
        EXPECT_EQ(result.GetValue(), 2);
        return result;
    }
    qva::test::TempDir dir;
    std::string root;
};

TEST_F(HostProcesses, IntegrityFormatKeysByNameAndPidWithTheIds)
{
    QvaCore::CHostMetaDataQueryResult result = Read(false, true);
    ASSERT_EQ(result.GetRecords().size(), 3u) << "a short record and a folder that is no number are skipped";
    const QvaCore::CHostMetaData* daemon = Find(result, "sixteen-chars-xx/212");
    ASSERT_NE(daemon, nullptr) << "a full 16-byte name has no terminator";
    EXPECT_EQ(daemon->GetType(), "runningProcess");
    EXPECT_EQ(Names(*daemon), (std::vector<std::string>{"pid", "userId", "user", "threads", "process", "parent",
                                                        "groupId", "group", "commandLine"}));
    EXPECT_EQ(Attr(*daemon, "user"), "daemon");
    EXPECT_EQ(Attr(*daemon, "threads"), "17");
    EXPECT_EQ(Attr(*daemon, "parent"), "1");
    EXPECT_EQ(Attr(*daemon, "group"), "other");
    EXPECT_EQ(Attr(*daemon, "commandLine"), std::string(80, 'a'));
    const QvaCore::CHostMetaData* orphan = Find(result, "orphan/300");
    ASSERT_NE(orphan, nullptr);
    EXPECT_EQ(Names(*orphan), (std::vector<std::string>{"pid", "threads", "process", "parent", "commandLine"}))
        << "ids that do not resolve are left out";
}

TEST_F(HostProcesses, OptionsDecideTheKeyAndTheIdAttributes)
{
    struct Case
    {
        bool detailed, integrityFormat;
        const char* key;
        bool ids;
    } cases[] = {
        {false, false, "1", false},
        {true, false, "1", true},
        {false, true, "init/1", true},
        {true, true, "init/1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string(c.ids ? " with ids" : ""));
        QvaCore::CHostMetaDataQueryResult result = Read(c.detailed, c.integrityFormat);
        const QvaCore::CHostMetaData* init = Find(result, c.key);
        ASSERT_NE(init, nullptr);
        EXPECT_EQ(Attr(*init, "pid") != "<absent>", c.ids);
        EXPECT_EQ(Attr(*init, "groupId") != "<absent>", c.ids);
        EXPECT_EQ(Attr(*init, "userId"), "0") << "the user is there either way";
    }
    QvaCore::CHostMetaDataQueryResult none;
    ZRAgent::CHostDataSource missing = ZRAgent::HostDataSourceOfRoot("/nonexistent", nullptr);
    EXPECT_FALSE(ZRAgent::ReadProcesses(missing, false, true, none));
}

// A process of this host, read through the Linux /proc files.
TEST(HostProcessesOfThisHost, AStartedProcessIsListedWithItsParentAndArguments)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string key = "sleep/" + std::to_string(child);
    const QvaCore::CHostMetaData* found = nullptr;
    QvaCore::CHostMetaDataQueryResult result;
    // The kernel gives the new name during exec a moment before the new
    // program's arguments are in place; until then the command line reads
    // empty. Wait for both.
    for (int attempt = 0; attempt < 100; attempt++) {
        result = QvaCore::CHostMetaDataQueryResult();
        ASSERT_TRUE(ZRAgent::ReadProcesses(ZRAgent::HostDataSourceOfHost(), false, true, result));
        found = Find(result, key);
        if (found != nullptr && Attr(*found, "commandLine") != "")
            break;
        usleep(20000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(Attr(*found, "parent"), std::to_string(getpid()));
    EXPECT_EQ(Attr(*found, "commandLine"), "sleep 30");
    EXPECT_EQ(Attr(*found, "threads"), "1");
    EXPECT_EQ(Attr(*found, "userId"), std::to_string(geteuid()));
    EXPECT_NE(Attr(*found, "user"), "<absent>");
    EXPECT_EQ(Attr(*found, "groupId"), std::to_string(getegid()));
    EXPECT_NE(Find(result, "sleep/" + std::to_string(child)), nullptr);
}

} // namespace
