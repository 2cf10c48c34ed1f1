// The application's ini data (read at start-up, written at shutdown), its
// manager data, the heartbeat forwarders and the wall-clock jump check.
#include "AgentApp.h"

#include "AgentEventLog.h"
#include "ConfigUpdateThread.h"
#include "ListenThread.h"
#include "ManagerData.h"

#include "qvacore/Files.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include "rpc/AgentEvent.h"

#include <wx/log.h>
#include <wx/tokenzr.h>

#include <ctime>
#include <limits>

namespace {

void SaveIni(wxFileConfig& ini, const wxString& path)
{
    if (!path.empty() && ZRAgent::WriteIniFile(ini, path))
        QvaCore::SecureFileOrDirectory(path, false);
    else
        ini.Flush();
}

} // namespace

void CAgentApp::PersistentDataRead()
{
    if (!m_ini)
        return;
    wxFileConfig& ini = *m_ini;
    wxString text;
    if (ini.Read(wxT("Events"), &text)) {
        ZRRpc::CAgentEvents events;
        if (events.FromXML(text)) {
            ZRAgent::CAgentLogWatcher* watcher = ZRAgent::CAgentLogWatcher::GetInstance();
            if (events.GetCount() > 0 && watcher)
                watcher->FromINI(events);
            ini.DeleteEntry(wxT("Events"), true);
        }
    }
    for (const wxChar* key : {wxT("Interfaces"), wxT("PacketCounters"), wxT("PayloadCounters")})
        ini.DeleteEntry(key, true);
    SaveIni(ini, m_iniPath);

    if (ini.Read(wxT("CommSize"), &text))
        m_largestCommandBody = ZRAgent::CommSizeLimit(text, m_largestCommandBody);
    long number = 0;
    m_relayEnabled = ini.Read(wxT("RelayServer/Enabled"), &number) && number != 0;
    number = 0;
    m_relayPatternOnly = ini.Read(wxT("RelayServer/PatternOnly"), &number) && number != 0;
    m_relayIPv4Addr = ini.Read(wxT("RelayServer/IPv4Addr"), wxString());
    m_relayIPv6Addr = ini.Read(wxT("RelayServer/IPv6Addr"), wxString());
    wxLongLong_t seconds = 0;
    m_lastAgentToMgr = ini.Read(wxT("LastAgentToMgr"), &text) && text.ToLongLong(&seconds) ? seconds : 0;
    seconds = 0;
    m_lastMgrToAgent = ini.Read(wxT("LastMgrToAgent"), &text) && text.ToLongLong(&seconds) ? seconds : 0;
    if (ini.Read(wxT("LastMgrVersion"), &text))
        SetLastMgrVersion(text);
    if (ini.Read(wxT("Trace"), &text)) {
        wxStringTokenizer tokens(text, wxT(" \t\n"), wxTOKEN_STRTOK);
        while (tokens.HasMoreTokens())
            QvaCore::EnableTraceArea(tokens.GetNextToken());
    }
}

void CAgentApp::PersistentDataWrite()
{
    if (!m_ini)
        return;
    wxFileConfig& ini = *m_ini;
    ini.DeleteEntry(wxT("Events"), true);
    ini.Write(wxT("LastAgentToMgr"), wxString::Format(wxT("%lld"), static_cast<long long>(m_lastAgentToMgr)));
    ini.Write(wxT("LastMgrToAgent"), wxString::Format(wxT("%lld"), static_cast<long long>(m_lastMgrToAgent)));
    wxString version;
    {
        wxMutexLocker hold(m_mgrVersionLock);
        version = m_mgrVersionText;
    }
    ini.Write(wxT("LastMgrVersion"), version);
    SaveIni(ini, m_iniPath);
}

void CAgentApp::SetLastMgrVersion(const wxString& text)
{
    wxMutexLocker hold(m_mgrVersionLock);
    m_mgrVersionText = text;
    int32_t v[3] = {m_mgrMajor, m_mgrMinor, m_mgrBuild};
    ZRAgent::ApplyManagerVersion(text, v);
    m_mgrMajor = v[0];
    m_mgrMinor = v[1];
    m_mgrBuild = v[2];
}

bool CAgentApp::GetLastMgrVersion(int32_t& major, int32_t& minor, int32_t& build) const
{
    if (m_mgrMajor == 0) {
        major = minor = build = 0;
        return false;
    }
    major = m_mgrMajor;
    minor = m_mgrMinor;
    build = m_mgrBuild;
    return true;
}

bool CAgentApp::ManagerVersionIsGreaterOrEqual(int32_t major, int32_t minor, int32_t build) const
{
    const int32_t v[3] = {m_mgrMajor, m_mgrMinor, m_mgrBuild};
    return ZRAgent::VersionAtLeast(v, major, minor, build);
}

void CAgentApp::SetVmProtection(uint32_t value)
{
    if (m_vmProtection != value)
        m_vmProtection = value;
}

bool CAgentApp::UpdateLastHeartbeatTimestamp(bool now)
{
    if (m_listenThread == nullptr)
        return false;
    return m_listenThread->UpdateLastHeartbeatTimestamp(false, now);
}

void CAgentApp::SuspendHeartbeatsTemporarily(bool suspend)
{
    if (m_listenThread != nullptr)
        m_listenThread->SuspendHeartbeatsTemporarily(suspend, 0);
}

void CAgentApp::CheckForClockChange(bool force)
{
    ZRAgent::SClockBaseline baseline{m_baselineTick, m_baselineTime};
    // The configuration's largest tolerated shift (seconds); without a
    // configuration thread no shift is reported.
    const int64_t maxShift = m_configThread ? static_cast<int64_t>(m_configThread->getAgentConfigurationMaxClockShift())
                                            : std::numeric_limits<int64_t>::max();
    ZRAgent::SClockVerdict verdict = ZRAgent::CheckClock(baseline, static_cast<int64_t>(time(nullptr)),
                                                         QvaCore::SystemTickCount(), m_configThread != nullptr, force,
                                                         m_activated, maxShift);
    m_baselineTick = baseline.tick;
    m_baselineTime = baseline.time;
    if (verdict.report)
        wxLogWarning(wxT("5004|%lu|%lu"), static_cast<unsigned long>(verdict.expected),
                     static_cast<unsigned long>(verdict.wall));
}
