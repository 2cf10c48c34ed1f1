// Shared fixtures of the integrity tests: a fresh si.db in a temporary
// working directory, a host whose settings, rules, mode and free disk space
// the test sets, and a stand-in scanner over an in-memory key list.
#pragma once

#include "DbTestSupport.h"

#include "DatabaseSchema.h"
#include "IntegrityHost.h"
#include "IntegrityScanThread.h"
#include "SqlRecord.h"
#include "SystemIntegrityThread.h"

#include "qvacore/Runnable.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace ZRAgent {

// Reaches the controller's state for checks.
class CSystemIntegrityThreadTestAccess
{
public:
    static bool ProblemsReported(const CSystemIntegrityThread& t) { return t.m_bProblemsReported; }
    static bool RulesDiffer(const CSystemIntegrityThread& t) { return t.m_bRulesDiffer; }
    static bool RebuildRequested(CSystemIntegrityThread& t)
    {
        wxMutexLocker hold(t.m_StateMutex);
        return t.m_bRebuildBaselineRequested;
    }
    static QvaCore::Int64Set RequestedRuleIds(CSystemIntegrityThread& t)
    {
        wxMutexLocker hold(t.m_StateMutex);
        return t.m_RequestedRuleIds;
    }
    // Runs the ingestion pass on the caller's thread.
    static void Ingest(CSystemIntegrityThread& t)
    {
        ASSERT_TRUE(t.OpenSystemIntegrityDb());
        t.OnSecurityConfigurationChanged();
        wxMutexLocker hold(t.m_StateMutex);
        t.OnRulesChangedHaveLock();
    }
    static void Close(CSystemIntegrityThread& t) { t.CloseSystemIntegrityDb(); }
    static bool OnChangeDataAvailable(const CSystemIntegrityThread& t) { return t.m_bOnChangeDataAvailable; }
    static int64_t LastPollSubscanCount(CSystemIntegrityThread& t)
    {
        wxMutexLocker hold(t.m_StateMutex);
        return t.m_LastPollSubscanCount;
    }
};

} // namespace ZRAgent

namespace integritytest {

using ControllerAccess = ZRAgent::CSystemIntegrityThreadTestAccess;

inline std::string Joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

class TestHost : public ZRAgent::IIntegrityHost
{
public:
    bool IsTerminating() const override { return terminating; }
    bool IsTestMode() const override { return testMode; }
    bool HasConfiguration() const override { return true; }
    wxString GetWorkingDirectory() const override { return workDir; }
    void UpdateLastHeartbeatTimestamp(bool) override { ++heartbeats; }
    void StopThread(QvaCore::CRunnable* thread) override;
    bool GetIntegritySettings(ZRAgent::SIntegritySettings& s) const override
    {
        std::lock_guard<std::mutex> hold(lock);
        s = settings;
        return true;
    }
    void GetIntegrityRules(QvaCore::XMLObjectList& rules) const override;
    bool GetFreeDiskSpace(const wxString&, int64_t& freeBytes) const override
    {
        ++diskQueries;
        freeBytes = freeMb.load() * 1048576;
        return true;
    }
    bool IsIntegrityScanRunning() const override { return scanRunning; }
    bool ManagerVersionIsGreaterOrEqual(int32_t major, int32_t minor, int32_t build) const override
    {
        return major * 1000000LL + minor * 1000LL + build <= managerVersion.load();
    }
    // The rules as the configuration gives them: <IntegrityRule .../> texts.
    void SetRules(const std::vector<std::string>& xml)
    {
        std::lock_guard<std::mutex> hold(lock);
        rulesXml = xml;
    }

    std::atomic<bool> terminating{false};
    std::atomic<bool> testMode{false};
    std::atomic<int> heartbeats{0};
    std::atomic<bool> scanRunning{false};
    std::atomic<long long> managerVersion{7000130}; // major.minor.build as 7 000 130
    std::atomic<int64_t> freeMb{100000};
    mutable std::atomic<int> diskQueries{0};
    wxString workDir;
    mutable std::mutex lock;
    ZRAgent::SIntegritySettings settings; // [lock]

private:
    std::vector<std::string> rulesXml; // [lock]
};

// The stand-in scanner of the tests, for the entity type User: its keys are
// the process-wide key list; it writes the attribute "user" (the key) for
// every key its set's includes and excludes accept.
class StubScanner : public ZRAgent::CIntegrityScanThread
{
public:
    explicit StubScanner(ZRRpc::CSqlSubscan* subscan) : CIntegrityScanThread(subscan) {}
    wxString GetThreadName() const override { return "StubScanner"; }

    static ZRAgent::CIntegrityScanThread* Make(ZRRpc::CSqlSubscan* subscan) { return new StubScanner(subscan); }
    static void Register() { RegisterScanner("User", &Make); }
    static void Unregister() { RegisterScanner("User", nullptr); }
    // The type gets no scanner: its maker makes none (the agent's own
    // scanners serve it once the stand-in is unregistered).
    static void RegisterNone() { RegisterScanner("User", &MakeNone); }
    static ZRAgent::CIntegrityScanThread* MakeNone(ZRRpc::CSqlSubscan*) { return nullptr; }

    // Shared by every stand-in scanner of the process.
    static std::mutex s_lock;
    static std::vector<wxString> s_keys;              // [s_lock]
    static std::vector<wxString> s_gathered;          // [s_lock] keys in GatherAttributes order
    static std::atomic<int> s_stopAfterKeys;          // >0: the scanner stops itself after that many keys
    static std::atomic<int> s_callsBeforeFailing;     // GatherAttributes calls that succeed before the failures
    static std::atomic<int> s_failGatherCalls;        // then this many calls throw a database error
    static std::atomic<int> s_throwInMatch;           // MatchSet throws a plain exception once
    static std::atomic<int> s_holdAfterKeys;          // >0: after that many keys the scanner waits to be stopped
    static std::atomic<bool> s_stopEveryScanner;      // every scanner stops itself before matching
    static void Reset();

protected:
    ZRRpc::CSqlEntitySet* CreateEntitySetObject() const override { return new ZRRpc::CSqlUserEntitySet; }
    QvaCore::XMLObjectList* CreateEntitySetCollection() const override { return new ZRRpc::CSqlUserEntitySets; }
    void GatherAttributes(const wxString& key, ZRAgent::EntityInfoList& entities) override;
    bool MatchSet(QvaCore::XMLObjectList& sets, ZRRpc::CSqlEntitySet& set, const ZRRpc::FeatureList& features,
                  const ZRRpc::PatternList& patterns, const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                  const QvaCore::Int64Set& ids) override;
    void RecordAttribute(const wxString& key, const wxString& column, const QvaCore::Int64Set& ids) override;
    const ZRRpc::CSystemIntegrityKeyMatch& GetKeyMatcher() const override { return m_matcher; }
    wxString GetTraceMask() const override { return "SysI-Stub"; }

private:
    ZRRpc::CSystemIntegrityKeyMatch m_matcher;
};

// A fresh si.db and the test host, installed for the test.
class IntegrityTest : public dbtest::DbTest
{
protected:
    void SetUp() override;
    void TearDown() override;
    // A connection of the test's own.
    ZRAgent::CSqliteDatabase& Db();
    int Count(const wxString& sql);
    // As the controller starts a scan: an id no row has, below every row
    // the scan writes and above every older one.
    int64_t ScanStartingId();
    // A scan row of `kind` (0 baseline, 1 scan for changes) starting above
    // `startingId`, and a subscan of `entityType` on it at its first step.
    struct SNewSubscan
    {
        int64_t scanId;
        int64_t subscanId;
    };
    SNewSubscan NewSubscan(const wxString& entityType, int kind, int64_t startingId = 0);
    TestHost host;

private:
    std::unique_ptr<ZRAgent::CSqliteDatabase> m_db;
};

} // namespace integritytest
