// Fixtures of the log-inspection tests: an application object (for the
// configuration thread), a temporary working directory that is also the
// current directory, lca.db with its schema, a host whose services the test
// controls, and a log sink that keeps every message.
#pragma once

#include "ThreadFixture.h"

#include "DatabaseSchema.h"
#include "DbTestSupport.h"
#include "LogInspectionHost.h"
#include "LogInspectionThread.h"
#include "SqliteDatabase.h"

#include "qvacore/Text.h"
#include "rpc/SecurityConfiguration.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <unistd.h>

namespace ZRAgent {
// Reaches the thread's run state without running it.
class CLogInspectionThreadTestAccess
{
public:
    static bool OpenDb(CLogInspectionThread& t) { return t.OpenEventDatabase(); }
    static CSqliteDatabase* Db(CLogInspectionThread& t) { return t.m_db.get(); }
    static std::map<int, int>& Map(CLogInspectionThread& t) { return t.m_ruleIdMap; }
    static void SetMinFreeMb(CLogInspectionThread& t, int mb) { t.m_minFreeMb = mb; }
    static void SetMaxDbSize(CLogInspectionThread& t, int64_t bytes) { t.m_maxDbSize = bytes; }
    static void Run(CLogInspectionThread& t) { t.OnRun(); }
    static void Exit(CLogInspectionThread& t) { t.OnExit(); }
};
} // namespace ZRAgent

namespace litest {

using Access = ZRAgent::CLogInspectionThreadTestAccess;

class TestHost : public ZRAgent::CLogInspectionHost
{
public:
    std::atomic<bool> testMode{true};
    wxString workDir;
    std::atomic<int> heartbeats{0};
    // Free disk bytes reported; negative: the query fails.
    std::atomic<long long> freeBytes{1LL << 40};
    std::atomic<int> diskQueries{0};
    // Size reported for lca.db; negative: the real size.
    std::atomic<long long> fileSize{-1};

    bool IsTestMode() const override { return testMode.load(); }
    wxString GetWorkDir() const override { return workDir; }
    long GetIniLong(const wxString&, long fallback) const override { return fallback; }
    wxString GetSetting(const wxString& name) const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto it = m_settings.find(name);
        return it != m_settings.end() ? it->second : wxString();
    }
    void StoreSetting(const wxString& name, const wxString& value) const override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_settings[name] = value;
    }
    void RequestEarlyHeartbeat() const override { ++const_cast<TestHost*>(this)->heartbeats; }
    bool GetFreeDiskBytes(const wxString&, uint64_t& bytes) const override
    {
        ++const_cast<TestHost*>(this)->diskQueries;
        if (freeBytes.load() < 0)
            return false;
        bytes = static_cast<uint64_t>(freeBytes.load());
        return true;
    }
    bool GetFileSize(const wxString& path, int64_t& bytes) const override
    {
        if (fileSize.load() < 0)
            return CLogInspectionHost::GetFileSize(path, bytes);
        bytes = fileSize.load();
        return true;
    }

private:
    mutable std::mutex m_lock;
    mutable std::map<wxString, wxString> m_settings;
};

inline std::string B64(const std::string& text)
{
    return std::string(QvaCore::toBase64String(text).utf8_str());
}

inline std::string Attr(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + value + "\"";
}

// One LogInspectionRule item of a configuration document.
inline std::string RuleItem(int id, const std::string& identifier, const std::string& rules,
                            const std::string& collector, const std::string& engineIds)
{
    return "<LogInspectionRule" + Attr("id", std::to_string(id)) + Attr("name", "rule " + std::to_string(id)) +
           Attr("identifier", identifier) + Attr("ruleText", B64(rules)) + Attr("collectorText", B64(collector)) +
           Attr("engineRuleIds", engineIds) + "/>";
}

inline std::string DecoderItem(int id, const std::string& decoders)
{
    return "<LogInspectionDecoder" + Attr("id", std::to_string(id)) + Attr("decoderText", B64(decoders)) + "/>";
}

struct LiFixture : cfgtest::AppFixture {
    std::unique_ptr<cfgtest::TestThread> config;
    dbtest::TestEnvironment env;
    dbtest::CaptureLog* log = nullptr;
    wxLog* previousLog = nullptr;
    TestHost host;
    std::string oldCwd;

    void SetUp() override
    {
        AppFixture::SetUp();
        char cwd[4096];
        oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
        ASSERT_EQ(0, chdir(dir.path().c_str()));
        // SQLite's process-wide set-up, once, inside the framework the
        // harness initialised.
        static const bool sqliteReady = (ZRAgent::CSqliteDatabase::InitializeSQLite(), true);
        (void)sqliteReady;
        env.dir = dir.path();
        for (int i = 0; i < 32; i++)
            env.key.AppendByte(static_cast<char>(1 + i * 7));
        ZRAgent::CSqliteDatabase::SetEnvironment(&env);
        ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_LCA, ZRAgent::sqlSchemaLcaVersion, ZRAgent::sqlSchemaLca));
        log = new dbtest::CaptureLog;
        previousLog = wxLog::SetActiveTarget(log);
        host.workDir = wxString::FromUTF8(dir.path().c_str());
        ZRAgent::SetLogInspectionHost(&host);
        ZRAgent::CLogInspectionThread::ResetStoreGuards();
        config.reset(new cfgtest::TestThread);
    }
    void TearDown() override
    {
        config.reset();
        ZRAgent::SetLogInspectionHost(nullptr);
        delete wxLog::SetActiveTarget(previousLog);
        ZRAgent::CSqliteDatabase::SetEnvironment(nullptr);
        if (chdir(oldCwd.c_str()) != 0) {
        }
        AppFixture::TearDown();
    }
    // Installs a configuration from the inner XML of its sections.
    void Configure(const std::string& rules, const std::string& decoders, const std::string& agentAttributes = "")
    {
        ZRRpc::CSecurityConfiguration* c = new ZRRpc::CSecurityConfiguration;
        std::string xml = "<SecurityConfiguration><LogInspectionRules>" + rules +
                          "</LogInspectionRules><LogInspectionDecoders>" + decoders +
                          "</LogInspectionDecoders><AgentConfiguration " + agentAttributes +
                          "/></SecurityConfiguration>";
        ASSERT_TRUE(c->FromXMLBytes(xml)) << xml;
        config->SetConfig(c);
    }
    int Count(const std::string& part) const
    {
        int n = 0;
        for (const std::string& m : log->Messages())
            if (m.find(part) != std::string::npos)
                ++n;
        return n;
    }
    std::string Messages(const std::string& part) const
    {
        std::string all;
        for (const std::string& m : log->Messages())
            if (m.find(part) != std::string::npos)
                all += m + "\n";
        return all;
    }
    bool Exists(const char* name) const { return access((dir.path() + "/" + name).c_str(), F_OK) == 0; }
};

} // namespace litest
