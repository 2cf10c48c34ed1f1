// The declarations of the packet engine records.
#include "rpc/PacketEngine.h"

namespace ZRRpc {

namespace {

using QvaCore::AttributeKind;
using QvaCore::AttributeSpec;
using QvaCore::ChildSpec;
using QvaCore::RecordSpec;

const AttributeKind T = AttributeKind::Text;
const AttributeKind F = AttributeKind::Flag;
const AttributeKind I32 = AttributeKind::Int32;
const AttributeKind I64 = AttributeKind::Int64;
const AttributeKind D = AttributeKind::Duration;

template <typename Record> std::unique_ptr<QvaCore::XMLObject> Make()
{
    return std::unique_ptr<QvaCore::XMLObject>(new Record);
}

#define SPEC(element, attributes, children) {element, attributes, sizeof attributes / sizeof attributes[0], children}

const AttributeSpec kListAttributes[] = {{"id", T}, {"name", T}, {"items", T}};
const AttributeSpec kScheduleAttributes[] = {{"id", T}, {"name", T}, {"hourOfWeek", T}};

const AttributeSpec kFieldAttributes[] = {
    {"rank", T}, {"name", T}, {"from", T}, {"to", T}, {"value", T}, {"listId", T}, {"mask", T}, {"ignore", T},
};
const AttributeSpec kLoggingPolicyAttributes[] = {
    {"id", T},     {"name", T},   {"priority", T}, {"memory", T},   {"pdu", T},
    {"syslog", T}, {"bypass", T}, {"ignore", T},   {"protocol", T}, {"frameType", T},
};
const ChildSpec kLoggingPolicyChildren[] = {{"Field", &Make<CLogField>}, {nullptr, nullptr}};

const AttributeSpec kEndpointAttributes[] = {
    {"ip", T},        {"ipMask", T}, {"ipFrom", T},    {"ipTo", T},    {"ipListId", T},
    {"ipNot", T},     {"ipType", T}, {"mac", T},       {"macListId", T}, {"macNot", T},
    {"macType", T},   {"ports", T},  {"portListId", T}, {"portNot", T}, {"portType", T},
};
const AttributeSpec kFlagsAttributes[] = {{"not", T},      {"anyFlags", T}, {"tcpFlags", T},
                                          {"icmpType", T}, {"icmpCode", T}, {"type", T}};
const AttributeSpec kPacketFilterAttributes[] = {
    {"id", T},          {"name", T},        {"type", T},         {"filterAction", T},
    {"priority", T},    {"packetDirection", T}, {"protocol", T}, {"protocolNot", T},
    {"frameType", T},   {"frameTypeNot", T}, {"logData", T},     {"logPduFirst", T},
    {"logPduPeriod", T}, {"disableLog", T}, {"scheduleId", T},   {"ruleContextId", T},
};
const ChildSpec kPacketFilterChildren[] = {{"SourceInfo", &Make<CSourceInfo>},
                                           {"DestInfo", &Make<CDestInfo>},
                                           {"Flags", &Make<CPacketFilterFlags>},
                                           {nullptr, nullptr}};

// The InterfaceConfig attributes of the compiler, behind id and name.
const AttributeSpec kStatefulAttributes[] = {
    {"id", T},
    {"name", T},
    {"DenyFragmentedPackets", F},
    {"DenyTcpEcnFlags", F},
    {"EnableTCPStatefulInspection", F},
    {"EnableTCPStatefulLogging", F},
    {"AllowIncomingActiveFTP", F},
    {"AllowOutgoingActiveFTP", F},
    {"AllowIncomingPassiveFTP", F},
    {"AllowOutgoingPassiveFTP", F},
    {"IncomingConnectionLimit", I32},
    {"OutgoingConnectionLimit", I32},
    {"HalfOpenConnectionLimit", I32},
    {"EnableUDPStatefulInspection", F},
    {"EnableUDPStatefulLogging", F},
    {"EnableICMPStatefulInspection", F},
    {"EnableICMPStatefulLogging", F},
    {"SynFloodProtectionThreshold", I32},
    {"AckStormDropConnection", F},
    {"AckStormProtectionThreshold", I32},
};

// The 71 settings in the record's order, named like the compiler's
// settings: durations are read by millisecond settings (one by a setting
// the compiler turns into seconds), numbers by number settings, flags by
// true/false settings.
const AttributeSpec kSettingAttributes[] = {
    // 17 durations
    {"TIMEOUTFRAGMENT", D}, {"TIMEOUTCLOSED", D}, {"TIMEOUTSYNSENT", D}, {"TIMEOUTSYNRCVD", D},
    {"TIMEOUTFINWAIT", D}, {"TIMEOUTCLOSEWAIT", D}, {"TIMEOUTCLOSING", D}, {"TIMEOUTESTAB", D},
    {"TIMEOUTLASTACK", D}, {"TIMEOUTUDP", D}, {"TIMEOUTICMP", D}, {"TIMEOUTDISCONNECT", D},
    {"TIMEOUTERROR", D}, {"TIMEOUTBOOTSTART", D}, {"TIMEOUTCOLDSTART", D}, {"TIMEOUTCONNCLEANUP", D},
    {"TIMEOUTENDPOINTHISTORY", D},
    {"MAXIPFRAG", I64}, {"pcapMode", I64},
    {"IPFRAGSENDTIMEEXCEEDED", F}, {"BLOCKIPV6", F}, {"PASSNULLIP", F},
    {"IDSCtrl", I64}, {"logsPerSec", I64}, {"maxConnectionsTcp", I64}, {"maxConnectionsUdp", I64},
    {"maxConnectionsIcmp", I64},
    {"maxConnectionsPeriodicCleanup", I32},
    {"BLOCKSAMESRCDSTIP", F},
    {"maxConnectionsPacketizedCleanup", I64}, {"tcpNsQueueMax", I64}, {"tcpMssLimit", I64}, {"logNodeMax", I64},
    {"tcpSilentRst", F},
    {"debugPacketMax", I32},
    {"vulnerabilityShieldPassiveMode", F}, {"networkDriverGlobalDetectOnlyMode", F},
    {"timeoutAckStorm", D},
    {"traceSeverity", I32},
    {"pduStateful", F},
    {"standbySecret1", I64}, {"standbySecret2", I64},
    {"pduStatefulPeriod", D},
    {"pduSnapLength", I32},
    {"standbyPulseInterval", I64},
    {"pduStatefulFirst", F}, {"standby", F}, {"lightweightNormalization", F}, {"connectionEventsTcp", F},
    {"standbyPulseTimeout", I32}, {"standbyStablePulse", I32},
    {"connectionEventsUdp", F}, {"connectionEventsIcmp", F}, {"bypassWaasConnections", F},
    {"fragMinOffset", I32},
    {"TeredoConnTimeout", D},
    {"fragMinSize", I32}, {"SSLSessionSize", I32},
    {"reassemblyOverlapFragAct", F}, {"reassemblyFragStreaming", F},
    {"filterIPv4Tunnels", I32},
    {"dropEvasiveRetransmit", F}, {"verifyTcpChecksum", F}, {"strictTeredoPortCheck", F},
    {"dropTeredoAnomalies", F}, {"dropTunnelDepthExceeded", F}, {"dropIPv6RouteType0", F},
    {"dropIPZeroPayload", F}, {"dropIPv6SiteLocal", F},
    {"filterIPv6Tunnels", I32}, {"maxTunnelDepth", I32},
};
static_assert(sizeof kSettingAttributes / sizeof kSettingAttributes[0] == 71, "71 packet-filter settings");

} // namespace

const RecordSpec CIpList::s_Spec = SPEC("IPList", kListAttributes, nullptr);
const RecordSpec CMacList::s_Spec = SPEC("MacList", kListAttributes, nullptr);
const RecordSpec CPortList::s_Spec = SPEC("PortList", kListAttributes, nullptr);
const RecordSpec CSchedule::s_Spec = SPEC("Schedule", kScheduleAttributes, nullptr);
const RecordSpec CLogField::s_Spec = SPEC("Field", kFieldAttributes, nullptr);
const RecordSpec CLoggingPolicy::s_Spec = SPEC("LoggingPolicy", kLoggingPolicyAttributes, kLoggingPolicyChildren);
const RecordSpec CSourceInfo::s_Spec = SPEC("SourceInfo", kEndpointAttributes, nullptr);
const RecordSpec CDestInfo::s_Spec = SPEC("DestInfo", kEndpointAttributes, nullptr);
const RecordSpec CPacketFilterFlags::s_Spec = SPEC("Flags", kFlagsAttributes, nullptr);
const RecordSpec CPacketFilter::s_Spec = SPEC("PacketFilter", kPacketFilterAttributes, kPacketFilterChildren);
const RecordSpec CStatefulConfiguration::s_Spec = SPEC("StatefulConfiguration", kStatefulAttributes, nullptr);
const RecordSpec CPacketFilterSetting::s_Spec = SPEC("PacketFilterSetting", kSettingAttributes, nullptr);

} // namespace ZRRpc
