// The application's interface list (see InterfaceList.h).
#include "InterfaceList.h"

#include "AgentApp.h"
#include "ManagerData.h"

#include "qvacore/Files.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace ZRAgent {

namespace {

std::mutex s_sourceLock;
PlatformInterfaceSource s_source; // [s_sourceLock] null: the platform library

bool SameMac(const QvaCore::CInterface& a, const QvaCore::CInterface& b)
{
    if (a.hasMac != b.hasMac)
        return false;
    return !a.hasMac || memcmp(a.mac, b.mac, sizeof a.mac) == 0;
}

bool ZeroMac(const QvaCore::CInterface& i)
{
    if (!i.hasMac)
        return true;
    for (uint8_t b : i.mac)
        if (b != 0)
            return false;
    return true;
}

// Merges the first alias into the first physical interface with its MAC
// (its addresses move there) and removes it; false when no alias is left.
bool MergeOneAlias(QvaCore::CInterfaces& list)
{
    for (auto alias = list.begin(); alias != list.end(); ++alias) {
        if (!IsAliasInterfaceName(alias->name))
            continue;
        for (QvaCore::CInterface& phys : list) {
            if (&phys != &*alias && !IsAliasInterfaceName(phys.name) && SameMac(phys, *alias)) {
                phys.addresses.insert(phys.addresses.end(), alias->addresses.begin(), alias->addresses.end());
                break;
            }
        }
        list.erase(alias);
        return true;
    }
    return false;
}

bool RemoveOneWithoutMac(QvaCore::CInterfaces& list)
{
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (ZeroMac(*it)) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

bool IsAliasInterfaceName(const wxString& name)
{
    return name.find(':', 1) != wxString::npos;
}

bool ManagerNeedsAddressLessMark(bool haveVersion, int32_t major, int32_t minor, int32_t build)
{
    if (!haveVersion)
        return true;
    const int32_t v[3] = {major, minor, build};
    return !VersionAtLeast(v, 4, 0, 191);
}

void ApplyInterfaceListRules(QvaCore::CInterfaces& list, const InterfaceListPolicy& policy)
{
    while (MergeOneAlias(list)) {
    }
    while (RemoveOneWithoutMac(list)) {
    }
    for (QvaCore::CInterface& i : list) {
        if (i.addresses.empty() && policy.markAddressLess) {
            i.dhcp = true;
            i.dhcpNull = false;
        }
        if (policy.testMode) {
            uint8_t mac[6];
            memcpy(mac, i.mac, sizeof mac);
            mac[0] = static_cast<uint8_t>(policy.listenPort >> 8);
            mac[1] = static_cast<uint8_t>(policy.listenPort & 0xFF);
            i.SetMACBinary(mac, sizeof mac);
        }
    }
}

void SetPlatformInterfaceSource(PlatformInterfaceSource source)
{
    std::lock_guard<std::mutex> hold(s_sourceLock);
    s_source = std::move(source);
}

bool GetPlatformInterfaceList(QvaCore::CInterfaces& interfaces)
{
    PlatformInterfaceSource source;
    {
        std::lock_guard<std::mutex> hold(s_sourceLock);
        source = s_source;
    }
    errno = 0;
    return source ? source(interfaces) : QvaCore::GetPlatformInterfaces(interfaces);
}

bool GetInterfaces(QvaCore::CInterfaces& interfaces, bool flag, int& code, wxString& text)
{
    (void)flag;
    bool ok = GetPlatformInterfaceList(interfaces);
    code = ok ? 0 : (errno ? errno : EIO);
    text = ok ? wxString() : QvaCore::ErrnoToString(code);
    if (!ok)
        return false;

    InterfaceListPolicy policy;
    if (const CAgentApp* app = dynamic_cast<const CAgentApp*>(wxTheApp)) {
        int32_t major = 0, minor = 0, build = 0;
        bool have = app->GetLastMgrVersion(major, minor, build);
        policy.markAddressLess = ManagerNeedsAddressLessMark(have, major, minor, build);
        policy.testMode = app->IsTestMode();
        policy.listenPort = app->GetListenPort();
    }
    ApplyInterfaceListRules(interfaces, policy);
    return true;
}

} // namespace ZRAgent
