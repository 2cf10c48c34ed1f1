#include "InterfaceWatcherThread.h"

#include "InterfaceProfile.h"

#include "qvacore/Trace.h"
#include "rpc/XMLObject.h"

namespace ZRAgent {

namespace {

const char kTrace[] = "Intf";
const uint32_t kInterfaceCheckMs = 30000;
const uint32_t kPortTableMs = 60000;
const uint32_t kAgentInfoMs = 15000;
const uint32_t kFirstWaitMs = 1000;

std::string MacKey(const QvaCore::CInterface& i)
{
    return std::string(reinterpret_cast<const char*>(i.mac), 6);
}

} // namespace

CInterfaceWatcherThread::CInterfaceWatcherThread(std::unique_ptr<CInterfaceWatcherHost> host) : m_host(std::move(host))
{
    QvaCore::LogTrace("Appl", "thread CInterfaceWatcherThread created");
    QvaCore::LogTrace(kTrace, "CInterfaceWatcherThread()");
    uint32_t now = m_host->Tick();
    m_LastInterfaceCheck = now - kInterfaceCheckMs;
    m_LastAgentInfo = now - kAgentInfoMs;
    m_LastPortTableUpdate = now - kPortTableMs;
}

CInterfaceWatcherThread::~CInterfaceWatcherThread()
{
    QvaCore::LogTrace("Appl", "thread CInterfaceWatcherThread deleted");
}

bool CInterfaceWatcherThread::IsListenPortOpen(int protocol, int port) const
{
    if (protocol == 6) {
        wxMutexLocker hold(m_TcpPortsMutex);
        return m_TcpPorts.count(static_cast<uint16_t>(port)) != 0;
    }
    if (protocol == 17) {
        wxMutexLocker hold(m_UdpPortsMutex);
        return m_UdpPorts.count(static_cast<uint16_t>(port)) != 0;
    }
    return false;
}

void CInterfaceWatcherThread::OnInterfacesChanged()
{
    m_LastInterfaceCheck = m_host->Tick() - kInterfaceCheckMs;
    Awaken();
}

void CInterfaceWatcherThread::OnRun()
{
    QvaCore::LogTrace(kTrace, "OnRun()");
    while (!TestDestroy(m_firstPass ? kFirstWaitMs : kInterfaceCheckMs))
        RunPass();
    QvaCore::LogTrace(kTrace, "OnExit()");
}

void CInterfaceWatcherThread::RunPass()
{
    if (!m_host->HasConfiguration()) {
        m_firstPass = false;
        return;
    }
    m_host->CheckForClockChange();
    m_host->PerformCacheMaintenance();
    uint32_t now = m_host->Tick();
    if (now - m_LastPortTableUpdate >= kPortTableMs) {
        UpdateListenPortTable();
        m_LastPortTableUpdate = now;
    }
    if (now - m_LastAgentInfo >= kAgentInfoMs) {
        NotifiyAgentInfo();
        m_LastAgentInfo = now;
    }
    if (now - m_LastInterfaceCheck.load() < kInterfaceCheckMs) {
        m_firstPass = false;
        return;
    }
    m_LastInterfaceCheck = now;
    MacSet current;
    bool read = CheckInterfaces(current);
    m_host->SetIMUTCOffset();
    // A failed query says nothing about the MACs: the previous set stays.
    if (read) {
        if (!m_firstPass && current != m_previousMacs)
            m_host->ReapplyConfiguration();
        m_previousMacs.swap(current);
    }
    m_firstPass = false;
    m_host->CleanUpUnclaimedReports();
}

bool CInterfaceWatcherThread::CheckInterfaces(MacSet& macs)
{
    QvaCore::LogTrace(kTrace, "Looking for changes vs. profile interfaces");
    QvaCore::CInterfaces host;
    if (!m_host->GetInterfaces(host))
        return false;
    for (const QvaCore::CInterface& i : host)
        macs.insert(MacKey(i));
    if (m_host->IsInterfacesChanged()) {
        QvaCore::LogTrace(kTrace, "A change was previously detected - not looking again.");
        return true;
    }
    QvaCore::XMLObjectList profile("Interfaces", "Interface");
    m_host->GetProfile(profile);
    bool changed = InterfacesDifferFromProfile(ProfileFromHost(host), ProfileFromList(profile));
    if (!changed)
        QvaCore::LogTrace(kTrace, "No changes from the profile interfaces.");
    m_host->SetInterfacesChanged(changed);
    return true;
}

void CInterfaceWatcherThread::UpdateListenPortTable()
{
    QvaCore::CConnectionTableEx v4;
    QvaCore::CConnectionTableExV6 v6;
    if (m_host->GetTcpTable(v4, v6)) {
        wxMutexLocker hold(m_TcpPortsMutex);
        ConnectionTablesToSet(v4, v6, m_TcpPorts);
    }
    if (m_host->GetUdpTable(v4, v6)) {
        wxMutexLocker hold(m_UdpPortsMutex);
        ConnectionTablesToSet(v4, v6, m_UdpPorts);
    }
}

void CInterfaceWatcherThread::ConnectionTablesToSet(const QvaCore::CConnectionTableEx& v4,
                                                    const QvaCore::CConnectionTableExV6& v6, std::set<uint16_t>& ports)
{
    ports.clear();
    for (const auto& e : v4)
        ports.insert(e.localPort);
    for (const auto& e : v6)
        ports.insert(e.localPort);
}

void CInterfaceWatcherThread::NotifiyAgentInfo()
{
    QvaCore::LogTrace(kTrace, "NotifiyAgentInfo()");
}

} // namespace ZRAgent
