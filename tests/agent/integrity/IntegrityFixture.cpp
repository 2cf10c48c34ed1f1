#include "IntegrityFixture.h"

#include "qvacore/Time.h"
#include "rpc/IntegrityRule.h"

#include <wx/utils.h>

#include <stdexcept>

namespace integritytest {

std::mutex StubScanner::s_lock;
std::vector<wxString> StubScanner::s_keys;
std::vector<wxString> StubScanner::s_gathered;
std::atomic<int> StubScanner::s_stopAfterKeys{0};
std::atomic<int> StubScanner::s_callsBeforeFailing{0};
std::atomic<int> StubScanner::s_failGatherCalls{0};
std::atomic<int> StubScanner::s_throwInMatch{0};
std::atomic<int> StubScanner::s_holdAfterKeys{0};
std::atomic<bool> StubScanner::s_stopEveryScanner{false};

void StubScanner::Reset()
{
    std::lock_guard<std::mutex> hold(s_lock);
    s_keys.clear();
    s_gathered.clear();
    s_stopAfterKeys = 0;
    s_callsBeforeFailing = 0;
    s_failGatherCalls = 0;
    s_throwInMatch = 0;
    s_holdAfterKeys = 0;
    s_stopEveryScanner = false;
}

bool StubScanner::MatchSet(QvaCore::XMLObjectList&, ZRRpc::CSqlEntitySet& set, const ZRRpc::FeatureList& features,
                           const ZRRpc::PatternList& patterns, const ZRRpc::CSqlIntegrityRule& rule, int,
                           const QvaCore::Int64Set&)
{
    if (s_throwInMatch.exchange(0) != 0)
        throw std::runtime_error("stand-in scanner fault");
    if (s_stopEveryScanner) {
        requestExit(); // as if the scanner had died before matching
        return true;
    }
    std::vector<wxString> keys;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        keys = s_keys;
    }
    BeginTransaction();
    for (const wxString& key : keys)
        if (GetKeyMatcher().EntityMatches(key, key, features, patterns))
            InsertEntity(set, rule, key);
    CommitTransaction();
    return true;
}

void StubScanner::GatherAttributes(const wxString& key, ZRAgent::EntityInfoList& entities)
{
    if (s_callsBeforeFailing > 0)
        --s_callsBeforeFailing;
    else if (s_failGatherCalls > 0) {
        --s_failGatherCalls;
        throw wxSQLite3Exception(WXSQLITE_ERROR, "injected fault");
    }
    {
        std::lock_guard<std::mutex> hold(s_lock);
        s_gathered.push_back(key);
    }
    QvaCore::MapStringToInt64Set columns;
    for (ZRAgent::SEntityInfo& e : entities)
        QvaCore::AddToMapSet(columns, "monitorUser", e.entity->GetEntityId());
    GatherAttributesOfEntity(key, columns);
    if (s_stopAfterKeys > 0 && --s_stopAfterKeys == 0)
        requestExit(); // as if the scanner had died here
    if (s_holdAfterKeys > 0 && --s_holdAfterKeys == 0)
        while (!ShouldShutdown())
            TestDestroy(10);
}

void StubScanner::RecordAttribute(const wxString& key, const wxString& column, const QvaCore::Int64Set& ids)
{
    WriteAttribute(column, key, wxString(), ids, wxString());
}

void TestHost::StopThread(QvaCore::CRunnable* thread)
{
    if (thread == nullptr)
        return;
    thread->requestExit();
    thread->interrupt();
    while (thread->isRunning())
        wxMilliSleep(5);
    thread->join();
}

void TestHost::GetIntegrityRules(QvaCore::XMLObjectList& rules) const
{
    rules.ClearChildren();
    std::lock_guard<std::mutex> hold(lock);
    for (const std::string& xml : rulesXml) {
        std::unique_ptr<ZRRpc::CIntegrityRule> rule(new ZRRpc::CIntegrityRule);
        EXPECT_TRUE(rule->FromXMLBytes(xml)) << xml;
        rules.Add(std::move(rule));
    }
}

void IntegrityTest::SetUp()
{
    DbTest::SetUp();
    ASSERT_TRUE(ZRAgent::DoDatabase(ZRAgent::DB_SI, ZRAgent::sqlSchemaSiVersion, ZRAgent::sqlSchemaSi));
    host.workDir = wxString::FromUTF8(tmp->path().c_str());
    ZRAgent::SetIntegrityHost(&host);
    StubScanner::Reset();
    StubScanner::Register();
}

void IntegrityTest::TearDown()
{
    m_db.reset();
    StubScanner::Unregister();
    ZRAgent::SetIntegrityHost(nullptr);
    DbTest::TearDown();
}

ZRAgent::CSqliteDatabase& IntegrityTest::Db()
{
    if (!m_db) {
        m_db.reset(new ZRAgent::CSqliteDatabase);
        EXPECT_TRUE(m_db->Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL));
    }
    return *m_db;
}

int IntegrityTest::Count(const wxString& sql)
{
    return Db().ExecuteScalar(sql);
}

int64_t IntegrityTest::ScanStartingId()
{
    Db().ExecuteUpdate("INSERT INTO Entitys (entityType) VALUES ('-ScanStart-');");
    const int64_t start = Db().GetLastRowId().GetValue();
    Db().ExecuteUpdate("DELETE FROM Entitys WHERE entityType = '-ScanStart-';");
    return start;
}

IntegrityTest::SNewSubscan IntegrityTest::NewSubscan(const wxString& entityType, int kind, int64_t startingId)
{
    ZRRpc::CSqlScan scan;
    scan.SetAttributeInt("startTime", QvaCore::TimeNowMillis());
    scan.SetAttributeInt("startingHighestExistingEntityId", startingId);
    scan.SetAttributeInt("incrementalScan", kind);
    ZRAgent::SqlInsert(Db(), scan);
    ZRRpc::CSqlSubscan sub;
    sub.SetAttributeInt("scanId", scan.GetScanId());
    sub.SetAttribute("entityType", entityType);
    sub.SetScanStep(0);
    ZRAgent::SqlInsert(Db(), sub);
    return {scan.GetScanId(), sub.GetSubscanId()};
}

} // namespace integritytest
