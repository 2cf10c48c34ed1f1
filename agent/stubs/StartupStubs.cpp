// STAND-INS for the start-up steps and services whose work is not built yet.
//
// Every definition here is weak: the real definition, once it is linked
// into qv_agent_core, replaces it without any change here (this library is
// linked after qv_agent_core). Remove each stand-in when its work lands.
//
//   database work:    InitializeSQLite, ShutdownSQLite,
//                     CloseDatabaseConnectionsBeforeFork,
//                     PerformSchemaManagement, PersistentDataRead,
//                     PersistentDataWrite, StoreSetting (3), GetSetting (3),
//                     SetLastMgrVersion, GetLastMgrVersion,
//                     ManagerVersionIsGreaterOrEqual, SetVmProtection,
//                     UpdateLastHeartbeatTimestamp,
//                     SuspendHeartbeatsTemporarily, CheckForClockChange,
//                     ZRAgent::CreateAgentLogTarget (the agent event log)
//   credentials work: InitSSL, ReleaseSSLObjects
//   module services:  GetLogFilename, ClearGroupAndUserLookupCache
#include "AgentApp.h"

#include "ListenThread.h"
#include "LogReaderThread.h"
#include "PlainLogTarget.h"

#include "qvacore/Trace.h"

#include <wx/tokenzr.h>

#define QVA_WEAK __attribute__((weak))

QVA_WEAK void CAgentApp::InitializeSQLite()
{
    QvaCore::LogTrace(s_Trace, "stub InitializeSQLite");
}

QVA_WEAK void CAgentApp::ShutdownSQLite()
{
    QvaCore::LogTrace(s_Trace, "stub ShutdownSQLite");
}

QVA_WEAK void CAgentApp::CloseDatabaseConnectionsBeforeFork() {}

QVA_WEAK bool CAgentApp::PerformSchemaManagement(bool plain, bool encrypted)
{
    QvaCore::LogTrace(s_Trace, "stub PerformSchemaManagement(%d, %d)", plain ? 1 : 0, encrypted ? 1 : 0);
    return true;
}

// The stand-in reads only what start-up itself needs of the ini data: the
// trace areas and the relay switch.
QVA_WEAK void CAgentApp::PersistentDataRead()
{
    if (!m_ini)
        return;
    long relay = 0;
    m_relayEnabled = m_ini->Read("RelayServer/Enabled", &relay) && relay != 0;
    wxString trace;
    if (m_ini->Read("Trace", &trace)) {
        wxStringTokenizer tokens(trace, " \t\n", wxTOKEN_STRTOK);
        while (tokens.HasMoreTokens())
            QvaCore::EnableTraceArea(tokens.GetNextToken());
    }
}

QVA_WEAK void CAgentApp::PersistentDataWrite()
{
    if (m_ini)
        m_ini->Flush();
}

QVA_WEAK void CAgentApp::StoreSetting(const wxString&, const wxString&) const {}
QVA_WEAK void CAgentApp::StoreSetting(const wxString&, const wxMemoryBuffer&) const {}
QVA_WEAK void CAgentApp::StoreSetting(const wxString&, int) const {}
QVA_WEAK wxString CAgentApp::GetSetting(const wxString&) const { return wxString(); }
QVA_WEAK bool CAgentApp::GetSetting(const wxString&, int&) const { return false; }
QVA_WEAK bool CAgentApp::GetSetting(const wxString&, wxMemoryBuffer&) const { return false; }

QVA_WEAK void CAgentApp::SetLastMgrVersion(const wxString& text)
{
    wxMutexLocker hold(m_mgrVersionLock);
    m_mgrVersionText = text;
}

QVA_WEAK bool CAgentApp::GetLastMgrVersion(int32_t& major, int32_t& minor, int32_t& build) const
{
    major = minor = build = 0;
    return false;
}

QVA_WEAK bool CAgentApp::ManagerVersionIsGreaterOrEqual(int32_t, int32_t, int32_t) const { return false; }

QVA_WEAK void CAgentApp::SetVmProtection(uint32_t value) { m_vmProtection = value; }

QVA_WEAK bool CAgentApp::UpdateLastHeartbeatTimestamp(bool now)
{
    if (m_listenThread == nullptr)
        return false;
    return m_listenThread->UpdateLastHeartbeatTimestamp(false, now);
}

QVA_WEAK void CAgentApp::SuspendHeartbeatsTemporarily(bool suspend)
{
    if (m_listenThread != nullptr)
        m_listenThread->SuspendHeartbeatsTemporarily(suspend, 0);
}

QVA_WEAK void CAgentApp::CheckForClockChange(bool) {}

QVA_WEAK bool CAgentApp::InitSSL()
{
    QvaCore::LogTrace(s_Trace, "stub InitSSL");
    return true;
}

QVA_WEAK void CAgentApp::ReleaseSSLObjects() {}

QVA_WEAK bool CAgentApp::GetLogFilename(int log, wxString& name) const
{
    name.clear();
    return m_logReaderThread != nullptr && m_logReaderThread->GetLogFilename(log, name);
}

QVA_WEAK void CAgentApp::ClearGroupAndUserLookupCache() {}

QVA_WEAK wxLog* ZRAgent::CreateAgentLogTarget()
{
    return new ZRAgent::CPlainLogTarget;
}
