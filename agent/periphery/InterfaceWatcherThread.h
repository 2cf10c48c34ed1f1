// ZRAgent::CInterfaceWatcherThread: the housekeeping thread of the host's
// network side. On every pass it runs the application's clock-change check
// and cache maintenance; every 60 s it refreshes the sets of listening TCP
// and UDP ports (IsListenPortOpen); every 30 s it compares the host's
// interfaces with the configuration's interface profile, raising or
// clearing the application's interfaces-changed flag, and has the
// configuration re-applied when the set of interface MACs changed since
// the check before. Trace area "Intf".
#pragma once

#include "qvacore/ConnectionTable.h"
#include "qvacore/Host.h"
#include "qvacore/Runnable.h"

#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace QvaCore {
class XMLObjectList;
}

namespace ZRAgent {

// What the watcher asks of the application and the host; the default one
// goes to the application object and the platform library.
class CInterfaceWatcherHost
{
public:
    virtual ~CInterfaceWatcherHost() = default;
    virtual uint32_t Tick() = 0;
    // The application has its configuration thread.
    virtual bool HasConfiguration() = 0;
    virtual void CheckForClockChange() = 0;
    virtual void PerformCacheMaintenance() = 0;
    virtual bool GetInterfaces(QvaCore::CInterfaces& interfaces) = 0;
    virtual void GetProfile(QvaCore::XMLObjectList& interfaces) = 0;
    virtual bool GetTcpTable(QvaCore::CConnectionTableEx& v4, QvaCore::CConnectionTableExV6& v6) = 0;
    virtual bool GetUdpTable(QvaCore::CConnectionTableEx& v4, QvaCore::CConnectionTableExV6& v6) = 0;
    virtual bool IsInterfacesChanged() = 0;
    virtual void SetInterfacesChanged(bool changed) = 0;
    virtual void SetIMUTCOffset() = 0;
    // Re-applies the current configuration to the driver.
    virtual void ReapplyConfiguration() = 0;
    virtual void CleanUpUnclaimedReports() = 0;
};
std::unique_ptr<CInterfaceWatcherHost> MakeApplicationWatcherHost();

class CInterfaceWatcherThread : public QvaCore::CRunnable
{
public:
    using MacSet = std::set<std::string>;

    explicit CInterfaceWatcherThread(std::unique_ptr<CInterfaceWatcherHost> host = MakeApplicationWatcherHost());
    ~CInterfaceWatcherThread() override;

    wxString GetThreadName() const override { return "CInterfaceWatcherThread"; }

    // Protocol 6: a listening TCP port; 17: an unconnected UDP port; any
    // other protocol: false. False before the first refresh.
    bool IsListenPortOpen(int protocol, int port) const;
    // Makes the interface check due and wakes the thread.
    void OnInterfacesChanged();

    // One pass of the loop after its wait (the jobs that are due). False when
    // there is no configuration thread yet.
    void RunPass();
    bool IsFirstPass() const { return m_firstPass; }

    // The interface check: collects the MACs of the host's interfaces into
    // `macs` and compares the host with the profile. False when the host's
    // interfaces could not be read (nothing changed then).
    bool CheckInterfaces(MacSet& macs);
    void UpdateListenPortTable();
    static void ConnectionTablesToSet(const QvaCore::CConnectionTableEx& v4, const QvaCore::CConnectionTableExV6& v6,
                                      std::set<uint16_t>& ports);

protected:
    void OnRun() override;

private:
    void NotifiyAgentInfo();

    std::unique_ptr<CInterfaceWatcherHost> m_host;
    std::atomic<uint32_t> m_LastInterfaceCheck;
    uint32_t m_LastPortTableUpdate;
    uint32_t m_LastAgentInfo;
    mutable wxMutex m_TcpPortsMutex;
    std::set<uint16_t> m_TcpPorts; // [m_TcpPortsMutex]
    mutable wxMutex m_UdpPortsMutex;
    std::set<uint16_t> m_UdpPorts; // [m_UdpPortsMutex]
    bool m_firstPass = true;
    MacSet m_previousMacs;
};

} // namespace ZRAgent
