// What the integrity benches share: a fresh si.db (SQLCipher with a fixed
// key) in a temporary folder, and an integrity host with the agent's own
// answers but no application object.
#pragma once

#include "DatabaseSchema.h"
#include "IntegrityHost.h"
#include "SqlHashAggregate.h"
#include "SqliteDatabase.h"
#include "tempdir.h"

#include <wx/init.h>

#include <string>

namespace integritybench {

struct BenchEnv : ZRAgent::ISqliteEnvironment {
    qva::test::TempDir tmp{"qva-sibench-"};
    std::string dir = tmp.path();
    ZRAgent::CSqlHashAggregate hash;
    wxString GetDatabasePath(int id) const override
    {
        static const char* const names[] = {"qv_agent.db", "lca.db", "si.db", "am.db", "urep.db"};
        return id >= 0 && id < 5 ? wxString::FromUTF8((dir + "/" + names[id]).c_str()) : wxString();
    }
    bool GetDatabaseKey(wxMemoryBuffer& out) const override
    {
        out.Clear();
        for (int i = 0; i < 32; i++)
            out.AppendByte(static_cast<char>(i * 5 + 1));
        return true;
    }
    bool IsTerminating() const override { return false; }
    wxSQLite3AggregateFunction* GetHashAggregate() const override { return const_cast<ZRAgent::CSqlHashAggregate*>(&hash); }
};

struct BenchHost : ZRAgent::IIntegrityHost {
    bool IsTerminating() const override { return false; }
    bool IsTestMode() const override { return false; }
    bool HasConfiguration() const override { return true; }
    wxString GetWorkingDirectory() const override { return wxString(); }
    void UpdateLastHeartbeatTimestamp(bool) override {}
    void StopThread(QvaCore::CRunnable*) override {}
    bool GetIntegritySettings(ZRAgent::SIntegritySettings&) const override { return false; }
    void GetIntegrityRules(QvaCore::XMLObjectList&) const override {}
    bool GetFreeDiskSpace(const wxString&, int64_t&) const override { return false; }
    bool IsIntegrityScanRunning() const override { return false; }
    bool ManagerVersionIsGreaterOrEqual(int32_t, int32_t, int32_t) const override { return true; }
};

// wx, SQLite, the environment, the host and a fresh si.db, once.
inline BenchEnv* Setup()
{
    static BenchEnv* env = nullptr;
    if (env)
        return env;
    wxInitialize();
    ZRAgent::CSqliteDatabase::InitializeSQLite();
    static BenchEnv instance;
    env = &instance;
    ZRAgent::CSqliteDatabase::SetEnvironment(env);
    static BenchHost host;
    ZRAgent::SetIntegrityHost(&host);
    ZRAgent::DoDatabase(ZRAgent::DB_SI, ZRAgent::sqlSchemaSiVersion, ZRAgent::sqlSchemaSi);
    return env;
}

} // namespace integritybench
