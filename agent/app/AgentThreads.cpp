// CAgentApp: the thread table, StopThread, OnExit and the destructor.
#include "AgentApp.h"

#include "CommandHandler.h"
#include "ConnectionThread.h"
#include "ConfigUpdateThread.h"
#include "CreateDiagnosticThread.h"
#include "InterfaceWatcherThread.h"
#include "ListenThread.h"
#include "LogInspectionThread.h"
#include "LogReaderThread.h"
#include "PlainLogTarget.h"
#include "RelayServer.h"
#include "SSLCertThread.h"
#include "ScheduledTaskThread.h"
#include "SystemIntegrityThread.h"
#include "SyncoraThread.h"
#include "Urep.h"

#include "rpc/SecurityConfiguration.h"

#include "qvacore/Bytes.h"
#include "qvacore/Life.h"
#include "qvacore/ScriptApp.h"
#include "qvacore/Text.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/log.h>
#include <wx/utils.h>

#include <openssl/err.h>

#include <new>

namespace {

const char* const kDataGenScript = "local dg = require('dataGen'); dg.main();";

// A thread that has not left its loop after this long is reported (and the
// wait goes on: deleting a running thread object would crash the agent).
const uint32_t kStopReportMillis = 10000;
// interrupt() is repeated while waiting, in case its signal arrived just
// before the thread entered a blocking call.
const uint32_t kStopReinterruptMillis = 500;

} // namespace

void CAgentApp::StopThread(QvaCore::CRunnable* thread)
{
    if (thread == nullptr)
        return;
    const wxString name = thread->GetThreadName();
    QvaCore::LogTrace(s_Trace, "Shutting down %.64s...", name);
    if (thread->isRunning()) {
        thread->requestExit();
        thread->interrupt();
        uint32_t start = QvaCore::SystemTickCount();
        uint32_t lastInterrupt = start;
        uint32_t lastReport = start;
        while (thread->isRunning()) {
            wxMilliSleep(10);
            uint32_t now = QvaCore::SystemTickCount();
            if (QvaCore::TickElapsed(lastInterrupt, now) >= kStopReinterruptMillis) {
                thread->interrupt();
                lastInterrupt = now;
            }
            if (QvaCore::TickElapsed(lastReport, now) >= kStopReportMillis) {
                wxLogWarning("Still waiting for %.64s to stop (%u s)", name,
                             static_cast<unsigned>(QvaCore::TickElapsed(start, now) / 1000));
                lastReport = now;
            }
        }
    }
    thread->join();
    QvaCore::LogTrace(s_Trace, "%.64s terminated", name);
}

template <typename T> void CAgentApp::StopAndDelete(T*& entry)
{
    if (entry == nullptr)
        return;
    StopThread(entry);
    delete entry;
    entry = nullptr;
}

bool CAgentApp::StartSystemIntegrityThread()
{
    wxMutexLocker hold(m_moduleThreadLock);
    if (m_integrityThread != nullptr) {
        if (m_integrityThread->isRunning())
            return true;
        StopSystemIntegrityThread();
    }
    m_integrityThread = new (std::nothrow) ZRAgent::CSystemIntegrityThread;
    if (m_integrityThread == nullptr)
        return false;
    return m_integrityThread->start(50, true, 0);
}

void CAgentApp::StopSystemIntegrityThread()
{
    wxMutexLocker hold(m_moduleThreadLock);
    StopAndDelete(m_integrityThread);
}

void CAgentApp::StartLogInspectionThread()
{
    wxMutexLocker hold(m_moduleThreadLock);
    m_logInspectionThread = new (std::nothrow) ZRAgent::CLogInspectionThread(m_configThread);
    if (m_logInspectionThread == nullptr)
        return;
    if (m_logInspectionThread->GetRuleCount() != 0 && m_logInspectionThread->GetDecoderCount() != 0)
        m_logInspectionThread->start(50, true, 0);
    else
        QvaCore::LogTrace(s_Trace, "CLogInspectionThread created, not started (no rules or decoders)");
}

void CAgentApp::StopLogInspectionThread()
{
    wxMutexLocker hold(m_moduleThreadLock);
    if (m_logInspectionThread == nullptr)
        return;
    const bool started = m_logInspectionThread->GetRuleCount() != 0 && m_logInspectionThread->GetDecoderCount() != 0;
    if (started)
        QvaCore::LogTrace(s_Trace, "Shutting down %.64s...", m_logInspectionThread->GetThreadName());
    if (m_logInspectionThread->isRunning()) {
        m_logInspectionThread->StopThread();
        while (m_logInspectionThread->isRunning())
            wxMilliSleep(100);
    }
    if (started)
        QvaCore::LogTrace(s_Trace, "%.64s terminated", m_logInspectionThread->GetThreadName());
    // The thread has ended; joining only releases its handle.
    m_logInspectionThread->join();
    delete m_logInspectionThread;
    m_logInspectionThread = nullptr;
}

void CAgentApp::StartVxThread()
{
    if (m_testMode || m_vxThread != nullptr || !m_relayEnabled)
        return;
    m_vxThread = new (std::nothrow) ZRAgent::CSyncoraThread;
    if (m_vxThread != nullptr)
        m_vxThread->start(50, true, 0);
}

void CAgentApp::StopVxThread()
{
    StopAndDelete(m_vxThread);
}

void CAgentApp::StartRelayServer()
{
    if (!m_relayEnabled || m_relayServer != nullptr)
        return;
    m_relayServer = new (std::nothrow) ZRAgent::CRelayServer;
    if (m_relayServer != nullptr)
        m_relayServer->start(50, true, 0);
}

void CAgentApp::StopRelayServer()
{
    StopAndDelete(m_relayServer);
}

void CAgentApp::StartScheduledTaskThread()
{
    if (m_scheduledTaskThread != nullptr)
        return;
    m_scheduledTaskThread = new (std::nothrow) ZRAgent::CScheduledTaskThread;
    if (m_scheduledTaskThread != nullptr)
        m_scheduledTaskThread->start(50, true, 0);
}

void CAgentApp::StopScheduledTaskThread()
{
    StopAndDelete(m_scheduledTaskThread);
}

void CAgentApp::StartTestModeDataGenThread()
{
    StopTestModeDataGenThread();
    if (!m_testMode)
        return;
    m_scriptApp = new QvaCore::CApp;
    m_scriptApp->SetProperty("app.name", GetAppName());
    m_scriptApp->SetProperty("app.path.bin", m_exeDir);
    wxString pnplog;
    GetLogFilename(0, pnplog);
    m_scriptApp->SetProperty("app.path.pnplog", pnplog);
    m_scriptApp->SetProperty("app.path.work", m_workDir);
    m_scriptApp->SetProperty("app.version", wxString(kAgentVersion));
    // The database key is a secret: a script sees it only when the ini data
    // asks for it explicitly (TestModeDbKey=1).
    bool exposeKey = m_ini && m_ini->ReadBool("TestModeDbKey", false);
    if (m_databaseKey && exposeKey)
        m_scriptApp->SetProperty("qva.db.key", wxString::FromUTF8(static_cast<const char*>(m_databaseKey->GetData()),
                                                                  m_databaseKey->GetDataLen()));
    if (m_configThread != nullptr)
        ApplyConfigurationToScript();
    m_testDataGenThread = new (std::nothrow) QvaCore::CLuaThread(kDataGenScript, "TestModeDataGen", m_scriptApp);
    if (m_testDataGenThread != nullptr)
        m_testDataGenThread->start(50, true, 0);
}

void CAgentApp::StopTestModeDataGenThread()
{
    if (m_testDataGenThread != nullptr) {
        QvaCore::LogTrace(s_Trace, "Shutting down TestModeDataGen thread...");
        m_testDataGenThread->requestExit();
        m_testDataGenThread->interrupt();
        m_testDataGenThread->join();
        delete m_testDataGenThread;
        m_testDataGenThread = nullptr;
    }
    delete m_scriptApp;
    m_scriptApp = nullptr;
}

// Hands the configuration in force to the script as UTF-8 XML text.
void CAgentApp::ApplyConfigurationToScript()
{
    ZRRpc::CSecurityConfiguration copy;
    m_configThread->getSecurityConfiguration(copy);
    m_scriptApp->ConfigSet(QvaCore::ToUtf8(copy.ToXML()));
    m_scriptApp->SetProperty("app.configUpdated", 1.0);
}

int CAgentApp::OnExit()
{
    QvaCore::LogTrace(s_Trace, "OnExit() enter");
    QvaCore::CRunnable* early[] = {m_listenThread, m_interfaceWatcherThread, m_logReaderThread, m_sslCertThread};
    for (QvaCore::CRunnable* t : early)
        if (t != nullptr)
            t->requestExit();
    {
        wxMutexLocker hold(m_diagnosticLock);
        if (m_diagnosticThread != nullptr)
            m_diagnosticThread->requestExit();
    }
    StopTestModeDataGenThread();

    StopAndDelete(m_listenThread);
    StopAndDelete(m_interfaceWatcherThread);
    StopSystemIntegrityThread();
    StopAndDelete(m_logReaderThread);
    StopLogInspectionThread();
    StopAndDelete(m_sslCertThread);
    {
        wxMutexLocker hold(m_diagnosticLock);
        StopAndDelete(m_diagnosticThread);
    }
    StopVxThread();
    StopRelayServer();
    StopScheduledTaskThread();
    ZRAgent::CUrep::Stop();
    StopAndDelete(m_configThread);

    ReleaseSSLObjects();
    ZRAgent::CConnectionThread::RemoveAllProtocolCommands();
    ClearGroupAndUserLookupCache();
    QvaCore_Term();
    QvaCore::OpenSSLThreadShutdown();
    wxLogMessage("5003|");
    wxLogMessage("5006|");
    PersistentDataWrite();
    RemovePidFile();
    QvaCore::LogTrace(s_Trace, "OnExit() exit");
    return 0;
}

// Replaces the installed log target (the agent event log, which holds its
// own database connection) by a plain one, so that SQLite can be shut down
// with no connection open. The framework would otherwise delete that
// target only after the application object.
void CAgentApp::DetachLogTarget()
{
    wxLog* old = wxLog::SetActiveTarget(new ZRAgent::CPlainLogTarget);
    if (old != nullptr) {
        old->Flush();
        delete old;
    }
}

void CAgentApp::CleanUp()
{
    if (m_ini && wxConfigBase::Get(false) == m_ini.get())
        wxConfigBase::Set(nullptr);
    wxAppConsole::CleanUp();
}

CAgentApp::~CAgentApp()
{
    QvaCore::LogTrace(s_Trace, "~CAgentApp");
    delete m_scriptApp;
    m_scriptApp = nullptr;
    if (wxConfigBase::Get(false) == m_ini.get())
        wxConfigBase::Set(nullptr);
    m_ini.reset();
    if (m_databaseKey) {
        QvaCore::Scrub(*m_databaseKey);
        m_databaseKey.reset();
    }
    DetachLogTarget();
    ShutdownSQLite();
    ERR_clear_error();
    RemovePidFile();
    QvaCore::CRunnable::SetTerminateFlag(nullptr);
}
