// Host information of the platform library.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QvaCore {

struct CInterface
{
    wxString name;
    uint8_t mac[6] = {};
    bool hasMac = false;
    std::vector<wxString> addresses; // numeric texts, IPv4 and IPv6
    unsigned flags = 0;              // IFF_* flags
    // The DHCP flag. The host does not say which interfaces take their
    // addresses from DHCP, so it is set only on address-less interfaces, for
    // managers that need them told; null (absent) until set.
    bool dhcp = false;
    bool dhcpNull = true;
    // Up and running (IFF_UP and IFF_RUNNING).
    bool available = false;
    // The bridge the interface is a port of (empty: none).
    wxString bridge;
    // The name shown in traces and to the manager.
    wxString display;

    // Sets the MAC address from its bytes (6; any other length clears it).
    void SetMACBinary(const uint8_t* bytes, size_t length)
    {
        hasMac = bytes != nullptr && length == sizeof mac;
        for (size_t k = 0; k < sizeof mac; k++)
            mac[k] = hasMac ? bytes[k] : 0;
    }
};
using CInterfaces = std::vector<CInterface>;

// Every interface of the host with its link address, IP addresses,
// availability and bridge membership.
bool GetPlatformInterfaces(CInterfaces& interfaces);

// The flag of an address record: set for link-local addresses (169.254/16,
// fe80::/10), which the host configures by itself.
bool IsLinkLocalAddress(const wxString& address);

// The bridge an interface is a port of, from the "master" link of its
// folder under `sysNet` (/sys/class/net); empty when it is none's.
wxString GetBridgeMembership(const wxString& sysNet, const wxString& name);

// The user name of a numeric user id, from a passwd-format file (path
// empty: /etc/passwd). False when the id is not a number or not found.
bool LookupUID(const wxString& path, const wxString& idText, wxString& name);

// The name of a user or group id from the host's databases (getpwuid_r,
// getgrgid_r), the buffer grown until the entry fits, so large groups
// resolve: 1 found, 0 no such id, -1 the lookup failed (errno set).
int HostUserName(uint32_t uid, std::string& name);
int HostGroupName(uint32_t gid, std::string& name);

// "sysname release machine" of the running kernel.
wxString GetPlatformString();

// True for a dotted-quad IPv4 address literal.
bool IsIPv4Host(const wxString& text);

// Collects host environment information for diagnostics. Nothing is
// collected on this platform; a handler can be set (tests).
void CollectEnvInfo(bool enableHttpLog);
void SetCollectEnvInfoHandler(void (*handler)(bool enableHttpLog));

} // namespace QvaCore
