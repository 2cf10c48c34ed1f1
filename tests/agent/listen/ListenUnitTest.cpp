// The command interface's pure parts: the command table as registered, the
// query-string parse, peer classification, Basic authorization and the
// heartbeat timing on the wrapping 32-bit tick.
#include "CommandHandler.h"
#include "CommandTable.h"
#include "ConnectionThread.h"
#include "HeartbeatSchedule.h"
#include "HeartbeatThread.h"
#include "LogGrabber.h"

#include <wx/base64.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <thread>

using namespace ZRAgent;

TEST(commands, table_rows_have_their_flag_words)
{
    CCommandHandler::Init();
    struct Row
    {
        const char* name;
        uint32_t flags;
    } rows[] = {
        {"ActivateAgent", 0x222C},       {"cmd", 0x3055},           {"ExecuteScript", 0x200F},
        {"GetConfiguration", 0x305C},    {"GetDiagnostic", 0x404C}, {"GetHostInfo", 0x200C},
        {"GetLogData", 0x104C},          {"HeartbeatNow", 0x214C},  {"ResetAgent", 0x004C},
        {"SetAgentCredentials", 0x003D}, {"SetQVMCert", 0x003D},    {"UpdateAgentSoftware", 0x0C802149},
        {"AssignQvmProxy", 0x202C},
    };
    for (const Row& r : rows) {
        CommandInfo info;
        ASSERT_TRUE(FindProtocolCommand(r.name, info)) << r.name;
        EXPECT_EQ(r.flags, info.flags) << r.name;
        EXPECT_NE(nullptr, info.handler) << r.name;
    }
    CommandInfo info;
    EXPECT_FALSE(FindProtocolCommand("Cmd", info)) << "names are case-sensitive";
    EXPECT_EQ(209715200u, CommandBodyLimit(0x0C802149, 1048576));
    EXPECT_EQ(1048576u, CommandBodyLimit(0x3055, 1048576)) << "0 MiB: the largest command body";
    // The relay row as the relay server registers it; a second
    // registration replaces the first.
    CConnectionThread::AddProtocolCommand("GetComponent", nullptr, CONTENT_ZIP, VERB_GET, PEER_TRUSTED_AUTHORIZED,
                                          ACTIVATION_ANY, false, true, 0, true);
    ASSERT_TRUE(FindProtocolCommand("GetComponent", info));
    EXPECT_EQ(0x404Cu, info.flags);
    CConnectionThread::AddProtocolCommand("GetComponent", nullptr, CONTENT_NONE, VERB_POST, PEER_ANY, ACTIVATION_ANY,
                                          false, false, 0, false);
    ASSERT_TRUE(FindProtocolCommand("GetComponent", info));
    EXPECT_EQ(0x1u, info.flags);
    CConnectionThread::RemoveAllProtocolCommands();
    EXPECT_FALSE(FindProtocolCommand("cmd", info));
}

TEST(commands, query_string)
{
    struct Case
    {
        const char* query;
        bool ok;
        MapStringToString pairs;
    } cases[] = {
        {"", true, {}},
        {"a=1&&b=%41", true, {{"a", "1"}, {"b", "A"}}},
        {"k", true, {{"k", ""}}},
        {"k=", true, {{"k", ""}}},
        {"=k", true, {{"k", ""}}},
        {"a=1&a=2", true, {{"a", "2"}}},
        {"host=mgr%2Eexample&port=4120", true, {{"host", "mgr.example"}, {"port", "4120"}}},
        {"x=1&a=b=c&y=2", false, {{"x", "1"}}},
    };
    for (const auto& c : cases) {
        MapStringToString params{{"stale", "1"}};
        EXPECT_EQ(c.ok, CCommandHandler::ParseQueryString(c.query, params)) << c.query;
        EXPECT_EQ(c.pairs, params) << c.query;
    }
}

TEST(connection, peer_classes)
{
    const wxString own = "AA:01", manager = "BB:02";
    using C = CConnectionThread;
    struct Case
    {
        bool cert;
        const char* fingerprint;
        const char* peer;
        C::PeerClass expected;
    } cases[] = {
        {false, "", "10.0.0.9", C::PEER_CLASS_ANONYMOUS},
        {true, "AA:01", "127.0.0.1", C::PEER_CLASS_LOCAL},
        {true, "AA:01", "::ffff:127.0.0.1", C::PEER_CLASS_LOCAL},
        {true, "AA:01", "::1", C::PEER_CLASS_LOCAL},
        {true, "AA:01", "127.0.0.2", C::PEER_CLASS_OWN_REMOTE},
        {true, "AA:01", "::ffff:127.0.0.2", C::PEER_CLASS_OWN_REMOTE},
        {true, "BB:02", "10.0.0.9", C::PEER_CLASS_MANAGER},
        {true, "CC:03", "127.0.0.1", C::PEER_CLASS_NONE},
        {true, "aa:01", "127.0.0.1", C::PEER_CLASS_NONE}, // exact text
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, C::ClassifyPeer(c.cert, c.fingerprint, own, manager, c.peer))
            << c.fingerprint << " from " << c.peer;
    EXPECT_EQ(C::PEER_CLASS_NONE, C::ClassifyPeer(true, "", "", "", "127.0.0.1"))
        << "no stored fingerprint matches an empty one";
}

TEST(connection, basic_authorization)
{
    auto b64 = [](const char* text) { return wxBase64Encode(text, strlen(text)); };
    struct Case
    {
        wxString value;
        bool ok;
        const char* user;
        const char* password;
    } cases[] = {
        {"Basic " + b64("admin:s3cret"), true, "admin", "s3cret"},
        {"Basic " + b64(":pw:with:colons"), true, "", "pw:with:colons"},
        {"basic " + b64("admin:s3cret"), false, "", ""},
        {"BASIC " + b64("admin:s3cret"), false, "", ""},
        {"Basic " + b64("nocolon"), false, "", ""},
        {"Basic", false, "", ""},
        {"Basic !!!notbase64", false, "", ""},
        {"Digest " + b64("admin:s3cret"), false, "", ""},
    };
    for (const auto& c : cases) {
        wxString user, password;
        ASSERT_EQ(c.ok, CConnectionThread::ParseBasicAuthorization(c.value, user, password)) << c.value;
        if (c.ok) {
            EXPECT_EQ(c.user, user);
            EXPECT_EQ(c.password, password);
        }
    }
}

TEST(listen, heartbeat_timing_wraps_modulo_2_32)
{
    const uint32_t period = 60000;
    struct Due
    {
        uint32_t now, last;
        bool due;
    } dues[] = {
        {100, 0, true},       // never timed
        {70000, 10000, true}, // exactly a period
        {69999, 10000, false},
        {20000, 0xFFFFF000u, false},         // 24 s across the wrap
        {60000 - 0x1000, 0xFFFFF000u, true}, // a period across the wrap
    };
    for (const auto& d : dues)
        EXPECT_EQ(d.due, HeartbeatDue(d.now, d.last, period)) << d.now << " " << d.last;

    // Suspension: 0 ms is the 20-minute default, the end is never 0, and an
    // end more than 20 minutes ahead no longer holds.
    EXPECT_EQ(1200000u + 5, SuspensionEnd(5, 0));
    EXPECT_EQ(1u, SuspensionEnd(0xFFFFFFFFu - 9, 10));
    EXPECT_TRUE(SuspensionHolds(0xFFFFFF00u, SuspensionEnd(0xFFFFFF00u, 0)));
    EXPECT_FALSE(SuspensionHolds(1200001u + 5, SuspensionEnd(5, 0))) << "passed";
    EXPECT_FALSE(SuspensionHolds(5, 0)) << "not suspended";
    EXPECT_TRUE(SuspensionHolds(6, SuspensionEnd(5, 1200001))) << "a longer suspension is 20 minutes, not none";

    // Jitter: up to a tenth of the period after a heartbeat, up to the whole
    // period at start; "soon" makes it due in 2 s.
    EXPECT_EQ(1000u - 5999u, TimedLastHeartbeat(1000, period, false, false, 59999));
    EXPECT_EQ(1000u - 59999u, TimedLastHeartbeat(1000, period, false, true, 59999));
    EXPECT_EQ(1000u, TimedLastHeartbeat(1000, period, false, true, 60000));
    uint32_t soon = TimedLastHeartbeat(1000, period, true, false, 0);
    EXPECT_FALSE(HeartbeatDue(1000 + 1999, soon, period));
    EXPECT_TRUE(HeartbeatDue(1000 + 2000, soon, period));

    EXPECT_EQ(0xFFFFFFFFu, ListenWaitMillis(5, 1, 0, false)) << "no heartbeats: no limit";
    EXPECT_EQ(50000u, ListenWaitMillis(5000, 0xFFFFFFFFu - 4999u, period, false)) << "10 s elapsed across the wrap";
    EXPECT_EQ(period, ListenWaitMillis(5000, 100, period, true)) << "a heartbeat runs";
}

TEST(heartbeat, rng_stays_below_n_and_reaches_every_value)
{
    // The URL shuffle's source: a list of two gets both orders.
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 300; ++i) {
        uint64_t r = Rng(3);
        ASSERT_LT(r, 3u);
        ++seen[r];
    }
    for (int count : seen)
        EXPECT_GT(count, 0);
    EXPECT_EQ(0u, Rng(1));
    EXPECT_EQ(0u, Rng(0));
}

namespace {

class Collect : public wxLog
{
public:
    std::vector<std::pair<wxLogLevel, wxString>> records;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        records.emplace_back(level, msg);
    }
};

} // namespace

TEST(activation, log_grabber_captures_this_thread_and_passes_errors_on)
{
    struct Case
    {
        bool passOn, bar;
        const char* captured;
        size_t passed; // records the previous target got
    } cases[] = {
        {false, false, "step 1|a\nwarn|b\nfailed", 2},
        {true, false, "step 1|a\nwarn|b\nfailed", 3},
        {false, true, "step 1!a\nwarn!b\nfailed", 2},
    };
    // Per-thread log targets exist for threads other than the framework's
    // main one, as the activation thread is.
    wxInitializer framework;
    ASSERT_TRUE(framework.IsOk());
    for (const Case& c : cases) {
        Collect previous;
        wxString captured = "stale";
        std::thread activation([&] {
            wxLog* old = wxLog::SetThreadActiveTarget(&previous);
            {
                CLogGrabber grabber(captured, c.passOn, c.bar);
                wxLogMessage("step 1|a");
                wxLogWarning("warn|b");
                wxLogError("failed");
                std::thread other([] { wxLogMessage("another thread"); });
                other.join();
            }
            wxLog::SetThreadActiveTarget(old);
        });
        activation.join();
        EXPECT_EQ(c.captured, captured) << c.passOn << c.bar;
        EXPECT_EQ(c.passed, previous.records.size()) << c.passOn << c.bar;
        for (const auto& r : previous.records)
            EXPECT_EQ(wxString::npos, r.second.find("another thread")) << "not this thread's target";
    }
}
