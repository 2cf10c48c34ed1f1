// Texts of the traffic event values (FilterTexts.h).
#include "rpc/FilterTexts.h"

namespace ZRRpc {

namespace {

struct Text
{
    int value;
    const char* text;
};

template <size_t N> const char* Find(const Text (&table)[N], int value)
{
    for (const Text& t : table)
        if (t.value == value)
            return t.text;
    return nullptr;
}

const Text kPacketStatus[] = {
    {105, "Invalid TCP Flags (CWR/ECE)"},
    {106, "Null IP Address"},
    {107, "Invalid IP Datagram Length"},
    {108, "Fragmented Packet Denied"},
    {109, "Fragment Overlap"},
    {110, "First Fragment Too Small"},
    {111, "Fragment Out Of Bounds"},
    {112, "Fragment Offset Too Small"},
    {113, "IPv6 Packet Blocked"},
    {118, "Invalid IPv6 Header Length"},
    {123, "Out Of Allowed Policy"},
    {127, "IP Header Missing"},
    {128, "Invalid Ethernet Header"},
    {130, "Same Source And Destination Address"},
    {131, "Invalid TCP Header Length"},
    {135, "No Interface Record"},
    {141, "Out Of Allowed Policy (Open Port)"},
    {145, "IP Packet Without Payload"},
    {146, "Multicast Source Address"},
    {147, "Reserved IPv6 Address"},
    {148, "Small IPv6 Fragment"},
    {149, "Invalid Transport Header Length"},
};

const Text kFilterAction[] = {
    {0, "Log Only"}, {1, "Allow"}, {2, "Deny"}, {3, "Force Allow"}, {4, "Bypass"}, {5, "Log Only (Monitor)"},
};

const Text kPayloadStatus[] = {
    {-1, "Payload Rule Match"},
    {-101, "Packet Data History"},
    {-102, "Packet Data History Copy"},
    {-205, "Payload Rule Nesting Too Deep"},
    {-206, "Payload Rule Runtime Error"},
};

const Text kPayloadAction[] = {
    {0, "Pass"}, {1, "Drop"}, {2, "Reset"}, {3, "Log"}, {4, "Drop Silently"}, {5, "Insert"},
};

wxString Named(const char* text, const char* kind, int value)
{
    return text != nullptr ? wxString(text) : wxString::Format("%s %d", kind, value);
}

} // namespace

wxString CPacketFilter::LogStatusToString(int status)
{
    return Named(Find(kPacketStatus, status), "Reason", status);
}

wxString CPacketFilter::FilterActionToString(int action)
{
    return Named(Find(kFilterAction, action), "Action", action);
}

wxString CPayloadFilter::LogStatusToString(int status)
{
    return Named(Find(kPayloadStatus, status), "Payload Status", status);
}

wxString CPayloadFilter::LogActionToString(int action)
{
    return Named(Find(kPayloadAction, action), "Payload Action", action);
}

} // namespace ZRRpc
