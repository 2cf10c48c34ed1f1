// Host information of the platform library.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <vector>

namespace QvaCore {

struct CInterface
{
    wxString name;
    uint8_t mac[6] = {};
    bool hasMac = false;
    std::vector<wxString> addresses; // numeric texts, IPv4 and IPv6
    unsigned flags = 0;              // IFF_* flags
    // The record's "address-less interface" attribute: marked for managers
    // that need it told; null (absent) until set.
    bool noAddresses = false;
    bool noAddressesNull = true;

    // Sets the MAC address from its bytes (6; any other length clears it).
    void SetMACBinary(const uint8_t* bytes, size_t length)
    {
        hasMac = bytes != nullptr && length == sizeof mac;
        for (size_t k = 0; k < sizeof mac; k++)
            mac[k] = hasMac ? bytes[k] : 0;
    }
};
using CInterfaces = std::vector<CInterface>;

// Every interface of the host with its link address and IP addresses.
bool GetPlatformInterfaces(CInterfaces& interfaces);

// The user name of a numeric user id, from a passwd-format file (path
// empty: /etc/passwd). False when the id is not a number or not found.
bool LookupUID(const wxString& path, const wxString& idText, wxString& name);

// "sysname release machine" of the running kernel.
wxString GetPlatformString();

// True for a dotted-quad IPv4 address literal.
bool IsIPv4Host(const wxString& text);

// Collects host environment information for diagnostics. Nothing is
// collected on this platform; a handler can be set (tests).
void CollectEnvInfo(bool enableHttpLog);
void SetCollectEnvInfoHandler(void (*handler)(bool enableHttpLog));

} // namespace QvaCore
