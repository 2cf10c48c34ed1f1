// Agent events stored per second (one prepared insert per event, WAL,
// synchronous FULL) and keyed opens per second (raw 32-byte key, no key
// derivation), in a temporary working directory.
#include "AgentEventLog.h"
#include "DatabaseSchema.h"
#include "SqliteDatabase.h"

#include <benchmark/benchmark.h>

#include <wx/init.h>

#include <cstdlib>
#include <string>

namespace {

struct BenchEnv : ZRAgent::ISqliteEnvironment {
    std::string dir;
    wxMemoryBuffer key;
    wxString GetDatabasePath(int id) const override
    {
        static const char* const names[] = {"qv_agent.db", "lca.db", "si.db", "am.db", "urep.db"};
        return id >= 0 && id < 5 ? wxString::FromUTF8((dir + "/" + names[id]).c_str()) : wxString();
    }
    bool GetDatabaseKey(wxMemoryBuffer& out) const override
    {
        out = key;
        return true;
    }
    bool IsTerminating() const override { return false; }
    wxSQLite3AggregateFunction* GetHashAggregate() const override { return nullptr; }
};

struct NullSyslog : ZRAgent::ISyslogSink {
    void Open(const char*) override {}
    void Write(int, const wxString&) override {}
    void Close() override {}
};

BenchEnv* Setup()
{
    static BenchEnv* env = nullptr;
    if (env)
        return env;
    wxInitialize();
    ZRAgent::CSqliteDatabase::InitializeSQLite();
    env = new BenchEnv;
    char tmpl[] = "/tmp/qva-dbbench-XXXXXX";
    env->dir = mkdtemp(tmpl);
    for (int i = 0; i < 32; i++)
        env->key.AppendByte(static_cast<char>(i * 13 + 1));
    ZRAgent::CSqliteDatabase::SetEnvironment(env);
    ZRAgent::DoDatabase(ZRAgent::DB_AGENT, ZRAgent::sqlSchemaAgentVersion, ZRAgent::sqlSchemaAgent);
    ZRAgent::DoDatabase(ZRAgent::DB_LCA, ZRAgent::sqlSchemaLcaVersion, ZRAgent::sqlSchemaLca);
    return env;
}

void BM_AgentEventsStored(benchmark::State& state)
{
    Setup();
    static NullSyslog sink;
    ZRAgent::CAgentLogWatcher::SetSyslogSink(&sink);
    ZRAgent::SLogWatcherSetup setup;
    ZRAgent::CAgentLogWatcher watcher(setup);
    for (auto _ : state)
        watcher.DoLog(wxLOG_Error, wxT("5005|bench|event"));
    state.SetItemsProcessed(state.iterations());
    watcher.Clear();
}
BENCHMARK(BM_AgentEventsStored)->Unit(benchmark::kMicrosecond);

void BM_KeyedOpen(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        ZRAgent::CSqliteDatabase db;
        bool ok = db.Open(ZRAgent::DB_LCA, WXSQLITE_JOURNALMODE_WAL, true);
        benchmark::DoNotOptimize(ok);
        db.Close();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyedOpen)->Unit(benchmark::kMicrosecond);

void BM_PlainOpen(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        ZRAgent::CSqliteDatabase db;
        bool ok = db.Open(ZRAgent::DB_AGENT, WXSQLITE_JOURNALMODE_WAL, true);
        benchmark::DoNotOptimize(ok);
        db.Close();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainOpen)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
