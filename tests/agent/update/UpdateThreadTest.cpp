// The update thread base: priority levels and their shuffle, the request
// refusals, the loop's actions, identity texts, version display forms and
// the trace trap.
#include "UpdateFixture.h"
#include "UpdateThread.h"

#include <gtest/gtest.h>

#include <wx/init.h>

#include <algorithm>
#include <set>
#include <thread>

using updatetest::FakeServices;
using updatetest::LogCapture;

namespace {

class CFakeUpdate : public ZRAgent::CUpdateThread
{
public:
    wxString GetThreadName() const override { return "CFake"; }
    ZRRpc::CVxComponentInfoResult* GetComponentInfo(int&, wxString&) override { return nullptr; }
    using CUpdateThread::GetComponentInfo;
    bool LoadUDL() override { return true; }
    bool UnloadUDL() override { return false; }
    bool DoUpdate() override
    {
        ++updates;
        m_TraceTrap.LogText("/resource/c22t2211/1.0/a");
        if (!updateWorks)
            SetErrorEvent("9102|%d|%s", 7, "failed");
        return updateWorks;
    }
    bool DoNothing() override
    {
        ++idles;
        return true;
    }
    bool DoRollback() override
    {
        ++rollbacks;
        return true;
    }
    bool HasRollback() override { return rollbackExists; }
    bool IsLibraryLoaded() override { return loaded; }

    void Pass()
    {
        wxMutexLocker hold(m_UpdateMutex);
        RunPass();
    }
    void SetAction(int action) { m_Action = action; }
    wxMutex& Mutex() { return m_UpdateMutex; }
    std::vector<std::string> LevelUrls(unsigned i) const
    {
        std::vector<std::string> out;
        const Level& l = GetLevel(i);
        for (unsigned k = 0; k < l.count && l.first != nullptr; ++k)
            out.push_back(wxString(l.first[k].url).ToStdString());
        return out;
    }

    int updates = 0, idles = 0, rollbacks = 0;
    bool updateWorks = true, rollbackExists = false, loaded = true;
};

class WxRuntime : public ::testing::Environment
{
public:
    void SetUp() override { wxInitialize(); }
    void TearDown() override { wxUninitialize(); }
};
::testing::Environment* const s_wx = ::testing::AddGlobalTestEnvironment(new WxRuntime);

std::unique_ptr<ZRRpc::CVxUpdateComponents> Request(const char* url, bool rollback = false)
{
    auto r = std::make_unique<ZRRpc::CVxUpdateComponents>();
    r->SetUrl(url);
    r->SetRollback(rollback);
    return r;
}

std::vector<unsigned> Counts(const CFakeUpdate& t)
{
    std::vector<unsigned> out;
    for (unsigned i = 0; i < ZRAgent::CUpdateThread::kLevelCount; ++i)
        out.push_back(t.GetLevel(i).count);
    while (!out.empty() && out.back() == 0)
        out.pop_back();
    return out;
}

TEST(update_thread, groups_sources_into_levels)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> priorities;
        std::vector<unsigned> counts; // level 0 first
        bool tooMany;
    } cases[] = {
        {"runs of equal priorities", {5, 5, 7, 5}, {0, 2, 1, 1}, false},
        {"no priority at the head is level 1", {0, 0, 3}, {0, 2, 1}, false},
        {"all without priority", {0, 0, 0}, {0, 3}, false},
        {"one source", {9}, {0, 1}, false},
        {"16 distinct priorities", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, true},
    };
    for (const Case& c : cases) {
        FakeServices services;
        std::vector<std::string> urls;
        for (size_t i = 0; i < c.priorities.size(); ++i)
            urls.push_back("https://src" + std::to_string(i) + "/");
        for (size_t i = 0; i < c.priorities.size(); ++i)
            services.sources.push_back({urls[i].c_str(), c.priorities[i]});
        LogCapture log({"Update"});
        CFakeUpdate t;
        t.UpdateConfig(false);
        EXPECT_EQ(c.counts, Counts(t)) << c.name;
        EXPECT_EQ(c.tooMany, log.Has("[Update] Too many priorities")) << c.name;
        EXPECT_EQ(nullptr, t.GetLevel(0).first) << c.name << ": level 0 is for a requested source";
    }
}

TEST(update_thread, shuffle_keeps_the_sources_of_a_level)
{
    FakeServices services;
    const char* urls[] = {"https://a/", "https://b/", "https://c/", "https://d/", "https://e/", "https://f/"};
    for (const char* u : urls)
        services.sources.push_back({u, 4});
    services.sources.push_back({"https://last/", 9});
    CFakeUpdate t;
    std::set<std::vector<std::string>> orders;
    for (int round = 0; round < 20; ++round) {
        t.UpdateConfig(false);
        std::vector<std::string> level = t.LevelUrls(1);
        orders.insert(level);
        std::sort(level.begin(), level.end());
        EXPECT_EQ(std::vector<std::string>(std::begin(urls), std::end(urls)), level);
        EXPECT_EQ(std::vector<std::string>{"https://last/"}, t.LevelUrls(2)) << "levels do not mix";
    }
    EXPECT_GT(orders.size(), 1u) << "the order changes between reloads";
}

TEST(update_thread, request_refusals_and_acceptance)
{
    FakeServices services;
    CFakeUpdate t;
    int status = -1;
    wxString text = "untouched";

    t.loaded = false;
    EXPECT_TRUE(t.RequestUpdate(Request("https://a/").get(), status, text));
    EXPECT_EQ(1, status);
    EXPECT_EQ("Library not loaded", text);
    t.loaded = true;

    {
        std::thread holder([&t]() {
            wxMutexLocker hold(t.Mutex());
            int s = -1;
            wxString x;
            t.RequestUpdate(Request("https://a/").get(), s, x);
            EXPECT_EQ(1, s);
            EXPECT_EQ("Busy with exisiting update", x);
        });
        holder.join();
        EXPECT_EQ(0, t.GetQueuedAction()) << "a busy refusal queues nothing";
    }

    t.RequestUpdate(Request("", true).get(), status, text);
    EXPECT_EQ(1, status);
    EXPECT_EQ("No rollbacks exist", text);
    t.rollbackExists = true;
    text = "stale";
    t.RequestUpdate(Request("", true).get(), status, text);
    EXPECT_EQ(0, status);
    EXPECT_TRUE(text.empty()) << "an accepted rollback answers an empty text";
    EXPECT_EQ(2, t.GetQueuedAction());
    t.SetAction(0);

    t.RequestUpdate(Request("").get(), status, text);
    EXPECT_EQ(1, status);
    EXPECT_EQ("No sources set for update", text);
    EXPECT_EQ(0, t.GetQueuedAction());

    t.RequestUpdate(Request("https://relay:4122/").get(), status, text);
    EXPECT_EQ(0, status) << "a URL without configured sources is accepted";
    EXPECT_EQ(1, t.GetQueuedAction());
    EXPECT_EQ(std::vector<std::string>{"https://relay:4122/"}, t.LevelUrls(0));
    t.SetAction(0);

    // A later request without a URL does not fall back on the earlier URL.
    t.RequestUpdate(Request("").get(), status, text);
    EXPECT_EQ(1, status);
    EXPECT_EQ("No sources set for update", text);
    EXPECT_EQ(nullptr, t.GetLevel(0).first);

    // A URL and a pending configuration: both are there.
    services.sources.push_back({"https://configured/", 1});
    t.OnSecurityConfigurationChanged();
    t.RequestUpdate(Request("https://asked/").get(), status, text);
    EXPECT_EQ(0, status);
    EXPECT_EQ(std::vector<std::string>{"https://asked/"}, t.LevelUrls(0));
    EXPECT_EQ(std::vector<std::string>{"https://configured/"}, t.LevelUrls(1));
}

TEST(update_thread, loop_pass_actions)
{
    FakeServices services;
    CFakeUpdate t;
    LogCapture log({"Update"});

    t.SetAction(0);
    t.Pass();
    EXPECT_EQ(1, t.idles);
    t.SetAction(7);
    t.Pass();
    EXPECT_TRUE(log.Has("[Update] Unknown VX action: 7"));
    EXPECT_EQ(0, t.GetQueuedAction());
    EXPECT_EQ(0, services.heartbeats) << "an unknown action contacts no manager";

    t.SetAction(1);
    t.Pass();
    EXPECT_EQ(1, t.updates);
    EXPECT_EQ("9100|\n/resource/c22t2211/1.0/\n\ta\n", log.Find("9100|")) << "the trap text goes with the event";
    EXPECT_EQ(1, services.heartbeats);
    EXPECT_EQ(0, t.GetQueuedAction());

    t.updateWorks = false;
    t.SetAction(1);
    t.Pass();
    EXPECT_EQ(0u, log.Find("9102|7|failed").find("9102|7|failed\n/resource/"));

    services.hasConfig = false;
    t.SetAction(1);
    t.Pass();
    EXPECT_TRUE(log.Has("9102|0|No config set"));
    EXPECT_EQ(2, t.updates) << "no update without a configuration thread";

    t.SetAction(2);
    t.Pass();
    EXPECT_EQ(1, t.rollbacks);
    EXPECT_EQ(4, services.heartbeats);
}

TEST(update_thread, identity_texts)
{
    struct Case {
        const char* region;
        bool relay;
        const char* agent;   // GetProductId(true)
        const char* product; // GetProductId(false)
    } cases[] = {
        {"", false, "c22t2200v8.0.0l1p-1r1o1", "c22t2200v8.0.0l1p-1r1o1"},
        {"ja_JP", true, "c22t2200v8.0.0l4p-1r3o1", "c22t2202v8.0.0l4p-1r3o1"},
        {"zh_CN", true, "c22t2200v8.0.0l8p-1r5o1", "c22t2202v8.0.0l8p-1r5o1"},
        {"de_DE", false, "c22t2200v8.0.0l1p-1r1o1", "c22t2200v8.0.0l1p-1r1o1"},
    };
    for (const Case& c : cases) {
        FakeServices services;
        services.region = c.region;
        services.relay = c.relay;
        CFakeUpdate t;
        t.UpdateConfig(true);
        EXPECT_EQ(c.agent, t.GetProductId(true)) << c.region;
        EXPECT_EQ(c.product, t.GetProductId(false)) << c.region;
    }
    UDLRELAY_Product p;
    EXPECT_FALSE(ZRAgent::CUpdateThread::StringToProduct("c22t2200l1p-1r1o1", p)) << "no version part";
    ASSERT_TRUE(ZRAgent::CUpdateThread::StringToProduct("c22t2202v8.1.3l4p-1r3o1", p));
    EXPECT_EQ(2202, p.type);
    EXPECT_EQ(1u, p.version.minor);
    EXPECT_EQ(0u, p.reserved[0]);
    wxString text;
    ZRAgent::CUpdateThread::ProductToString(p, text, true);
    EXPECT_EQ("c22t2202v8.1.3l4p-1r3o1", text);
    ZRAgent::CUpdateThread::ProductToString(p, text, false);
    EXPECT_EQ("c22t2202l4p-1r3o1", text);

    FakeServices services;
    CFakeUpdate t;
    p.oem = -10;
    EXPECT_EQ(nullptr, t.GetComponentInfo(p, true)) << "not a real component";
    p.oem = 1;
    std::unique_ptr<ZRRpc::CVxComponentInfo> info(t.GetComponentInfo(p, true));
    ASSERT_NE(nullptr, info);
    EXPECT_EQ("8.0001.3", info->GetVersion());
    EXPECT_EQ("c22t2202v8.1.3l4p-1r3o1", info->GetName());
}

TEST(update_thread, version_display_forms)
{
    struct Numeric {
        int productClass, type;
        uint64_t n, m, b;
        const char* shown;
    } numeric[] = {
        {3, 4, 1234567, 0, 0, "12.345.67"},
        {3, 0x4000000, 12345, 0, 0, "12.345"},
        {3, 0x40000010, 1234, 0, 0, "12.34"},
        {3, 0x48000100, 1234567, 0, 0, "12.34567"},
        {3, 77, 1234, 0, 0, "1234"},
        {3, 4, 8, 5000, 0, "8.5"},
        {22, 2213, 9, 5000, 123, "9.500.123"},
        {22, 2211, 9, 5000, 123, "9.5.123"},
        {2, 4, 8, 500, 1234, "8.050.1234"},
        {2, 99, 3, 0, 0, "3.0"},
        {2, 99, 3, 12345, 0, "3.12345"},
        {1, 1, 1, 7, 2, "1.0007.2"},
    };
    for (const Numeric& c : numeric) {
        UDL_Version v{c.n, c.m, c.b};
        wxString out = "old";
        EXPECT_TRUE(ZRAgent::CUpdateThread::ConvertVersionFormatVX2UI(c.productClass, c.type, &v, out));
        EXPECT_EQ(c.shown, out) << c.productClass << "/" << c.type << " " << c.n << "." << c.m << "." << c.b;
    }
    struct Text {
        int productClass, type;
        const char* text;
        const char* shown;
    } texts[] = {
        {22, 2211, "9.5.123", "9.5.123"}, {22, 2213, "9.5.123", "9.500.123"}, {22, 2211, "9.05", "9.05"},
        {22, 2211, "1.2.3.4", "1.2.3.4"}, {22, 2211, "1.23456", "1.23456"},   {22, 2211, "1..2", "1..2"},
        {22, 2211, "1.x", "1.x"},         {22, 2211, "", ""},                 {3, 4, "1234567", "12.345.67"},
        {22, 2211, "0", "0.0"},
    };
    for (const Text& c : texts) {
        wxString out;
        ZRAgent::CUpdateThread::ConvertVersionFormatVX2UI(c.productClass, c.type, wxString(c.text), out);
        EXPECT_EQ(c.shown, out) << c.text;
    }
    const wxString longText(wxString('1', 101));
    wxString out;
    ZRAgent::CUpdateThread::ConvertVersionFormatVX2UI(22, 2211, longText, out);
    EXPECT_EQ(longText, out);
    out = "v";
    ZRAgent::CUpdateThread::FormatVersion(8, 5000, 0, out, 3);
    EXPECT_EQ("v8.5", out) << "FormatVersion appends";
}

TEST(update_thread, trace_trap_groups_and_cuts)
{
    LogCapture log;
    ZRAgent::CTraceTrap trap;
    trap.LogText("not gathered");
    EXPECT_TRUE(trap.GetText().empty());
    trap.m_bEnabled = true;
    trap.LogText("c22t2211/1.0/a.bin");
    trap.LogText("c22t2211/1.0/b.bin");
    trap.LogText("c2t5/2.0/c");
    trap.Log("%s %d%%", "https://src/ Success", 100);
    EXPECT_EQ("c22t2211/1.0/\n\ta.bin\n\tb.bin\nc2t5/2.0/\n\tc\nhttps://src/\n\t Success 100%\n", trap.GetText().ToStdString());

    trap.Clear();
    trap.LogText(std::string(5000, 'x'));
    trap.Publish(wxString('9', 100));
    const std::string line = log.Lines().back();
    EXPECT_EQ(std::string(64, '9') + "\n" + std::string(4000, 'x'), line);
    trap.m_bEnabled = false;
    trap.Publish("9100|");
    EXPECT_EQ("9100|", log.Lines().back()) << "a disabled trap adds no text";
}

} // namespace
