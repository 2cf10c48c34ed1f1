// ZRRpc records of the packet engine part of the security configuration:
// the lists, schedules, logging policies, packet filters and stateful
// configurations, and the packet-filter settings. Their attribute and child
// names are the ones the rule compiler reads, because the packet writer
// prints these records into the rule-definition document as they are
// (docs/security-configuration.md lists them).
#pragma once

#include "rpc/DeclaredRecord.h"

namespace ZRRpc {

#define ZRRPC_DECLARED_RECORD(Class)                                                                                   \
    class Class : public QvaCore::CDeclaredRecord                                                                      \
    {                                                                                                                  \
    public:                                                                                                            \
        static const QvaCore::RecordSpec s_Spec;                                                                       \
        Class() : CDeclaredRecord(s_Spec) {}                                                                           \
        QVA_XMLOBJECT_NEW(Class)                                                                                       \
    };

ZRRPC_DECLARED_RECORD(CIpList)                // IPList: id name items
ZRRPC_DECLARED_RECORD(CMacList)               // MacList: id name items
ZRRPC_DECLARED_RECORD(CPortList)              // PortList: id name items
ZRRPC_DECLARED_RECORD(CSchedule)              // Schedule: id name hourOfWeek
ZRRPC_DECLARED_RECORD(CLogField)              // Field of a logging policy
ZRRPC_DECLARED_RECORD(CLoggingPolicy)         // LoggingPolicy with Field children
ZRRPC_DECLARED_RECORD(CSourceInfo)            // SourceInfo: a filter's source endpoint
ZRRPC_DECLARED_RECORD(CDestInfo)              // DestInfo: a filter's destination endpoint
ZRRPC_DECLARED_RECORD(CPacketFilterFlags)     // Flags: a filter's TCP flags and ICMP test
ZRRPC_DECLARED_RECORD(CPacketFilter)          // PacketFilter with SourceInfo, DestInfo, Flags
ZRRPC_DECLARED_RECORD(CStatefulConfiguration) // id, name and the InterfaceConfig attributes
ZRRPC_DECLARED_RECORD(CPacketFilterSetting)   // the 71 packet-filter settings

#undef ZRRPC_DECLARED_RECORD

} // namespace ZRRpc
