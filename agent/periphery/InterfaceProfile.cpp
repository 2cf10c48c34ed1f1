#include "InterfaceProfile.h"

#include "rpc/SecurityConfiguration.h"

#include "qvacore/Trace.h"
#include "rpc/XMLObject.h"

#include <cstring>
#include <memory>

namespace ZRAgent {

namespace {

const char kTrace[] = "Intf";

wxString MacText(const uint8_t mac[6])
{
    return wxString::Format("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

bool SameMac(const CProfileInterface& a, const CProfileInterface& b)
{
    return memcmp(a.mac, b.mac, 6) == 0;
}

const CProfileInterface* FindProfileEntry(const CProfileInterface& h, const CProfileInterfaces& profile)
{
    for (const CProfileInterface& p : profile) {
        if (!SameMac(h, p))
            continue;
        if (p.name == h.name)
            return &p;
        QvaCore::LogTrace(kTrace, "Local interface '%.32s' has a difference in its name. Look for others", h.display);
    }
    return nullptr;
}

const std::pair<wxString, bool>* FindAddress(const CProfileInterface& i, const wxString& text)
{
    for (const auto& a : i.addresses)
        if (a.first == text)
            return &a;
    return nullptr;
}

bool HostInterfaceChanged(const CProfileInterface& h, const CProfileInterfaces& profile)
{
    const CProfileInterface* p = FindProfileEntry(h, profile);
    const char* what = nullptr;
    if (p == nullptr)
        what = "Local interface '%.32s' is new";
    else if (p->dhcp != h.dhcp)
        what = "Local interface '%.32s' had a change in its DHCP status";
    else if (p->bridge != h.bridge)
        what = "Local interface '%.32s' had a change in its bridge membership";
    else if (p->available != h.available)
        what = "Local interface '%.32s' had a change in its availability";
    if (what != nullptr) {
        QvaCore::LogTrace(kTrace, wxString(what), h.display);
        return true;
    }
    if (!h.dhcp) {
        for (const auto& a : h.addresses) {
            const auto* known = FindAddress(*p, a.first);
            if (known == nullptr) {
                QvaCore::LogTrace(kTrace, "Local interface '%.32s' IP '%.32s' is new", h.display, a.first);
                return true;
            }
            if (known->second != a.second) {
                QvaCore::LogTrace(kTrace, "Local interface '%.32s' had a change in IP '%.32s'", h.display, a.first);
                return true;
            }
        }
    }
    QvaCore::LogTrace(kTrace, "Local interface '%.32s' hasn't changed", h.display);
    return false;
}

bool HostHasAddress(const CProfileInterfaces& host, const CProfileInterface& p, const wxString& text)
{
    for (const CProfileInterface& h : host)
        if (SameMac(h, p) && FindAddress(h, text) != nullptr)
            return true;
    return false;
}

bool ProfileAddressVanished(const CProfileInterfaces& host, const CProfileInterfaces& profile)
{
    for (const CProfileInterface& p : profile) {
        if (!p.available)
            continue;
        for (const auto& a : p.addresses) {
            if (a.second || HostHasAddress(host, p, a.first))
                continue;
            QvaCore::LogTrace(kTrace, "Profile interface '%.32s' IP '%.32s' is no longer present", p.display, a.first);
            return true;
        }
    }
    return false;
}

} // namespace

CProfileInterface ProfileFromHost(const QvaCore::CInterface& host)
{
    CProfileInterface out;
    out.name = host.name;
    out.display = host.display.empty() ? host.name : host.display;
    memcpy(out.mac, host.mac, 6);
    out.dhcp = host.dhcp;
    out.available = host.available;
    out.bridge = host.bridge;
    for (const wxString& a : host.addresses)
        out.addresses.emplace_back(a, QvaCore::IsLinkLocalAddress(a));
    return out;
}

CProfileInterfaces ProfileFromHost(const QvaCore::CInterfaces& host)
{
    CProfileInterfaces out;
    for (const QvaCore::CInterface& i : host)
        out.push_back(ProfileFromHost(i));
    return out;
}

bool ProfileFromItem(const QvaCore::XMLObject& item, CProfileInterface& out)
{
    out = CProfileInterface();
    if (!ZRRpc::CSecurityConfiguration::ParseMac(item.GetAttribute("mac"), out.mac))
        return false;
    out.name = item.GetAttribute("name");
    out.display = item.GetAttribute("displayName", out.name);
    out.dhcp = item.GetAttributeBool("dhcp");
    out.available = !item.GetAttributeBool("notConnected");
    out.bridge = item.GetAttribute("bridge");
    for (const auto& child : item.GetChildren())
        if (child->GetElementName() == "InterfaceAddress")
            out.addresses.emplace_back(child->GetAttribute("ip"), child->GetAttributeBool("linkLocal"));
    return true;
}

CProfileInterfaces ProfileFromList(const QvaCore::XMLObjectList& list)
{
    CProfileInterfaces out;
    for (size_t k = 0; k < list.GetCount(); ++k) {
        CProfileInterface p;
        if (ProfileFromItem(*list.GetItem(k), p))
            out.push_back(p);
    }
    return out;
}

void InterfaceToItem(const QvaCore::CInterface& host, QvaCore::XMLObject& item)
{
    CProfileInterface p = ProfileFromHost(host);
    item.SetAttribute("name", p.name);
    item.SetAttribute("mac", MacText(p.mac));
    item.SetAttributeBool("dhcp", p.dhcp);
    item.SetAttributeBool("notConnected", !p.available);
    item.SetAttribute("bridge", p.bridge);
    item.SetAttribute("displayName", p.display);
    item.RemoveChildren("InterfaceAddress");
    for (const auto& a : p.addresses) {
        QvaCore::XMLObject* child =
            item.AddChild(std::unique_ptr<QvaCore::XMLObject>(new QvaCore::XMLObject("InterfaceAddress")));
        child->SetAttribute("ip", a.first);
        child->SetAttributeBool("linkLocal", a.second);
    }
}

bool InterfacesDifferFromProfile(const CProfileInterfaces& host, const CProfileInterfaces& profile)
{
    for (const CProfileInterface& h : host)
        if (HostInterfaceChanged(h, profile))
            return true;
    return ProfileAddressVanished(host, profile);
}

} // namespace ZRAgent
