// The scheduled tasks: the stored next-run text, the choice of the next
// run, due runs at start and at each poll, the recompute, and the roaming
// update's decision.
#include "ScheduledTaskThread.h"

#include "TraceLines.h"

#include "rpc/UpdateRecords.h"

#include <gtest/gtest.h>

#include <map>

using namespace ZRAgent;

TEST(periphery_tasks, stored_text_reads_as_pairs)
{
    struct Case
    {
        const char* text;
        std::vector<std::pair<int64_t, int64_t>> pairs;
    } cases[] = {
        {"100,7,4294967295,8,", {{100, 7}, {4294967295LL, 8}}},
        {",,", {{0, 0}}},
        {"", {}},
        {"100,7", {{100, 7}}},
        {"100,7,200,", {{100, 7}}},
        {"100,,x,9,", {{100, 0}, {0, 9}}},
        {"5000000000,3,", {{5000000000LL, 3}}},
    };
    for (const Case& c : cases) {
        CNextRuns runs = ParseNextRunTimes(c.text);
        std::vector<std::pair<int64_t, int64_t>> got;
        for (const CNextRun& r : runs)
            got.emplace_back(r.time, r.id);
        EXPECT_EQ(c.pairs, got) << c.text;
    }
}

TEST(periphery_tasks, next_task_is_the_smallest_positive_time)
{
    struct Case
    {
        const char* text;
        int index;
    } cases[] = {
        {"100,7,4294967295,8,", 0},
        {"4294967295,8,", -1},
        {"0,1,0,2,", -1},
        {"300,1,200,2,200,3,", 1},
        {"2200000000,1,4294967294,2,", 0},
        {"", -1},
        {"-5,1,9,2,", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index, NextTask(ParseNextRunTimes(c.text))) << c.text;
}

namespace {

struct FakeTaskHost : CScheduledTaskHost
{
    int64_t now = 1000;
    std::map<wxString, wxString> settings;
    int stores = 0;
    bool configuration = true;
    std::map<int64_t, int32_t> tasks; // id -> type
    wxString nextRunTimes;
    int heartbeat = 600;
    int64_t lastAgentToMgr = 0, lastMgrToAgent = 0;
    std::vector<wxString> requests;
    int code = 1;
    wxString text = "Nothing to update";

    int64_t Now() override { return now; }
    wxString GetSetting(const wxString& name) override { return settings[name]; }
    void StoreSetting(const wxString& name, const wxString& value) override
    {
        stores++;
        settings[name] = value;
    }
    bool HasConfiguration() override { return configuration; }
    bool GetScheduledTask(int64_t id, int32_t& type) override
    {
        auto t = tasks.find(id);
        if (t == tasks.end())
            return false;
        type = t->second;
        return true;
    }
    bool GetNextRunTimes(wxString& out) override
    {
        out = nextRunTimes;
        return true;
    }
    int GetHeartbeatSeconds() override { return heartbeat; }
    int64_t GetLastAgentToMgr() override { return lastAgentToMgr; }
    int64_t GetLastMgrToAgent() override { return lastMgrToAgent; }
    bool RequestVxUpdate(const ZRRpc::CVxUpdateComponents& request, int& c, wxString& t) override
    {
        requests.push_back(request.ToXML());
        c = code;
        t = text;
        return true;
    }
};

struct Tasks
{
    FakeTaskHost* host = new FakeTaskHost;
    CScheduledTaskThread thread{std::unique_ptr<CScheduledTaskHost>(host)};
};

} // namespace

TEST(periphery_tasks, a_run_stored_before_a_restart_is_carried_out_then_the_list_recomputed)
{
    Tasks t;
    t.host->settings["ScheduledTaskNextRunTimes"] = "900,7,4294967295,8,1000,9,";
    t.host->tasks = {{7, 19}, {8, 19}, {9, 19}};
    t.host->nextRunTimes = "4600,7,";
    TraceLines traces("Task");
    t.thread.LoadAtStart();
    EXPECT_EQ(0, t.host->stores) << "the stored list is read, not rewritten, at start";
    t.thread.Poll();
    EXPECT_EQ(1, traces.Count("Triggering task 7"));
    EXPECT_EQ(0, traces.Count("Triggering task 8")) << "no next run";
    EXPECT_EQ(0, traces.Count("Triggering task 9")) << "due only after its second has passed";
    EXPECT_EQ(1, t.host->stores);
    EXPECT_EQ("4600,7,", t.host->settings["ScheduledTaskNextRunTimes"]);
    ASSERT_EQ(1u, t.thread.GetNextRuns().size());

    t.thread.Poll();
    EXPECT_EQ(1, t.host->stores) << "nothing ran, nothing changed";
    t.thread.OnSecurityConfigurationChanged();
    t.thread.Poll();
    EXPECT_EQ(2, t.host->stores) << "one write per configuration change";
}

TEST(periphery_tasks, due_runs_in_list_order_and_missing_tasks_are_reported)
{
    Tasks t;
    t.host->now = 3000000000LL; // after 2038
    t.host->settings["ScheduledTaskNextRunTimes"] = "2500000000,5,2200000000,6,2200000000,4,";
    t.host->tasks = {{5, 19}, {4, 3}};
    TraceLines traces("Task");
    t.thread.LoadAtStart();
    t.thread.Poll();
    std::vector<std::string> order;
    for (const std::string& l : traces.lines)
        if (l.find("Triggering task") != std::string::npos || l.find("failed to trigger") != std::string::npos)
            order.push_back(l.substr(l.find("] ") + 2));
    EXPECT_EQ((std::vector<std::string>{"CScheduledTaskThread::OnRun() - failed to trigger task", "Triggering task 4",
                                        "Triggering task 5"}),
              order);
    EXPECT_EQ(1, traces.Count("Unknown scheduled task type [3]"));

    Tasks none;
    none.host->configuration = false;
    none.host->settings["ScheduledTaskNextRunTimes"] = "10,5,";
    none.host->tasks = {{5, 19}};
    TraceLines more("Task");
    none.thread.LoadAtStart();
    none.thread.Poll();
    EXPECT_EQ(1, more.Count("failed to trigger task")) << "without a configuration thread";
    EXPECT_EQ(0, none.host->stores);
}

TEST(periphery_tasks, roaming_update_only_after_twice_the_heartbeat_without_contact)
{
    struct Case
    {
        int heartbeat;
        bool configuration;
        int64_t agentToMgr, mgrToAgent;
        bool requested;
    } cases[] = {
        {600, true, 100000 - 1200, 0, true},  {600, true, 100000 - 1199, 0, false},
        {600, true, 0, 100000 - 1199, false}, {0, true, 100000 - 1800, 0, true},
        {0, true, 100000 - 1799, 0, false},   {600, false, 100000 - 1799, 0, false},
        {600, false, 100000 - 1800, 0, true},
    };
    for (const Case& c : cases) {
        Tasks t;
        t.host->now = 100000;
        t.host->heartbeat = c.heartbeat;
        t.host->configuration = c.configuration;
        t.host->lastAgentToMgr = c.agentToMgr;
        t.host->lastMgrToAgent = c.mgrToAgent;
        TraceLines traces("Task");
        t.thread.StartTask(CScheduledTaskThread::kRoamingUpdate);
        ASSERT_EQ(c.requested ? 1u : 0u, t.host->requests.size()) << c.heartbeat << " " << c.agentToMgr;
        if (c.requested) {
            ZRRpc::CVxUpdateComponents sent;
            ASSERT_TRUE(sent.FromXML(t.host->requests[0]));
            EXPECT_FALSE(sent.GetCheckVersion());
            EXPECT_FALSE(sent.GetRollback());
            EXPECT_TRUE(sent.HasAttribute("url"));
            EXPECT_EQ("", sent.GetUrl());
            EXPECT_EQ(1, traces.Count("Failed task - ComponentUpdate - Nothing to update"));
        } else {
            EXPECT_EQ(1, traces.Count("Not roaming, so skipping scheduled update"));
        }
    }
}
