// A baseline of one entity type by the scanner base's step machine: a
// stand-in scanner matches every key of an in-memory list into one set and
// writes a fixed number of attributes per key; the figures are the Entitys
// and Attributes rows written per second (wall time, WAL, the default
// commit interval), over a fresh si.db in a temporary directory.
#include "IntegrityBenchSupport.h"
#include "IntegrityScanThread.h"
#include "SqlRecord.h"

#include "qvacore/Time.h"

#include <benchmark/benchmark.h>

#include <wx/init.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using integritybench::BenchEnv;

std::vector<wxString> s_keys;
const char* const kColumns[] = {"monitorUser", "monitorGroup", "monitorFullName", "monitorHomeFolder"};

class BenchScanner : public ZRAgent::CIntegrityScanThread
{
public:
    explicit BenchScanner(ZRRpc::CSqlSubscan* s) : CIntegrityScanThread(s) {}
    wxString GetThreadName() const override { return "BenchScanner"; }

protected:
    ZRRpc::CSqlEntitySet* CreateEntitySetObject() const override { return new ZRRpc::CSqlUserEntitySet; }
    QvaCore::XMLObjectList* CreateEntitySetCollection() const override { return new ZRRpc::CSqlUserEntitySets; }
    void GatherAttributes(const wxString& key, ZRAgent::EntityInfoList& entities) override
    {
        QvaCore::MapStringToInt64Set columns;
        for (ZRAgent::SEntityInfo& e : entities)
            for (const char* c : kColumns)
                QvaCore::AddToMapSet(columns, c, e.entity->GetEntityId());
        GatherAttributesOfEntity(key, columns);
    }
    bool MatchSet(QvaCore::XMLObjectList&, ZRRpc::CSqlEntitySet& set, const ZRRpc::FeatureList&,
                  const ZRRpc::PatternList&, const ZRRpc::CSqlIntegrityRule& rule, int,
                  const QvaCore::Int64Set&) override
    {
        BeginTransaction();
        for (const wxString& key : s_keys)
            InsertEntity(set, rule, key);
        CommitTransaction();
        return true;
    }
    void RecordAttribute(const wxString& key, const wxString& column, const QvaCore::Int64Set& ids) override
    {
        WriteAttribute(column, key + column, wxString(), ids, wxString());
    }
    const ZRRpc::CSystemIntegrityKeyMatch& GetKeyMatcher() const override { return m_matcher; }
    wxString GetTraceMask() const override { return "SysI-Bench"; }

private:
    ZRRpc::CSystemIntegrityKeyMatch m_matcher;
};

BenchEnv* Setup()
{
    static BenchEnv* env = nullptr;
    if (env)
        return env;
    env = integritybench::Setup();
    ZRAgent::CIntegrityScanThread::RegisterScanner(
        "User", [](ZRRpc::CSqlSubscan* s) -> ZRAgent::CIntegrityScanThread* { return new BenchScanner(s); });
    return env;
}

void BM_BaselineStepMachine(benchmark::State& state)
{
    Setup();
    const int keys = static_cast<int>(state.range(0));
    s_keys.clear();
    for (int i = 0; i < keys; i++)
        s_keys.push_back(wxString::Format("user%07d", i));
    ZRAgent::CSqliteDatabase db;
    db.Open(ZRAgent::DB_SI, WXSQLITE_JOURNALMODE_WAL);
    db.ExecuteUpdate("DELETE FROM IntegrityRules; DELETE FROM Entitys; DELETE FROM Scans;");
    db.ExecuteUpdate("INSERT INTO IntegrityRules (integrityRuleId, name) VALUES (1, 'bench');");
    db.ExecuteUpdate("INSERT INTO UserSets (integrityRuleId) VALUES (1);");
    for (auto _ : state) {
        state.PauseTiming();
        db.ExecuteUpdate("DELETE FROM Entitys; DELETE FROM Scans;");
        ZRRpc::CSqlScan scan;
        scan.SetAttributeInt("startTime", QvaCore::TimeNowMillis());
        scan.SetAttributeInt("startingHighestExistingEntityId", db.ExecuteScalar("SELECT IFNULL(MAX(entityId),0) FROM Entitys;"));
        scan.SetAttributeInt("incrementalScan", 0);
        ZRAgent::SqlInsert(db, scan);
        ZRRpc::CSqlSubscan* sub = new ZRRpc::CSqlSubscan;
        sub->SetAttributeInt("scanId", scan.GetScanId());
        sub->SetAttribute("entityType", "User");
        sub->SetScanStep(0);
        ZRAgent::SqlInsert(db, *sub);
        std::unique_ptr<ZRAgent::CIntegrityScanThread> t(ZRAgent::CIntegrityScanThread::CreateIntegrityScanThread(nullptr, sub));
        state.ResumeTiming();
        t->start(50);
        while (t->isRunning())
            wxMilliSleep(1);
    }
    if (getenv("QVA_BENCH_PLAN")) {
        wxSQLite3ResultSet plan = db.ExecuteQuery(
            "EXPLAIN QUERY PLAN SELECT * FROM [Entitys] NATURAL JOIN [UserSets] WHERE [entityId]>1 AND "
            "[keyCanonical]>'a' AND [entityType]='User' ORDER BY [keyCanonical];");
        while (plan.NextRow())
            fprintf(stderr, "plan: %s\n", static_cast<const char*>(plan.GetAsString(3).utf8_str()));
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["entities/s"] = benchmark::Counter(runs * keys, benchmark::Counter::kIsRate);
    state.counters["attributes/s"] =
        benchmark::Counter(runs * keys * (sizeof(kColumns) / sizeof(kColumns[0])), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselineStepMachine)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
