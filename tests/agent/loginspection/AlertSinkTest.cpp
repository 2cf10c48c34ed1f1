// The alert sink: engine alerts into syslog lines and lca.db rows, the clip
// levels, the rule-id map, the size and disk guards, the engine's error and
// fatal-error callbacks, and the manager's fetch and the activation reset.
#include "LiFixture.h"

#include "FakeSyslogSource.h"
#include "Syslogger.h"
#include "UdpListener.h"

#include "analysisd/rules.h"
#include "rpc/LogInspectionEvent.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace litest;
using ZRAgent::CLogInspectionThread;

namespace {

// Syslog settings pointing at a loopback listener of the test.
struct SyslogSource : agenttest::FakeSyslogSource
{
    SyslogSource()
    {
        identity = "agent.example";
        hostId = 7;
        testMode = true;
    }
};

using Listener = agenttest::UdpListener;

// The message part of a syslog datagram (after "<pri>Mmm dd HH:MM:SS host "),
// or "<none>" when none came within `ms`.
std::string ReceiveMessage(Listener& listener, int ms = 1000)
{
    const std::string d = listener.Next(ms);
    if (d == "<none>")
        return d;
    size_t at = d.find(' ', d.find(':') + 6);
    at = d.find(' ', at + 1);
    return at == std::string::npos ? d : d.substr(at + 1);
}

// An engine event and its generated rule, as the engine hands them over.
struct Alert {
    std::string fullLog = "Dec 27 10:00:00 web sshd[1]: Failed password for root from 10.0.0.9 port 22 ssh2";
    std::string location = "/var/log/auth.log";
    std::string hostname = "web";
    std::string program = "sshd";
    std::string srcip = "10.0.0.9";
    std::string dstuser = "root";
    std::string description = "SSHD authentication failed.";
    std::string group = "syslog,sshd,authentication_failed,";
    std::string earlier1 = "earlier one", earlier2 = "earlier two";
    char* lastEvents[LQ_LAST_EVENTS_SLOTS] = {};
    RuleInfo rule{};
    Eventinfo event{};

    static char* P(std::string& s) { return const_cast<char*>(s.c_str()); }
    Alert(int id, int level)
    {
        rule.id = id;
        rule.level = level;
        rule.alert_opts = LQ_LOG;
        rule.description = P(description);
        rule.group = P(group);
        rule.last_events = lastEvents;
        event.full_log = P(fullLog);
        event.log = P(fullLog) + 23;
        event.location = P(location);
        event.hostname = P(hostname);
        event.program_name = P(program);
        event.srcip = P(srcip);
        event.dstuser = P(dstuser);
        event.generated_rule = &rule;
        event.time = 1766829600;
    }
    void WithEarlier()
    {
        lastEvents[0] = P(earlier1);
        lastEvents[1] = P(earlier2);
    }
};

struct Sink : LiFixture {
    SyslogSource source;
    std::unique_ptr<Listener> listener;
    std::unique_ptr<CLogInspectionThread> t;

    void SetUp() override
    {
        LiFixture::SetUp();
        listener.reset(new Listener);
        source.port = listener->port;
        ZRAgent::SetSyslogConfigSource(&source);
    }
    void TearDown() override
    {
        t.reset();
        ZRAgent::SetSyslogConfigSource(nullptr);
        LiFixture::TearDown();
    }
    // A thread over a configuration with manager rule 100 (engine ids 5710,
    // 5716) and the given clip levels, its database open.
    void Make(const std::string& identifier = "1002", int syslogClip = 0, int eventClip = 0)
    {
        Configure(RuleItem(100, identifier, "", "", "5710,5716"), DecoderItem(110, "x"),
                  "logInspectionSyslogClipLevel=\"" + std::to_string(syslogClip) +
                      "\" logInspectionEventClipLevel=\"" + std::to_string(eventClip) + "\"");
        t.reset(new CLogInspectionThread(config.get()));
        Access::Map(*t) = {{5710, 100}, {5716, 100}};
        ASSERT_TRUE(Access::OpenDb(*t));
    }
    std::vector<ZRRpc::CSqlLogInspectionEvent*> Rows(std::unique_ptr<ZRRpc::CEvents>& holder, int64_t lastId = 0,
                                                     int64_t from = 0, int64_t to = 0, int max = 20000)
    {
        int status = 200;
        wxString message;
        holder.reset(CLogInspectionThread::GetEvents(static_cast<const QvaCore::CRunnable*>(nullptr), lastId, from,
                                                     to, max, status, message));
        EXPECT_NE(nullptr, holder.get()) << message;
        std::vector<ZRRpc::CSqlLogInspectionEvent*> rows;
        if (holder)
            if (auto* list = dynamic_cast<ZRRpc::CSqlLogInspectionEvents*>(
                    holder->FindChild(ZRRpc::CSqlLogInspectionEvents::ElementName)))
                rows = list->Items<ZRRpc::CSqlLogInspectionEvent>();
        return rows;
    }
    size_t RowCount()
    {
        std::unique_ptr<ZRRpc::CEvents> h;
        return Rows(h).size();
    }
};

} // namespace

TEST_F(Sink, alertBecomesRowAndPlainLine)
{
    Make();
    Alert a(5716, 10);
    a.WithEarlier();
    CLogInspectionThread::LequarLog(t.get(), &a.event);
    EXPECT_EQ("qva_lca: Alert Level: 10; Rule: 1002 - rule 100 - SSHD authentication failed.; Location: "
              "/var/log/auth.log; srcip: 10.0.0.9; user: root; " + a.fullLog,
              ReceiveMessage(*listener));
    EXPECT_EQ(nullptr, a.lastEvents[0]) << "the rule's last-events list is emptied";
    std::unique_ptr<ZRRpc::CEvents> h;
    auto rows = Rows(h);
    ASSERT_EQ(1u, rows.size());
    const ZRRpc::CSqlLogInspectionEvent& r = *rows[0];
    EXPECT_EQ(1766829600000LL, r.GetAttributeInt("recorded"));
    EXPECT_EQ(100, r.GetAttributeInt("logInspectionRuleId"));
    EXPECT_EQ(5716, r.GetAttributeInt("ruleId"));
    EXPECT_EQ(10, r.GetAttributeInt("level"));
    EXPECT_EQ(a.group, r.GetAttribute("groups").utf8_string());
    EXPECT_EQ("sshd", r.GetAttribute("programName").utf8_string());
    EXPECT_EQ(a.fullLog + "\nearlier one\nearlier two", r.GetAttribute("fullLog").utf8_string());
    EXPECT_EQ(a.description, r.GetAttribute("description").utf8_string());
    EXPECT_TRUE(r.HasAttribute("url")) << "absent texts are stored as empty, not null";
    EXPECT_EQ("", r.GetAttribute("url").utf8_string());
}

TEST_F(Sink, lineFormats)
{
    struct Case {
        const char* name;
        int format;
        int level;
        const char* identifier;
        bool withSrcAndUser;
        std::string location;
        std::string expected;
    } cases[] = {
        {"plain without srcip and user", 0, 3, "1002", false, "/var/log/auth.log",
         "qva_lca: Alert Level: 3; Rule: 1002 - rule 100 - SSHD authentication failed.; Location: /var/log/auth.log; "},
        {"plain, location cut at 64", 0, 3, "", false, std::string(70, 'L'),
         "qva_lca: Alert Level: 3; Rule: 40 - rule 100 - SSHD authentication failed.; Location: " +
             std::string(64, 'L') + "; "},
        {"CEF level 12 -> severity 10", 1, 12, "1000000", true, "/var/log/auth.log",
         "CEF:0|V|P|9.0.0.3500|3000000|rule 100|10|cn1=7 cs1=SSHD authentication failed. fname=/var/log/auth.log "
         "src=10.0.0.9 duser=root shost=web msg="},
        {"CEF with labels, level 16 -> 9", 2, 16, "999999", false, "web", "CEF:0|V|P|9.0.0.3500|999999|rule 100|9|"},
        {"CEF level 4 -> 6, not a number -> 40", 1, 4, "abc", false, "web",
         "CEF:0|V|P|9.0.0.3500|40|rule 100|6|cn1=7 cs1=SSHD authentication failed. fname=web msg="},
    };
    for (const Case& c : cases) {
        Make(c.identifier);
        source.format = c.format;
        ++source.tick;
        Alert a(5710, c.level);
        a.location = c.location;
        a.event.location = Alert::P(a.location);
        if (!c.withSrcAndUser) {
            a.event.srcip = nullptr;
            a.event.dstuser = nullptr;
        }
        CLogInspectionThread::LequarLog(t.get(), &a.event);
        std::string got = ReceiveMessage(*listener);
        EXPECT_EQ(c.expected, got.substr(0, c.expected.size())) << c.name << "\n" << got;
        if (c.format == 0) {
            EXPECT_EQ(c.expected + a.fullLog, got) << c.name;
        }
        if (c.format == 2) {
            EXPECT_NE(std::string::npos, got.find(" cs1Label=LI Description fname=web msg=")) << c.name << ": " << got;
        }
    }
    EXPECT_EQ(1, Count("Identifier for LI rule (id=100) is not a number: abc"));
}

TEST_F(Sink, signatureIdsAndSeverities)
{
    struct Case {
        const char* identifier;
        long id;
        const char* error; // start of the error, "" for none
    } cases[] = {
        {"", 40, ""},
        {"abc", 40, "Identifier for LI rule (id=9) is not a number: abc"},
        {"12a", 40, "Identifier for LI rule (id=9) is not a number"},
        {"999999", 999999, ""},
        {"1000000", 3000000, ""},
        {"99999999999999999999999", 40, "Identifier for LI rule (id=9) is invalid: 99999999999999999999999"},
    };
    for (const Case& c : cases) {
        wxString error;
        EXPECT_EQ(c.id, CLogInspectionThread::SignatureId(9, c.identifier, error)) << c.identifier;
        EXPECT_TRUE(error.StartsWith(c.error) && (c.error[0] != '\0' || error.empty())) << c.identifier << ": " << error;
    }
    const std::pair<int, int> severities[] = {{0, 3}, {3, 3}, {4, 6}, {7, 6}, {8, 8}, {12, 10}, {15, 10}, {16, 9}};
    for (const auto& s : severities)
        EXPECT_EQ(s.second, CLogInspectionThread::CefSeverity(s.first)) << "level " << s.first;
}

TEST_F(Sink, clipLevelsAndMapMiss)
{
    struct Case {
        const char* name;
        int engineId, level;
        bool row, line;
        const char* error;
    } cases[] = {
        {"below the event clip: nothing", 5710, 5, false, false, nullptr},
        {"between the clips: row, no line", 5710, 7, true, false, nullptr},
        {"at the syslog clip: row and line", 5710, 9, true, true, nullptr},
        {"engine id no rule lists: error, nothing", 4242, 12, false, false, "Lequar id does not map to QVM id"},
    };
    for (const Case& c : cases) {
        Make("1002", 9, 6);
        log->Clear();
        const size_t before = RowCount();
        Alert a(c.engineId, c.level);
        a.WithEarlier();
        CLogInspectionThread::LequarLog(t.get(), &a.event);
        EXPECT_EQ(before + (c.row ? 1 : 0), RowCount()) << c.name;
        EXPECT_EQ(c.line, ReceiveMessage(*listener, c.line ? 1000 : 100) != "<none>") << c.name;
        EXPECT_EQ(nullptr, a.lastEvents[0]) << c.name << ": the list is emptied in every case";
        if (c.error != nullptr) {
            EXPECT_EQ(1, Count(c.error)) << c.name;
        }
    }
}

TEST_F(Sink, logAllStoresAnAlertOnce)
{
    Make();
    Alert a(5710, 10);
    CLogInspectionThread::LequarLog(t.get(), &a.event);
    CLogInspectionThread::LequarStore(t.get(), &a.event); // log-all: the same event again
    EXPECT_EQ(1u, RowCount());
    a.rule.alert_opts = 0; // a rule without log option reaches the store through log-all only
    CLogInspectionThread::LequarStore(t.get(), &a.event);
    EXPECT_EQ(2u, RowCount());
}

TEST_F(Sink, diskGuard)
{
    Make();
    Access::SetMinFreeMb(*t, 5);
    host.freeBytes = 4LL << 20; // below the minimum
    auto alert = [&] {
        Alert a(5710, 10);
        CLogInspectionThread::LequarLog(t.get(), &a.event);
    };
    for (int i = 0; i < 7; ++i)
        alert();
    EXPECT_EQ(0, host.diskQueries.load()) << "alerts 1 to 7 are not checked";
    EXPECT_EQ(7u, RowCount());
    alert();
    EXPECT_EQ(1, host.diskQueries.load()) << "the 8th is";
    EXPECT_EQ(7u, RowCount()) << "and dropped";
    alert();
    alert();
    EXPECT_EQ(3, host.diskQueries.load()) << "every alert is checked while low";
    EXPECT_EQ(7u, RowCount());
    EXPECT_EQ(1, Count("6012|")) << "warned once for this minimum";
    host.freeBytes = 6LL << 20;
    alert();
    EXPECT_EQ(8u, RowCount()) << "enough space again: stored";
    alert();
    EXPECT_EQ(4, host.diskQueries.load()) << "and back to every 8th";
    // Low again: the same minimum is not reported twice; a new one is.
    for (int i = 0; i < 8; ++i)
        alert();
    host.freeBytes = 1LL << 20;
    for (int i = 0; i < 8; ++i)
        alert();
    EXPECT_EQ(1, Count("6012|"));
    Access::SetMinFreeMb(*t, 6);
    host.freeBytes = 7LL << 20;
    for (int i = 0; i < 8; ++i)
        alert();
    host.freeBytes = 2LL << 20;
    for (int i = 0; i < 8; ++i)
        alert();
    EXPECT_EQ(2, Count("6012|")) << "a new minimum is reported";
    EXPECT_EQ(1, Count("|2|6"));
    host.freeBytes = -1;
    const size_t before = RowCount();
    alert();
    EXPECT_EQ(before + 1, RowCount()) << "a failed query stores the alert";
}

TEST_F(Sink, sizeGuardAndFullDisk)
{
    Make();
    Access::SetMaxDbSize(*t, 1);
    host.fileSize = 2; // above the maximum; a new database has no free page
    for (int i = 0; i < 3; ++i) {
        Alert a(5710, 10);
        CLogInspectionThread::LequarLog(t.get(), &a.event);
    }
    EXPECT_EQ(0u, RowCount());
    EXPECT_EQ(1, Count("6011|")) << "reported once";
    host.fileSize = -1;

    // A database that cannot grow fails the insert with SQLITE_FULL.
    ZRAgent::CSqliteDatabase* db = Access::Db(*t);
    Access::SetMaxDbSize(*t, 1LL << 40);
    wxSQLite3ResultSet pages = db->ExecuteQuery("PRAGMA page_count;");
    ASSERT_TRUE(pages.NextRow());
    const int count = pages.GetInt(0);
    pages.Finalize();
    db->ExecuteUpdate(wxString::Format("PRAGMA max_page_count = %d;", count));
    Alert big(5710, 10);
    big.fullLog.assign(20000, 'x');
    big.event.full_log = Alert::P(big.fullLog);
    big.event.log = Alert::P(big.fullLog);
    for (int i = 0; i < 2; ++i)
        CLogInspectionThread::LequarLog(t.get(), &big.event);
    EXPECT_EQ(1, Count("6012|")) << "once";
    EXPECT_EQ(1, Count("|0|5"));
    EXPECT_EQ(0, Count("!3010!"));
}

TEST_F(Sink, errorAndFatalErrorCallbacks)
{
    Make();
    CLogInspectionThread::LequarError(t.get(), "Invalid msg: a|b|c", 256);
    EXPECT_EQ(1, Count("8101|Invalid msg: a/b/c"));
    try {
        CLogInspectionThread::LequarExit(t.get(), "bad|rule", 256);
        FAIL() << "the exit callback returned";
    } catch (const char* text) {
        EXPECT_STREQ("Exit", text);
    }
    EXPECT_EQ(1, Count("8100|bad/rule"));
    EXPECT_EQ("true", host.GetSetting("LIrecovered"));
    EXPECT_EQ(1, host.heartbeats.load());
    EXPECT_EQ(nullptr, Access::Db(*t)) << "OnExit released the database";
    EXPECT_TRUE(t->isExitRequested());
}

TEST_F(Sink, getEvents)
{
    Make();
    {
        ZRAgent::CSqliteDatabase* db = Access::Db(*t);
        db->Begin();
        for (int i = 1; i <= 3000; ++i)
            db->ExecuteUpdate(wxString::Format("INSERT INTO LogInspectionEvents (recorded, ruleId) VALUES (%d, %d);",
                                               i * 1000, i));
        db->Commit();
    }
    std::unique_ptr<ZRRpc::CEvents> h;
    auto ids = [](const std::vector<ZRRpc::CSqlLogInspectionEvent*>& rows) {
        std::vector<int64_t> out;
        for (auto* r : rows)
            out.push_back(r->GetAttributeInt("logInspectionEventId"));
        return out;
    };
    EXPECT_EQ((std::vector<int64_t>{1}), ids(Rows(h, 0, 0, 0, 0))) << "max 0: one row";
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), ids(Rows(h, 0, 0, 0, 3))) << "the oldest";
    EXPECT_EQ(3000u, Rows(h, 0, 0, 0, 50000).size()) << "max 50,000: capped at 20,000, here every row";
    EXPECT_EQ((std::vector<int64_t>{2998, 2999, 3000}), ids(Rows(h, 0, 100000, 0, 3))) << "window: the newest, id order";
    EXPECT_EQ((std::vector<int64_t>{9, 10}), ids(Rows(h, 0, 5000, 10000, 2)));
    EXPECT_EQ((std::vector<int64_t>{2501, 2502}), ids(Rows(h, 2500, 0, 0, 2))) << "after the last id";
    std::unique_ptr<ZRRpc::CEvents> all;
    auto rest = Rows(all, 0, 0, 0, 20000);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(501, rest.front()->GetAttributeInt("logInspectionEventId")) << "ids up to 500 purged";
    EXPECT_EQ(2500u, rest.size());

    EXPECT_TRUE(CLogInspectionThread::OnActivation(static_cast<const QvaCore::CRunnable*>(nullptr)));
    EXPECT_EQ(0u, RowCount()) << "activation empties the table";
}
