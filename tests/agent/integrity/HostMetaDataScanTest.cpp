// The host-metadata scanners on a fresh si.db: baselines of users,
// processes, ports and packages from fixture host data (and a loopback
// listener of this test), the features answered from the records, the
// companion values, and a host query that fails.
#include "IntegrityFixture.h"

#include "HostDataSource.h"
#include "HostMetaDataScanners.h"
#include "HostProcessInfo.h"

#include "qvacore/Time.h"

#include <wx/base64.h>
#include <wx/utils.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <tuple>

using namespace integritytest;

namespace {

typedef std::tuple<std::string, std::string, std::string, std::string> AttributeRow; // key, name, value, friendly

class HostMetaDataScan : public IntegrityTest
{
protected:
    void SetUp() override
    {
        IntegrityTest::SetUp();
        StubScanner::Unregister(); // the agent's own user scanner
        root = tmp->path() + "/host";
        std::string cmd = "mkdir -p " + root + "/etc " + root + "/proc " + root + "/var/lib/dpkg";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(root + "/etc/passwd") << "root:x:0:0:Super User:/root:/bin/sh\n"
                                               "alice:x:1001:50::/home/alice:/bin/bash\n"
                                               "Alice:x:1002:50::/home/Alice:/bin/sh\n";
        std::ofstream(root + "/etc/group") << "root:x:0:\nother:x:1:\nstaff:x:50:alice\n";
        source = ZRAgent::HostDataSourceOfRoot(wxString::FromUTF8(root.c_str()), [] { return int64_t(0); });
        ZRAgent::SetHostDataSource(&source);
        Db().ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId, name, severity) VALUES (4, 'host', 2);");
    }
    void TearDown() override
    {
        ZRAgent::SetHostDataSource(nullptr);
        IntegrityTest::TearDown();
    }
    // A scan of `kind` (a full baseline by default) of one type with one
    // subscan at step 0.
    void NewScan(const char* type, int kind = 0)
    {
        // The scan's start id is above every row, as the controller's
        // marker row gives it.
        Db().ExecuteUpdate("INSERT INTO Entitys (entityType) VALUES ('-ScanStart-');");
        const int64_t start = Db().GetLastRowId().GetValue();
        Db().ExecuteUpdate("DELETE FROM Entitys WHERE entityType = '-ScanStart-';");
        ZRRpc::CSqlScan scan;
        scan.SetAttributeInt("startTime", QvaCore::TimeNowMillis());
        scan.SetAttributeInt("startingHighestExistingEntityId", start);
        scan.SetAttributeInt("incrementalScan", kind);
        ZRAgent::SqlInsert(Db(), scan);
        subscan.reset(new ZRRpc::CSqlSubscan);
        subscan->SetAttributeInt("scanId", scan.GetScanId());
        subscan->SetAttribute("entityType", type);
        subscan->SetScanStep(0);
        ZRAgent::SqlInsert(Db(), *subscan);
    }
    // Runs the type's scanner to its end; true when it finished.
    bool RunScanner(const char* type, int kind = 0)
    {
        NewScan(type, kind);
        return RunScannerAgain();
    }
    // The events as "change key name:old>new ...", the names and values
    // those of the update's description lines ("name:old_new", each value
    // in base64).
    std::multiset<std::string> Events()
    {
        static const char* const changes[] = {"?", "created", "updated", "deleted", "renamed"};
        std::multiset<std::string> out;
        wxSQLite3ResultSet r = Db().ExecuteQuery("SELECT change, key, ifnull(description, '') FROM IntegrityEvents "
                                                 "WHERE change BETWEEN 1 AND 4;");
        while (r.NextRow()) {
            std::string event = std::string(changes[r.GetInt(0)]) + " " + r.GetAsString(1).utf8_string();
            const std::string description = r.GetAsString(2).utf8_string();
            for (size_t at = 0; at < description.size();) {
                const size_t end = description.find_first_of("\n;", at);
                const std::string line = description.substr(at, end == std::string::npos ? end : end - at);
                if (!line.empty())
                    event += " " + DescriptionLine(line);
                at = end == std::string::npos ? description.size() : end + 1;
            }
            out.insert(event);
        }
        return out;
    }
    // "name:old_new" with base64 values as "name:old>new".
    static std::string DescriptionLine(const std::string& line)
    {
        const size_t colon = line.find(':'), bar = line.find('_', colon);
        if (colon == std::string::npos || bar == std::string::npos)
            return line + "(malformed)";
        auto decoded = [](const std::string& text) {
            const wxMemoryBuffer bytes = wxBase64Decode(text.data(), text.size());
            return std::string(static_cast<const char*>(bytes.GetData()), bytes.GetDataLen());
        };
        return line.substr(0, colon + 1) + decoded(line.substr(colon + 1, bar - colon - 1)) + ">" +
               decoded(line.substr(bar + 1));
    }
    // Runs a scanner on the current Subscans row as it is stored.
    bool RunScannerAgain()
    {
        ZRRpc::CSqlSubscan* row = new ZRRpc::CSqlSubscan;
        row->SetKey(subscan->GetSubscanId());
        EXPECT_TRUE(ZRAgent::SqlLoad(Db(), *row));
        const wxString type = row->GetEntityType();
        std::unique_ptr<ZRAgent::CIntegrityScanThread> t(
            ZRAgent::CIntegrityScanThread::CreateIntegrityScanThread(nullptr, row));
        EXPECT_TRUE(t) << type.utf8_string();
        if (!t)
            return false;
        EXPECT_EQ(t->GetThreadName(), wxString("C") + type + "IntegrityScanThread");
        EXPECT_TRUE(t->start(40));
        while (t->isRunning())
            wxMilliSleep(5);
        return t->IsFinished();
    }
    // Include features of one element of a set.
    void Include(int64_t element, int64_t set, const char* type,
                 const std::vector<std::tuple<const char*, const char*, int>>& features)
    {
        Db().ExecuteUpdate(wxString::Format("INSERT INTO IncludeExcludes (includeExcludeId, entityType, entitySetId, "
                                            "exclude) VALUES (%lld, '%s', %lld, 0);",
                                            (long long)element, type, (long long)set));
        for (const auto& f : features)
            Db().ExecuteUpdate(wxString::Format("INSERT INTO Features (includeExcludeId, name, value, caseSensitive) "
                                                "VALUES (%lld, '%s', '%s', %d);",
                                                (long long)element, std::get<0>(f), std::get<1>(f), std::get<2>(f)));
    }
    std::set<std::string> Keys(int64_t set)
    {
        std::set<std::string> keys;
        wxSQLite3ResultSet r =
            Db().ExecuteQuery(wxString::Format("SELECT key FROM Entitys WHERE entitySetId = %lld;", (long long)set));
        while (r.NextRow())
            keys.insert(r.GetAsString(0).utf8_string());
        return keys;
    }
    std::set<AttributeRow> Attributes()
    {
        std::set<AttributeRow> rows;
        wxSQLite3ResultSet r = Db().ExecuteQuery("SELECT e.key, a.name, a.value, ifnull(a.friendlyValue, '<null>') "
                                                 "FROM Attributes a JOIN Entitys e USING (entityId);");
        while (r.NextRow())
            rows.insert(AttributeRow(r.GetAsString(0).utf8_string(), r.GetAsString(1).utf8_string(),
                                     r.GetAsString(2).utf8_string(), r.GetAsString(3).utf8_string()));
        return rows;
    }
    void Psinfo(uint32_t pid, uint32_t euid, uint32_t egid, const char* name, const char* args)
    {
        std::string record(ZRAgent::kPsinfoSize, '\0');
        const uint32_t words[][2] = {{ZRAgent::kPsinfoNlwp, 1},
                                     {ZRAgent::kPsinfoPid, pid},
                                     {ZRAgent::kPsinfoPpid, 1},
                                     {ZRAgent::kPsinfoEuid, euid},
                                     {ZRAgent::kPsinfoEgid, egid}};
        for (const auto& w : words)
            memcpy(&record[w[0]], &w[1], 4);
        strncpy(&record[ZRAgent::kPsinfoFname], name, ZRAgent::kPsFnameSize);
        strncpy(&record[ZRAgent::kPsinfoPsargs], args, ZRAgent::kPsArgsSize);
        std::string dir = root + "/proc/" + std::to_string(pid);
        mkdir(dir.c_str(), 0755);
        std::ofstream(dir + "/psinfo", std::ios::binary) << record;
    }
    std::string root;
    ZRAgent::CHostDataSource source;
    std::unique_ptr<ZRRpc::CSqlSubscan> subscan;
};

TEST_F(HostMetaDataScan, UserBaselineWritesMonitoredAttributesWithTheirCompanions)
{
    Db().ExecuteUpdate("INSERT INTO UserSets (entitySetId, integrityRuleId, monitorUser, monitorGroup, "
                       "monitorLogonShell, monitorDescription, monitorProfilePath) VALUES (1, 4, 1, 1, 1, 1, 1);");
    ASSERT_TRUE(RunScanner("User")) << Joined(log->Messages());
    EXPECT_EQ(Keys(1), (std::set<std::string>{"root", "alice", "Alice"})) << "keys differing in case are two";
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT keyCanonical) FROM Entitys;"), 3);
    std::set<AttributeRow> expected = {
        {"root", "user", "0", "root"},
        {"root", "group", "0", "root"},
        {"root", "logonShell", "/bin/sh", "<null>"},
        {"alice", "user", "1001", "alice"},
        {"alice", "group", "50", "staff"},
        {"alice", "logonShell", "/bin/bash", "<null>"},
        {"Alice", "user", "1002", "Alice"},
        {"Alice", "group", "50", "staff"},
        {"Alice", "logonShell", "/bin/sh", "<null>"},
    };
    // "group" finds "groupFriendly" although the record lists it after the
    // greater name "group"; description and profilePath have no source.
    EXPECT_EQ(Attributes(), expected);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE length(attributeHash) = 20;"), 3);
}

TEST_F(HostMetaDataScan, RealtimeProcessRecordsAreAppliedFromTheHostData)
{
    Psinfo(10, 0, 0, "sshd", "/usr/sbin/sshd -D");
    Db().ExecuteUpdate("INSERT INTO ProcessSets (entitySetId, integrityRuleId, onChange, monitorUser, "
                       "monitorCommandLine) VALUES (1, 4, 1, 1, 1);");
    ASSERT_TRUE(RunScanner("Process")) << Joined(log->Messages());
    // sshd ended and cron started; the records as the on-change thread
    // writes them.
    ASSERT_EQ(system(("rm -r " + root + "/proc/10").c_str()), 0);
    Psinfo(30, 1001, 50, "cron", "cron -f");
    for (const auto& r : {std::make_tuple("sshd/10", 3, 1000), std::make_tuple("cron/30", 1, 2000)}) {
        Db().ExecuteUpdate(wxString::Format("INSERT INTO RealtimeChanges (entityType, keyCanonical, entitySetIds) "
                                            "VALUES ('Process', '%s', '(1)');",
                                            std::get<0>(r)));
        Db().ExecuteUpdate(wxString::Format("INSERT INTO ChangeDetails (realtimeChangeId, change, whenChangedFirst, "
                                            "whenChangedLast) VALUES (last_insert_rowid(), %d, %d, %d);",
                                            std::get<1>(r), std::get<2>(r), std::get<2>(r)));
    }
    NewScan("Process");
    Db().ExecuteUpdate(wxString::Format("UPDATE Scans SET incrementalScan = 2, startingHighestExistingEntityId = "
                                        "(SELECT MAX(entityId) FROM Entitys) WHERE scanId = %lld;",
                                        (long long)subscan->GetScanId()));
    ASSERT_TRUE(RunScannerAgain()) << Joined(log->Messages());
    std::set<std::string> events;
    wxSQLite3ResultSet r = Db().ExecuteQuery("SELECT change, key, recorded FROM IntegrityEvents;");
    while (r.NextRow())
        events.insert((r.GetAsString(0) + " " + r.GetAsString(1) + " " + r.GetAsString(2)).utf8_string());
    r.Finalize();
    EXPECT_EQ(events, (std::set<std::string>{"3 sshd/10 1000", "1 cron/30 2000"}));
    EXPECT_EQ(Keys(1), (std::set<std::string>{"sshd/10", "cron/30"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE key = 'sshd/10' AND supercededBy = -1;"), 1);
    const std::set<AttributeRow> attributes = Attributes();
    EXPECT_EQ(attributes.count(AttributeRow("cron/30", "user", "1001", "alice")), 1u);
    EXPECT_EQ(attributes.count(AttributeRow("cron/30", "commandLine", "cron -f", "<null>")), 1u);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM RealtimeChanges;") + Count("SELECT COUNT(*) FROM ChangeDetails;"), 0);
}

TEST_F(HostMetaDataScan, FeaturesAreAnsweredFromTheRecordBeingMatched)
{
    Psinfo(10, 0, 0, "sshd", "/usr/sbin/sshd -D");
    Psinfo(20, 1001, 1, "worker", "worker --once");
    struct Case
    {
        const char* feature;
        const char* value;
        int caseSensitive;
        std::set<std::string> keys;
    } cases[] = {
        {"user", "root", 2, {"sshd/10"}},             // the user name, through the companion
        {"USER", "ROOT", 0, {"sshd/10"}},             // without case
        {"user", "ROOT", 1, {}},                      // with case
        {"group", "oth*", 2, {"worker/20"}},          // the group name, not its id
        {"commandLine", "*--once", 2, {"worker/20"}}, // the attribute itself
        {"path", "*", 2, {}},                         // process records have no path
        {"groupId", "1", 2, {}},                      // left to the base matcher
    };
    int64_t set = 1;
    for (const Case& c : cases) {
        Db().ExecuteUpdate(wxString::Format("INSERT INTO ProcessSets (entitySetId, integrityRuleId, monitorUser) "
                                            "VALUES (%lld, 4, 1);",
                                            (long long)set));
        Include(set, set, "Process", {std::make_tuple(c.feature, c.value, c.caseSensitive)});
        set++;
    }
    Db().ExecuteUpdate("INSERT INTO UserSets (entitySetId, integrityRuleId, monitorUser) VALUES (100, 4, 1), "
                       "(101, 4, 1);");
    Include(100, 100, "User", {std::make_tuple("user", "100?", 2)}); // a user's "user" is its numeric id
    Include(101, 101, "User", {std::make_tuple("group", "staff", 2)});
    ASSERT_TRUE(RunScanner("Process")) << Joined(log->Messages());
    ASSERT_TRUE(RunScanner("User")) << Joined(log->Messages());
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++)
        EXPECT_EQ(Keys(static_cast<int64_t>(k + 1)), cases[k].keys) << cases[k].feature << "=" << cases[k].value;
    EXPECT_EQ(Keys(100), (std::set<std::string>{"alice", "Alice"}));
    EXPECT_EQ(Keys(101), (std::set<std::string>{"alice", "Alice"})) << "the primary group's name";
    EXPECT_EQ(Attributes().count(AttributeRow("sshd/10", "user", "0", "root")), 1u) << "userId stored as user";
}

TEST_F(HostMetaDataScan, ThePortOfALoopbackListenerOfThisTest)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(fd, 1));
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string key = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    Db().ExecuteUpdate("INSERT INTO PortSets (entitySetId, integrityRuleId, monitorUser, monitorProcessId, "
                       "monitorPath) VALUES (1, 4, 1, 1, 1);");
    Include(1, 1, "Port", {std::make_tuple("process", "agent_integrity*", 1)});
    bool finished = RunScanner("Port");
    close(fd);
    ASSERT_TRUE(finished) << Joined(log->Messages());
    char exe[4096] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    std::set<AttributeRow> rows = Attributes();
    // Other programs the rule names may be listening at the same time
    // (parallel test runs: copies of this one, and the other integrity test
    // programs, whose process names the kernel cuts to the same 15
    // characters): every port the rule took must belong to one of them.
    const std::set<std::string> keys = Keys(1);
    EXPECT_EQ(keys.count(key), 1u);
    for (const std::string& k : keys) {
        bool named = false;
        for (const AttributeRow& row : rows)
            named = named || (std::get<0>(row) == k && std::get<1>(row) == "path" &&
                              std::get<2>(row).rfind('/') != std::string::npos &&
                              std::get<2>(row).compare(std::get<2>(row).rfind('/') + 1, 15, "agent_integrity") == 0);
        EXPECT_TRUE(named) << k << " belongs to a program the rule does not name";
    }
    EXPECT_EQ(rows.count(AttributeRow(key, "user", std::to_string(geteuid()), "root")), 1u);
    EXPECT_EQ(rows.count(AttributeRow(key, "processId", std::to_string(getpid()), "<null>")), 1u);
    EXPECT_EQ(rows.count(AttributeRow(key, "path", std::string(exe, n), "<null>")), 1u);
}

TEST_F(HostMetaDataScan, InstalledSoftwareAndGroupsFromTheFixture)
{
    std::ofstream(root + "/var/lib/dpkg/status") << "Package: bash\nStatus: install ok installed\nVersion: 5.2\n"
                                                    "Maintainer: Debian\n";
    Db().ExecuteUpdate("INSERT INTO InstalledSoftwareSets (entitySetId, integrityRuleId, monitorVersion, "
                       "monitorParent) VALUES (1, 4, 1, 1);");
    Db().ExecuteUpdate("INSERT INTO GroupSets (entitySetId, integrityRuleId, monitorMembers) VALUES (2, 4, 1);");
    ASSERT_TRUE(RunScanner("InstalledSoftware")) << Joined(log->Messages());
    ASSERT_TRUE(RunScanner("Group")) << Joined(log->Messages());
    std::set<AttributeRow> expected = {{"bash", "version", "5.2", "<null>"}, {"staff", "members", "alice", "<null>"}};
    EXPECT_EQ(Attributes(), expected);
    EXPECT_EQ(Keys(2), (std::set<std::string>{"root", "other", "staff"}));
}

// A child process named "qvaporttest" listening on a loopback TCP port,
// so that listeners other tests open at the same time never mix with it;
// stopped when it goes. On a given port and as another user when asked
// (the socket's owner is the user that opened it).
struct ListenerProcess
{
    pid_t pid = -1;
    uint16_t port = 0;
    std::string key; // "tcp:127.0.0.1:<port>"
    explicit ListenerProcess(uint16_t on = 0, const struct passwd* as = nullptr)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        const uid_t uid = as != nullptr ? as->pw_uid : 0;
        const gid_t gid = as != nullptr ? as->pw_gid : 0;
        pid = fork();
        if (pid == 0) {
            // Only calls that are safe after fork in a threaded program.
            prctl(PR_SET_NAME, "qvaporttest", 0, 0, 0);
            if (as != nullptr && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(1);
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const int yes = 1;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(on);
            socklen_t len = sizeof a;
            if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
                bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
                _exit(1);
            const uint16_t bound = ntohs(a.sin_port);
            if (write(out[1], &bound, sizeof bound) != sizeof bound)
                _exit(1);
            for (;;)
                pause();
        }
        close(out[1]);
        if (read(out[0], &port, sizeof port) == sizeof port)
            key = "tcp:127.0.0.1:" + std::to_string(port);
        close(out[0]);
    }
    ~ListenerProcess() { Stop(); }
    // Ends the child; its socket is closed once it is reaped.
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

// The name of a user or group id, the id itself when it has none.
std::string UserName(uid_t uid)
{
    const struct passwd* p = getpwuid(uid);
    return p != nullptr ? p->pw_name : std::to_string(uid);
}
std::string GroupName(gid_t gid)
{
    const struct group* g = getgrgid(gid);
    return g != nullptr ? g->gr_name : std::to_string(gid);
}

// Per type: a baseline of the fixture, the host changed, a scan for
// changes; the events name each change once with its old and new values,
// a restarted process (a new pid) as a deletion and a creation, a port
// another user's process took over as an update of the port's user and
// group.
TEST_F(HostMetaDataScan, AScanForChangesReportsEachChangeOfTheHostData)
{
    Psinfo(10, 0, 0, "sshd", "/usr/sbin/sshd -D");
    Psinfo(20, 1001, 50, "worker", "worker --once");
    std::ofstream(root + "/var/lib/dpkg/status") << "Package: bash\nStatus: install ok installed\nVersion: 5.2\n\n"
                                                    "Package: vim\nStatus: install ok installed\nVersion: 9.0\n";
    // Listeners of this test: one that moves to another port, one whose
    // port a process of another user takes (only as root: that child drops
    // to nobody).
    ListenerProcess moving, owned;
    std::unique_ptr<ListenerProcess> moved, takenOver;
    ASSERT_FALSE(moving.key.empty());
    ASSERT_FALSE(owned.key.empty());
    const struct passwd* found = geteuid() == 0 ? getpwnam("nobody") : nullptr;
    const bool otherUser = found != nullptr;
    const struct passwd nobody = otherUser ? *found : passwd{};
    typedef std::multiset<std::string> EventList;
    auto are = [](const EventList& events) { return [events] { return events; }; };
    struct Case
    {
        const char* type;
        const char* set;
        std::function<void()> change;
        std::function<EventList()> events; // asked after the change
    };
    std::vector<Case> cases = {
        {"User", "UserSets (entitySetId, integrityRuleId, monitorLogonShell, monitorGroup) VALUES (1, 4, 1, 1)",
         [&] {
             std::ofstream(root + "/etc/passwd", std::ios::trunc) << "root:x:0:0:Super User:/root:/bin/sh\n"
                                                                     "alice:x:1001:50::/home/alice:/bin/zsh\n"
                                                                     "bob:x:1003:1::/home/bob:/bin/sh\n";
         },
         are({"updated alice logonShell:/bin/bash>/bin/zsh", "created bob", "deleted Alice"})},
        {"Group", "GroupSets (entitySetId, integrityRuleId, monitorMembers) VALUES (1, 4, 1)",
         [&] {
             std::ofstream(root + "/etc/group", std::ios::trunc) << "root:x:0:\nother:x:1:alice\nstaff:x:50:alice\n";
         },
         are({"updated other members:>alice"})},
        {"Process", "ProcessSets (entitySetId, integrityRuleId, monitorUser, monitorCommandLine) VALUES (1, 4, 1, 1)",
         [&] {
             ASSERT_EQ(system(("rm -r " + root + "/proc/20").c_str()), 0);
             Psinfo(21, 1001, 50, "worker", "worker --once");
             Psinfo(10, 0, 0, "sshd", "/usr/sbin/sshd -D -e");
         },
         are({"deleted worker/20", "created worker/21",
              "updated sshd/10 commandLine:/usr/sbin/sshd -D>/usr/sbin/sshd -D -e"})},
        {"InstalledSoftware", "InstalledSoftwareSets (entitySetId, integrityRuleId, monitorVersion) VALUES (1, 4, 1)",
         [&] {
             std::ofstream(root + "/var/lib/dpkg/status", std::ios::trunc)
                 << "Package: bash\nStatus: install ok installed\nVersion: 5.3\n\n"
                    "Package: zsh\nStatus: install ok installed\nVersion: 5.9\n";
         },
         are({"updated bash version:5.2>5.3", "created zsh", "deleted vim"})},
        {"Port", "PortSets (entitySetId, integrityRuleId, monitorProcessId) VALUES (1, 4, 1)",
         [&] {
             moving.Stop();
             moved.reset(new ListenerProcess);
             ASSERT_FALSE(moved->key.empty());
         },
         [&] {
             return EventList{"deleted " + moving.key, "created " + moved->key};
         }},
    };
    if (otherUser)
        // The same port, its path and listener count unchanged: only the
        // owner's attributes are reported.
        cases.push_back({"Port",
                         "PortSets (entitySetId, integrityRuleId, monitorUser, monitorGroup, monitorPath, "
                         "monitorListeners) VALUES (1, 4, 1, 1, 1, 1)",
                         [&] {
                             owned.Stop();
                             takenOver.reset(new ListenerProcess(owned.port, &nobody));
                             ASSERT_EQ(takenOver->key, owned.key) << "the other user's child took the port";
                         },
                         [&] {
                             return EventList{"updated " + owned.key + " group:" + GroupName(getegid()) + ">" +
                                              GroupName(nobody.pw_gid) + " user:" + UserName(geteuid()) + ">" +
                                              UserName(nobody.pw_uid)};
                         }});
    for (const Case& c : cases) {
        Db().ExecuteUpdate("DELETE FROM Attributes; DELETE FROM Entitys; DELETE FROM Subscans; DELETE FROM Scans; "
                           "DELETE FROM IntegrityEvents; DELETE FROM Features; DELETE FROM IncludeExcludes;");
        Db().ExecuteUpdate(wxString("INSERT INTO ") + c.set + ";");
        const bool ports = std::string(c.type) == "Port";
        if (ports)
            Include(1, 1, "Port", {std::make_tuple("process", "qvaporttest", 1)});
        ASSERT_TRUE(RunScanner(c.type)) << c.type << ": " << Joined(log->Messages());
        if (ports) {
            const std::set<std::string> keys = Keys(1);
            for (const ListenerProcess* l : {&moving, &owned}) {
                if (l->pid > 0) {
                    ASSERT_EQ(keys.count(l->key), 1u) << "the baseline holds the listener on " << l->key;
                }
            }
        }
        c.change();
        ASSERT_TRUE(RunScanner(c.type, 1)) << c.type << ": " << Joined(log->Messages());
        EventList events = Events();
        const EventList expected = c.events();
        if (ports) {
            // Only the ports of this test's listeners: copies of this test
            // may listen at the same time.
            std::set<std::string> ours = {moving.key, owned.key};
            for (const auto* l : {&moved, &takenOver})
                if (*l)
                    ours.insert((*l)->key);
            for (auto e = events.begin(); e != events.end();) {
                const size_t at = e->find(' ') + 1;
                e = ours.count(e->substr(at, e->find(' ', at) - at)) == 0 ? events.erase(e) : std::next(e);
            }
        }
        EXPECT_EQ(events, expected) << c.type;
        Db().ExecuteUpdate(wxString::Format("DELETE FROM %s;", wxString(c.set).BeforeFirst(' ')));
    }
    if (!otherUser)
        GTEST_SKIP() << "the other cases ran; a port taken over by another user's process needs root and a user "
                        "\"nobody\" (a child drops to that user)";
}

// A host whose stop request comes after a given number of questions.
class StoppingHost : public TestHost
{
public:
    bool IsTerminating() const override { return --questionsLeft < 0; }
    mutable std::atomic<int> questionsLeft{0};
};

// Stopped at every point in turn: a set is matched whole or not at all,
// and the scanner that resumes the row completes it with every key once.
TEST_F(HostMetaDataScan, AStopWhileMatchingDiscardsThatSetsRows)
{
    Db().ExecuteUpdate("INSERT INTO UserSets (entitySetId, integrityRuleId, monitorUser) VALUES (1, 4, 1);");
    StoppingHost stopping;
    stopping.workDir = host.workDir;
    std::set<int> partial, seen;
    for (int questions = 0; questions < 12; questions++) {
        Db().ExecuteUpdate("DELETE FROM Attributes; DELETE FROM Entitys; DELETE FROM Subscans; DELETE FROM Scans;");
        NewScan("User");
        stopping.questionsLeft = questions;
        ZRAgent::SetIntegrityHost(&stopping);
        bool finished = RunScannerAgain();
        ZRAgent::SetIntegrityHost(&host);
        int rows = Count("SELECT COUNT(*) FROM Entitys;");
        seen.insert(rows);
        if (rows != 0 && rows != 3)
            partial.insert(questions);
        if (finished)
            continue;
        EXPECT_TRUE(RunScannerAgain()) << "resumed after " << questions;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), 3) << "resumed after " << questions;
    }
    EXPECT_TRUE(partial.empty()) << "a stop left part of a set after " << *partial.begin() << " questions";
    EXPECT_EQ(seen, (std::set<int>{0, 3})) << "some stops came before the set was committed, some after";
}

TEST_F(HostMetaDataScan, AFailedHostQueryEndsTheTypesScanAndAnEmptyOneWritesNothing)
{
    Db().ExecuteUpdate("INSERT INTO UserSets (entitySetId, integrityRuleId, monitorUser) VALUES (1, 4, 1);");
    std::ofstream(root + "/etc/passwd", std::ios::trunc) << "";
    ASSERT_TRUE(RunScanner("User")) << Joined(log->Messages());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), 0);

    unlink((root + "/etc/passwd").c_str());
    EXPECT_TRUE(RunScanner("User")) << "aborted, which ends the subscan";
    EXPECT_TRUE(log->Contains("Error fetching host data for User objects.")) << Joined(log->Messages());
    EXPECT_TRUE(log->Contains("3010|User scan aborted"));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), 0);
}

} // namespace
