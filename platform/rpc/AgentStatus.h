// ZRRpc::CAgentStatus: the agent status record.
//
//   <AgentStatus vmProtection="..." severity="2"
//                agentFingerprint="..." managerFingerprint="..."/>
//
// The fingerprints are filled for local sessions only.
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
    // Highest agent-event severity since the last report (0 none .. 4 fatal).
    uint32_t GetSeverity() const { return static_cast<uint32_t>(GetAttributeInt("severity")); }
    void SetSeverity(uint32_t v) { SetAttributeInt("severity", v); }
    wxString GetAgentFingerprint() const { return GetAttribute("agentFingerprint"); }
    void SetAgentFingerprint(const wxString& v) { SetAttribute("agentFingerprint", v); }
    wxString GetManagerFingerprint() const { return GetAttribute("managerFingerprint"); }
    void SetManagerFingerprint(const wxString& v) { SetAttribute("managerFingerprint", v); }
};

} // namespace ZRRpc
