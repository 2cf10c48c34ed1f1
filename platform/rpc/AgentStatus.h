// ZRRpc::CAgentStatus: the agent status record (<AgentStatus vmProtection="..."/>).
#pragma once

#include "rpc/XMLObject.h"

namespace ZRRpc {

class CAgentStatus : public QvaCore::XMLObject
{
public:
    CAgentStatus() : XMLObject("AgentStatus") {}
    QVA_XMLOBJECT_NEW(CAgentStatus)
    uint32_t GetVmProtection() const { return static_cast<uint32_t>(GetAttributeInt("vmProtection")); }
    void SetVmProtection(uint32_t v) { SetAttributeInt("vmProtection", v); }
};

} // namespace ZRRpc
