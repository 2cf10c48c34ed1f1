// ZRAgent::CPacketDriverInterface: the packet writer, the firewall half of
// the rule-definition document.
//
//   PreUpdate   agentPort, managerPort and standbyDestIp settings, then the
//               71 packet-filter settings (ini "PacketFilterSettings"
//               overrides the manager per attribute)
//   Update      one InterfaceConfig per interface (global first), the
//               standbyAdapter and allowEncryptedDataCollection settings,
//               then <PacketEngine> with the lists, schedules, logging
//               policies and the packet filters bound to their interfaces
//               or interface addresses
//
// The writers run under the configuration lock, so everything is read from
// the configuration record given, never through the locking getters. The
// manager hosts are resolved before that lock (PrepareUnlocked) and the
// addresses handed to the next PreUpdate; nothing is kept across documents.
//
// Values from the agent configuration:
//   agentPort     "relayPort" when present and not 0, then ", " and the
//                 listen port when "allowDirectCommunication" (default
//                 true); no line when both are missing
//   managerPort   ports of the "managerUrl2" (else "managerUrl") entries,
//                 sorted without repeats, joined by ","; a URL without a
//                 port counts as 4120
//   standbyDestIp the first manager host with an IPv4 address (an IPv6
//                 host: its IPv4-mapped part), network-order bytes read as
//                 a little-endian u32, decimal
//   (both only with "heartbeatSeconds" of at least 1)
#pragma once

#include "DriverInterface.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace ZRAgent {

// A manager host resolved before the configuration lock.
struct CResolvedHost
{
    wxString host;
    bool ipv6 = false;
    uint32_t address = 0; // IPv4, network byte order; 0: no usable address
};

class CPacketDriverInterface : public CDriverInterface
{
public:
    static const char* const s_Trace;          // "Mpf"
    static const char* const s_IniSettingsKey; // "PacketFilterSettings"
    static const int s_DefaultManagerPort = 4120;

    CPacketDriverInterface();

    wxString GetDriverName() const override { return "Packet"; }
    wxString GetFilterObjectName() const override { return s_ObjectNamePacketFilter; }
    int GetFilterType() const override { return 3; }

    void PrepareUnlocked(const wxString& managerUrl, int heartbeatSeconds) override;
    bool PreUpdate(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out) override;
    bool PostUpdateCleanup() override;
    bool Update(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                wxSecureTextOutputStream& out) override;
    bool InstallFilter(const ZRRpc::CSecurityConfiguration& config, const QvaCore::XMLObject& filter,
                       const CHostInterface* iface, const CHostInterfaceAddress* address) override;

    void Init();
    bool SettingsToXML(const QvaCore::XMLObject* settings, wxSecureTextOutputStream& out);
    bool UpdatePacketFilters(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces);
    bool StatefulConfigurationsToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                                     const CHostInterfaces& interfaces);
    bool StatefulConfigurationToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                                    const CHostInterface* iface);
    bool FiltersToXML(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                      wxSecureTextOutputStream& out);
    bool FilterToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                     const QvaCore::XMLObject& filter, const std::set<int64_t>& interfaceIds);

    // The agent's own listen port (set by the configuration thread).
    void SetListenPort(int port) { m_listenPort = port; }
    // Splits the URL field at commas and resolves the hosts in order until
    // one gives an IPv4 address (getaddrinfo; no lock may be held).
    static std::vector<CResolvedHost> ResolveManagerHosts(const wxString& managerUrl);

private:
    void WriteAgentPort(const QvaCore::XMLObject* agent, wxSecureTextOutputStream& out) const;
    void WriteManagerSettings(const QvaCore::XMLObject* agent, const std::vector<CResolvedHost>& resolved,
                              wxSecureTextOutputStream& out) const;
    void WriteStandbyAdapter(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out) const;
    const QvaCore::XMLObject* FindStatefulAssignment(const ZRRpc::CSecurityConfiguration& config,
                                                     const CHostInterface* iface) const;
    void WriteRecord(wxSecureTextOutputStream& out, std::string& bytes) const;

    std::map<int64_t, std::set<int64_t>> m_interfaceAssignments; // filter id -> interface ids (0: all)
    std::map<int64_t, std::set<wxString>> m_addressAssignments;  // filter id -> address texts
    std::vector<CResolvedHost> m_resolved;                       // for the next PreUpdate only
    int m_listenPort = 0;
};

// The assignments of a configuration: its security profile's and those of
// its host filters, of one element name ("PacketFilterAssignment" or
// "StatefulConfigurationAssignment").
std::vector<const QvaCore::XMLObject*> ProfileAssignments(const ZRRpc::CSecurityConfiguration& config,
                                                          const char* element);
std::vector<const QvaCore::XMLObject*> HostAssignments(const ZRRpc::CSecurityConfiguration& config,
                                                       const char* element);

} // namespace ZRAgent
