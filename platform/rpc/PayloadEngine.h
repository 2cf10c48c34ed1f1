// ZRRpc records of the payload engine part of the security configuration
// that carry settings: the payload-filter settings. The other payload
// records (connection types, payload filters, rule contexts, SSL host
// configurations) are plain records read by attribute name
// (docs/security-configuration.md lists them).
#pragma once

#include "rpc/DeclaredRecord.h"

namespace ZRRpc {

// PayloadFilterSetting: the three payload settings, in the record's order:
// SSLSessionTime (a duration), urepBlockMode (a number), debugMode (a flag),
// each named like the compiler setting it becomes.
class CPayloadFilterSetting : public QvaCore::CDeclaredRecord
{
public:
    static const QvaCore::RecordSpec s_Spec;
    CPayloadFilterSetting() : CDeclaredRecord(s_Spec) {}
    QVA_XMLOBJECT_NEW(CPayloadFilterSetting)
};

} // namespace ZRRpc
