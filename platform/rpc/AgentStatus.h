// ZRRpc::CAgentStatus: the agent status record.
//
//   <AgentStatus vmProtection="..." severity="2" configurationDigest="..."
//                driverState="3" lastDriverError="0" lastAgentToManagerSession="..."
//                lastManagerToAgentSession="..." updateActivity="2"
//                agentFingerprint="..." managerUrl="..." managerSubject="..."
//                managerFingerprint="..." managerVersion="...">
//     <ImScanStatus .../>
//   </AgentStatus>
//
// The fingerprints, the manager URL, subject and version are filled for
// local sessions only (the manager fields once a manager certificate is
// loaded).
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
    wxString GetManagerSubject() const { return GetAttribute("managerSubject"); }
    void SetManagerSubject(const wxString& v) { SetAttribute("managerSubject", v); }
    wxString GetManagerVersion() const { return GetAttribute("managerVersion"); }
    void SetManagerVersion(const wxString& v) { SetAttribute("managerVersion", v); }
    wxString GetManagerUrl() const { return GetAttribute("managerUrl"); }
    void SetManagerUrl(const wxString& v) { SetAttribute("managerUrl", v); }
    // Hex of the digest of the applied signed configuration (empty: none).
    wxString GetConfigurationDigest() const { return GetAttribute("configurationDigest"); }
    void SetConfigurationDigest(const wxString& v) { SetAttribute("configurationDigest", v); }
    // Bit 0: packet driver open, bit 1: payload driver open.
    uint32_t GetDriverState() const { return static_cast<uint32_t>(GetAttributeInt("driverState")); }
    void SetDriverState(uint32_t v) { SetAttributeInt("driverState", v); }
    uint32_t GetLastDriverError() const { return static_cast<uint32_t>(GetAttributeInt("lastDriverError")); }
    void SetLastDriverError(uint32_t v) { SetAttributeInt("lastDriverError", v); }
    // Seconds since 1970.
    uint32_t GetLastAgentToManagerSession() const
    {
        return static_cast<uint32_t>(GetAttributeInt("lastAgentToManagerSession"));
    }
    void SetLastAgentToManagerSession(uint32_t v) { SetAttributeInt("lastAgentToManagerSession", v); }
    uint32_t GetLastManagerToAgentSession() const
    {
        return static_cast<uint32_t>(GetAttributeInt("lastManagerToAgentSession"));
    }
    void SetLastManagerToAgentSession(uint32_t v) { SetAttributeInt("lastManagerToAgentSession", v); }
    // 0 an update requested or running, 1 a rollback, 2 idle.
    enum UpdateActivity { Updating = 0, RollingBack = 1, Idle = 2 };
    uint32_t GetUpdateActivity() const { return static_cast<uint32_t>(GetAttributeInt("updateActivity")); }
    void SetUpdateActivity(uint32_t v) { SetAttributeInt("updateActivity", v); }
    // The integrity scan status record (ZRRpc::CImScanStatus), replacing an
    // earlier one.
    void SetImScanStatus(std::unique_ptr<QvaCore::XMLObject> status)
    {
        RemoveChildren("ImScanStatus");
        AddChild(std::move(status));
    }
    QvaCore::XMLObject* GetImScanStatus() const { return FindChild("ImScanStatus"); }
};

} // namespace ZRRpc
