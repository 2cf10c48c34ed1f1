// The log-inspection thread: its life (construction, run, stop, exit) and
// the activation reset of its event table.
#include "LogInspectionThread.h"

#include "AgentHelpers.h"
#include "LogInspectionHost.h"
#include "SqliteDatabase.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"
#include "rpc/LogInspectionEvent.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <chrono>
#include <cstring>

namespace ZRAgent {

const char* const CLogInspectionThread::s_Trace = "LCA";
bool CLogInspectionThread::s_bTraceEnabled = false;
bool CLogInspectionThread::s_bTraceTrapEnabled = false;
wxString CLogInspectionThread::s_TraceTrap;
bool CLogInspectionThread::s_bDiskFull = false;
bool CLogInspectionThread::s_bReportedDbOverflow = false;
int CLogInspectionThread::s_WarnedOfLowDiskMb = 0;
unsigned CLogInspectionThread::s_BatchMaxRows = 1000;

namespace {

void CopyPath(char (&field)[LQ_HOST_PATH_MAX], const wxString& path)
{
    QvaCore::strcpy_safe(field, sizeof(field), path.utf8_str());
}

wxString InWorkDir(const wxString& workDir, const char* name)
{
    return wxFileName(workDir, name).GetFullPath();
}

} // namespace

// The thread must be joinable: the application joins it before deleting it.
CLogInspectionThread::CLogInspectionThread(CConfigUpdateThread* config)
    : CRunnable(false, -1, true), m_config(config), m_syslog("loginspection")
{
    const CLogInspectionHost& host = GetLogInspectionHost();
    m_maxDbSize = static_cast<int64_t>(host.GetIniLong("LiDbMaxMb", 64)) << 20;
    QvaCore::LogTrace("Appl", "thread CLogInspectionThread created");
    QvaCore::LogTrace(s_Trace, "CLogInspectionThread()");
    memset(&m_hostRecord, 0, sizeof(m_hostRecord));
    m_hostRecord.host = this;
    m_hostRecord.trace = &LequarTrace;
    m_hostRecord.error = &LequarError;
    m_hostRecord.exit = &LequarExit;
    m_hostRecord.store = &LequarStore;
    m_hostRecord.log = &LequarLog;
    m_hostRecord.fwlog = &LequarFWLog;
    m_hostRecord.deleteXML = &LequarDeleteXML;
    const wxString workDir = host.GetWorkDir();
    CopyPath(m_hostRecord.confFile, InWorkDir(workDir, getConfXMLName()));
    CopyPath(m_hostRecord.decoderFile, InWorkDir(workDir, getDecodersXMLName()));
    CopyPath(m_hostRecord.dataDir, workDir);
    OnSecurityConfigurationChanged();
    if (m_config != nullptr)
        m_config->getAgentConfigurationLogInspectionClipLevels(m_syslogClipLevel, m_eventClipLevel);
}

CLogInspectionThread::~CLogInspectionThread()
{
    m_syslog.Close();
    m_insert.reset();
    m_db.reset();
    QvaCore::LogTrace("Appl", "thread CLogInspectionThread deleted");
}

void CLogInspectionThread::OnSecurityConfigurationChanged()
{
    if (m_config == nullptr)
        return;
    m_config->getLogInspectionRuleCounts(m_ruleCount, m_decoderCount);
    bool onChange = false;
    int interval = 0, second = 0, cpuLimit = 0;
    wxString hashes;
    m_config->getAgentConfigurationSystemIntegrity(onChange, interval, second, m_minFreeMb, cpuLimit, hashes);
}

void CLogInspectionThread::OnRun()
{
    s_bTraceEnabled = QvaCore::LogTraceIsEnabled(s_Trace);
    QvaCore::LogTrace(s_Trace, "OnRun()");
    if (m_ruleCount == 0 && m_decoderCount == 0)
        return;
    if (!OpenEventDatabase() || !OpenEngineFiles())
        return;
    BuildXMLConfigFiles(m_config, *m_confStream, *m_decoderStream, *m_ruleStream, &m_ruleIdMap);
    StartEngine();
    HandleRecovered();
    RunCollector();
}

bool CLogInspectionThread::OpenEventDatabase()
{
    std::unique_ptr<CSqliteDatabase> db(new CSqliteDatabase(this, s_Trace));
    if (!db->Open(DB_LCA, WXSQLITE_JOURNALMODE_WAL, false))
        return false;
    CSqliteDatabase::GetDatabaseFilename(DB_LCA, m_dbFileName);
    ZRRpc::CSqlLogInspectionEvent shape;
    QvaCore::SqlStatement insert;
    if (!shape.SQLInsert(insert))
        return false;
    try {
        m_insert.reset(new wxSQLite3Statement(db->PrepareStatement(insert.sql)));
    } catch (wxSQLite3Exception& e) {
        wxLogError("!3010!%s", e.GetMessage());
        return false;
    }
    m_db = std::move(db);
    return true;
}

bool CLogInspectionThread::OpenEngineFiles()
{
    struct Slot {
        std::unique_ptr<CDeleteOnDestroyFileOutputStream>* stream;
        const char* name;
    } slots[] = {{&m_confStream, getConfXMLName()},
                 {&m_decoderStream, getDecodersXMLName()},
                 {&m_ruleStream, getRulesXMLName()}};
    for (const Slot& slot : slots) {
        slot.stream->reset(new CDeleteOnDestroyFileOutputStream(slot.name));
        if (!(*slot.stream)->IsOk()) {
            QvaCore::LogTrace(s_Trace, "Error opening %s", slot.name);
            return false;
        }
    }
    return true;
}

void CLogInspectionThread::StartEngine()
{
    QvaCore::LogTrace(s_Trace, "LequarInit()");
    s_TraceTrap.clear();
    s_bTraceTrapEnabled = true;
    LQ_LequarInit(&m_hostRecord);
    s_bTraceTrapEnabled = false;
    s_TraceTrap.clear();
    RemoveXMLFiles();
    wxLogMessage("8102|");
}

void CLogInspectionThread::HandleRecovered()
{
    const CLogInspectionHost& host = GetLogInspectionHost();
    if (host.GetSetting("LIrecovered").CmpNoCase("true") != 0)
        return;
    host.RequestEarlyHeartbeat();
    host.StoreSetting("LIrecovered", "false");
}

bool CLogInspectionThread::StopWanted() const
{
    return m_stopRequested.load() || isExitRequested() || LQ_StopRequested() != 0;
}

void CLogInspectionThread::RunCollector()
{
    QvaCore::LogTrace(s_Trace, "LogCollectorStart()");
    SetEngineStopped(false);
    // The engine forgets a stop asked for before or during its start
    // (LQ_LequarInit clears it); the host's own record keeps it. A stop
    // asked for after this check reaches the running collector.
    if (!GetLogInspectionHost().IsTestMode() && !StopWanted()) {
        m_batching = true;
        LQ_SetCycleCallback(&LequarCycleEnd);
        LQ_LogCollectorStart();
        CommitBatch();
        m_batching = false;
    }
    LQ_LogCollectorEnd();
    SetEngineStopped(true);
}

void CLogInspectionThread::SetEngineStopped(bool stopped)
{
    {
        std::lock_guard<std::mutex> hold(m_stopLock);
        m_engineStopped.store(stopped);
    }
    if (stopped)
        m_stopped.notify_all();
}

bool CLogInspectionThread::StopThread()
{
    QvaCore::LogTrace(s_Trace, "StopThread() called");
    m_stopRequested.store(true);
    requestExit();
    LQ_StopThread();
    std::unique_lock<std::mutex> hold(m_stopLock);
    while (!m_engineStopped.load() && isRunning())
        m_stopped.wait_for(hold, std::chrono::milliseconds(50));
    return true;
}

void CLogInspectionThread::OnExit()
{
    QvaCore::LogTrace(s_Trace, "OnExit()");
    if (m_db) {
        // A fatal engine error ends the collector here: what it stored stays.
        CommitBatch();
        m_batching = false;
        m_insert.reset();
        m_db->Close();
        m_db.reset();
    }
    LQ_SetCycleCallback(nullptr);
    RemoveXMLFiles();
    SetEngineStopped(true);
    CRunnable::OnExit();
}

void CLogInspectionThread::RemoveXMLFiles()
{
    m_confStream.reset();
    m_decoderStream.reset();
    m_ruleStream.reset();
}

bool CLogInspectionThread::OnActivation(const QvaCore::CRunnable* caller)
{
    QvaCore::LogTrace(s_Trace, "OnActivation()");
    CSqliteDatabase db(caller, s_Trace);
    if (!db.Open(DB_LCA, WXSQLITE_JOURNALMODE_WAL, false))
        return false;
    try {
        db.ExecuteUpdate(wxString::Format("DELETE FROM [%s];", ZRRpc::CSqlLogInspectionEvents::ElementName));
        db.Vacuum();
        db.Close();
        return true;
    } catch (wxSQLite3Exception& e) {
        wxString path;
        CSqliteDatabase::GetDatabaseFilename(DB_LCA, path);
        wxLogError("!3010!Error resetting %s - %s", path, e.GetMessage());
        return false;
    }
}

} // namespace ZRAgent
