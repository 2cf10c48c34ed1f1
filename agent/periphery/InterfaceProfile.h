// The interface profile: the configuration's `Interface` items as the
// interface watcher compares them with the host's interfaces, and the one
// conversion between a host interface record and such an item (used for
// the profile and for the manager's interface report, so that a profile
// built from the report compares equal).
//
// Item: <Interface name mac dhcp notConnected bridge displayName> with
// <InterfaceAddress ip linkLocal/> children.
#pragma once

#include "qvacore/Host.h"

#include <wx/string.h>

#include <utility>
#include <vector>

namespace QvaCore {
class XMLObject;
class XMLObjectList;
} // namespace QvaCore

namespace ZRAgent {

struct CProfileInterface
{
    wxString name;
    wxString display;
    uint8_t mac[6] = {};
    bool dhcp = false;
    bool available = false;
    wxString bridge;
    std::vector<std::pair<wxString, bool>> addresses; // address text, flag (link-local)
};
using CProfileInterfaces = std::vector<CProfileInterface>;

// The host record as the comparison sees it (address flags: link-local).
CProfileInterface ProfileFromHost(const QvaCore::CInterface& host);
CProfileInterfaces ProfileFromHost(const QvaCore::CInterfaces& host);
// An `Interface` item; false when its MAC does not read.
bool ProfileFromItem(const QvaCore::XMLObject& item, CProfileInterface& out);
// The items of a profile list; items whose MAC does not read are left out.
CProfileInterfaces ProfileFromList(const QvaCore::XMLObjectList& list);
// Writes the host record into an `Interface` item (attributes and address
// children replaced).
void InterfaceToItem(const QvaCore::CInterface& host, QvaCore::XMLObject& item);

// Compares the host's interfaces with the profile, tracing (area "Intf")
// each step; true at the first difference.
bool InterfacesDifferFromProfile(const CProfileInterfaces& host, const CProfileInterfaces& profile);

} // namespace ZRAgent
