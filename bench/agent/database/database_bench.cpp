// Agent events stored per second (one prepared insert per event, WAL,
// synchronous FULL), the same rows stored the same way through the bare
// SQLite API into a plain and an SQLCipher file, and keyed opens per second
// (raw 32-byte key, no key derivation), in a temporary working directory.
//
// Every figure is wall time (UseRealTime): the cost of a stored row is
// mostly the wait for the disk, which the CPU time of the calling thread
// does not see.
#include "AgentEventLog.h"
#include "DatabaseSchema.h"
#include "SqliteDatabase.h"
#include "rpc/AgentEvent.h"
#include "tempdir.h"

#include <benchmark/benchmark.h>

#include <sqlcipher/sqlite3.h>

#include <wx/init.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct BenchEnv : ZRAgent::ISqliteEnvironment {
    qva::test::TempDir tmp{"qva-dbbench-"};
    std::string dir = tmp.path();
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
    static BenchEnv instance;
    env = &instance;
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
BENCHMARK(BM_AgentEventsStored)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The schema version of `db`'s main database; -1 when it cannot be read.
int UserVersion(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

// A connection of the bare SQLite API to `path` as the agent sets one up:
// keyed as the agent keys (raw key, 4096-byte cipher pages) when `key` is
// given, WAL, synchronous FULL, the agent database's schema in a new file.
sqlite3* OpenPeer(const std::string& path, const wxMemoryBuffer* key)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        return nullptr;
    bool ok = true;
    if (key) {
        const std::string literal(ZRAgent::SqlcipherRawKeyLiteral(*key).utf8_str());
        ok = sqlite3_key(db, literal.data(), static_cast<int>(literal.size())) == SQLITE_OK &&
             sqlite3_exec(db, "PRAGMA cipher_page_size = 4096;", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    const char* const wal = "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;";
    ok = ok && sqlite3_exec(db, wal, nullptr, nullptr, nullptr) == SQLITE_OK;
    const int version = ok ? UserVersion(db) : -1;
    ok = version > 0 ||
         (version == 0 && sqlite3_exec(db, ZRAgent::sqlSchemaAgent[0], nullptr, nullptr, nullptr) == SQLITE_OK);
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// The peers of BM_AgentEventsStored: the row the watcher stores for
// "5005|bench|event", inserted the way it inserts it (one prepared
// statement, values bound as text, one implicit transaction per row) into
// a plain file (keyed 0) and an SQLCipher file (keyed 1).
void BM_PeerEventsStored(benchmark::State& state)
{
    BenchEnv* env = Setup();
    const bool keyed = state.range(0) != 0;
    sqlite3* db = OpenPeer(env->dir + (keyed ? "/peer-sqlcipher.db" : "/peer-plain.db"), keyed ? &env->key : nullptr);
    ZRRpc::CAgentEvent event;
    event.SetCode(5005);
    event.SetSeverity(ZRRpc::CAgentEvent::ToSeverity(wxLOG_Error));
    event.SetTime(1767600000);
    event.SetTimeMillis(1767600000000LL);
    event.SetData(wxT("bench|event"));
    QvaCore::SqlStatement insert;
    sqlite3_stmt* stmt = nullptr;
    if (db == nullptr || !event.SQLInsert(insert) ||
        sqlite3_prepare_v2(db, insert.sql.utf8_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError("peer database cannot be set up");
        sqlite3_close(db);
        return;
    }
    std::vector<std::string> values;
    for (const QvaCore::SqlValue& v : insert.values)
        values.push_back(v.isNull ? std::string() : std::string(v.text.utf8_str()));
    for (auto _ : state) {
        for (size_t i = 0; i < values.size(); i++) {
            const int index = static_cast<int>(i + 1);
            if (insert.values[i].isNull)
                sqlite3_bind_null(stmt, index);
            else
                sqlite3_bind_text(stmt, index, values[i].data(), static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            state.SkipWithError("peer insert failed");
            break;
        }
        sqlite3_clear_bindings(stmt);
        sqlite3_reset(stmt);
    }
    state.SetItemsProcessed(state.iterations());
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_PeerEventsStored)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
BENCHMARK(BM_KeyedOpen)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
BENCHMARK(BM_PlainOpen)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
