// The application object's database services: SQLite's process-wide life,
// the schema passes, the database figures for the manager, the connection
// of the event log around the fork, and the log target itself.
#include "AgentApp.h"

#include "AgentEventLog.h"
#include "DatabaseSchema.h"
#include "SqlHashAggregate.h"
#include "SqliteDatabase.h"

#include "rpc/DatabaseInfo.h"

#include <wx/log.h>

#include <mutex>

namespace {

// What the database layer reads of the application object.
class CAppSqliteEnvironment : public ZRAgent::ISqliteEnvironment {
public:
    explicit CAppSqliteEnvironment(const CAgentApp& app) : m_app(app) {}

    wxString GetDatabasePath(int id) const override
    {
        switch (id) {
        case ZRAgent::DB_AGENT: return m_app.GetAgentDbPath();
        case ZRAgent::DB_LCA: return m_app.GetLcaDbPath();
        case ZRAgent::DB_SI: return m_app.GetSiDbPath();
        case ZRAgent::DB_AM: return m_app.GetAmDbPath();
        case ZRAgent::DB_UREP: return m_app.GetUrepDbPath();
        default: return wxString();
        }
    }
    bool GetDatabaseKey(wxMemoryBuffer& key) const override
    {
        const wxMemoryBuffer* held = m_app.GetDatabaseKey();
        if (held == nullptr || held->GetDataLen() == 0)
            return false;
        key = *held;
        return true;
    }
    bool IsTerminating() const override { return m_app.IsTerminating(); }
    wxSQLite3AggregateFunction* GetHashAggregate() const override { return &m_hash; }

private:
    const CAgentApp& m_app;
    mutable ZRAgent::CSqlHashAggregate m_hash; // state lives in SQLite's per-call context
};

std::unique_ptr<CAppSqliteEnvironment> s_environment; // [I] made by InitializeSQLite
std::mutex s_severityLock;                            // guards m_highestLogSeverity

} // namespace

void CAgentApp::InitializeSQLite()
{
    s_environment.reset(new CAppSqliteEnvironment(*this));
    ZRAgent::CSqliteDatabase::SetEnvironment(s_environment.get());
    ZRAgent::CAgentLogWatcher::SetSeveritySink([this](int32_t value) {
        std::lock_guard<std::mutex> g(s_severityLock);
        if (m_highestLogSeverity < static_cast<uint32_t>(value))
            m_highestLogSeverity = static_cast<uint32_t>(value);
    });
    try {
        ZRAgent::CSqliteDatabase::InitializeSQLite();
    } catch (wxSQLite3Exception& e) {
        wxLogError(wxT("!3010!Error initializing SQLite: %s"), e.GetMessage());
    }
}

void CAgentApp::ShutdownSQLite()
{
    // The event log's connection must not outlive SQLite's memory blocks.
    CloseDatabaseConnectionsBeforeFork();
    ZRAgent::CSqliteDatabase::ShutdownSQLite();
    // Nothing may reach this object through the database layer any more.
    ZRAgent::CAgentLogWatcher::SetSeveritySink(nullptr);
    ZRAgent::CSqliteDatabase::SetEnvironment(nullptr);
    s_environment.reset();
}

void CAgentApp::CloseDatabaseConnectionsBeforeFork()
{
    if (ZRAgent::CAgentLogWatcher* watcher = ZRAgent::CAgentLogWatcher::GetInstance())
        watcher->CloseConnection();
}

bool CAgentApp::PerformSchemaManagement(bool plain, bool encrypted)
{
    return ZRAgent::PerformSchemaManagement(plain, encrypted);
}

ZRRpc::CDatabaseInfos* CAgentApp::GetDatabaseInfo(const QvaCore::CRunnable* thread, int& statusCode,
                                                  wxString& statusText)
{
    return ZRAgent::GetDatabaseInfo(thread, statusCode, statusText);
}

ZRRpc::CDatabaseInfo* CAgentApp::GetDbInfo(const QvaCore::CRunnable* thread, int id, int& statusCode,
                                           wxString& statusText)
{
    return ZRAgent::GetDbInfo(thread, id, statusCode, statusText);
}

uint32_t CAgentApp::GetHighestLogSeverity() const
{
    std::lock_guard<std::mutex> g(s_severityLock);
    return m_highestLogSeverity;
}

uint32_t CAgentApp::ResetHighestLogSeverity()
{
    std::lock_guard<std::mutex> g(s_severityLock);
    const uint32_t value = m_highestLogSeverity;
    m_highestLogSeverity = 0;
    return value;
}

namespace ZRAgent {

wxLog* CreateAgentLogTarget()
{
    SLogWatcherSetup setup;
    if (wxAppConsole* app = wxAppConsole::GetInstance()) {
        setup.appName = app->GetAppName();
        setup.vendorName = app->GetVendorName();
        if (CAgentApp* agent = dynamic_cast<CAgentApp*>(app)) {
            setup.iniPath = agent->GetIniPath();
            setup.diagDir = agent->GetDiagDir();
        }
    }
    return new CAgentLogWatcher(setup);
}

ZRRpc::CDatabaseInfo* GetDbInfo(const QvaCore::CRunnable* thread, int id, int& statusCode, wxString& statusText)
{
    SDatabaseInfoFigures figures;
    if (!GetDbInfoFigures(thread, id, figures, statusCode, statusText))
        return nullptr;
    ZRRpc::CDatabaseInfo* info = new ZRRpc::CDatabaseInfo;
    info->SetGuid(figures.guid);
    info->SetCreationTime(figures.creationTime);
    info->SetSchemaVersion(figures.version);
    info->SetAutoIncrementSum(figures.sequenceSum);
    return info;
}

ZRRpc::CDatabaseInfos* GetDatabaseInfo(const QvaCore::CRunnable* thread, int& statusCode, wxString& statusText)
{
    ZRRpc::CDatabaseInfos* infos = new ZRRpc::CDatabaseInfos;
    for (const SDatabaseInfoOrder& entry : kDatabaseInfoOrder) {
        std::unique_ptr<ZRRpc::CDatabaseInfo> info(GetDbInfo(thread, entry.id, statusCode, statusText));
        if (!info)
            continue;
        info->SetName(wxString::FromUTF8(entry.name));
        infos->Add(std::move(info));
    }
    return infos;
}

} // namespace ZRAgent
