// The data model's texts for the values that traffic event records carry:
// the firewall's log statuses (drop reasons) and filter actions, and the
// payload filter's log statuses and log actions. Every value has a text of
// its own; a value without a name of its own is named by its number.
#pragma once

#include <wx/string.h>

namespace QvaCore {
class XMLObject;
}

namespace ZRRpc {

class CPacketFilter
{
public:
    // A firewall record's reason (0 or positive).
    static wxString LogStatusToString(int status);
    // A packet filter's action (filterAction).
    static wxString FilterActionToString(int action);
};

class CPayloadFilter
{
public:
    // A payload record's reason (negative).
    static wxString LogStatusToString(int status);
    // A payload record's action type (without the IDS bit 0x80).
    static wxString LogActionToString(int action);
    // Leaves the rule text ("ruleText") out of a payload-filter record of
    // the configuration (PayloadFilterRules.cpp).
    static void EraseRules(QvaCore::XMLObject& filter);
};

} // namespace ZRRpc
