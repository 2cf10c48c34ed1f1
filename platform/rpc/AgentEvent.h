// ZRRpc::CAgentEvent and ZRRpc::CAgentEvents: the agent's own events, stored
// as rows of the table AgentEvents and fetched by the manager.
//
//   <AgentEvents><AgentEvent code="5000" severity="1" time="..." jTime="..."
//                            data="..."/>...</AgentEvents>
#pragma once

#include "rpc/XMLObject.h"

#include <wx/log.h>

namespace ZRRpc {

class CAgentEvent : public QvaCore::XMLObject
{
public:
    CAgentEvent() : XMLObject("AgentEvent") {}
    QVA_XMLOBJECT_NEW(CAgentEvent)

    int32_t GetCode() const { return static_cast<int32_t>(GetAttributeInt("code")); }
    int32_t GetSeverity() const { return static_cast<int32_t>(GetAttributeInt("severity")); }
    int32_t GetTime() const { return static_cast<int32_t>(GetAttributeInt("time")); }
    int64_t GetTimeMillis() const { return GetAttributeInt("jTime"); }
    wxString GetData() const { return GetAttribute("data"); }
    void SetCode(int32_t v) { SetAttributeInt("code", v); }
    void SetSeverity(int32_t v) { SetAttributeInt("severity", v); }
    void SetTime(int32_t seconds) { SetAttributeInt("time", seconds); }
    void SetTimeMillis(int64_t ms) { SetAttributeInt("jTime", ms); }
    void SetData(const wxString& v) { SetAttribute("data", v); }

    // Severity of a framework log level: fatal 4, error 3, warning 2,
    // message 1, every other level 0.
    static int32_t ToSeverity(wxLogLevel level);

    std::vector<wxString> GetSqlColumns() const override { return {"jTime", "severity", "data", "time", "code"}; }
    wxString GetSqlTable() const override { return "AgentEvents"; }
};

class CAgentEvents : public QvaCore::XMLObjectList
{
public:
    CAgentEvents() : XMLObjectList("AgentEvents", "AgentEvent") {}
    QVA_XMLOBJECT_NEW(CAgentEvents)
    std::vector<CAgentEvent*> Events() const { return Items<CAgentEvent>(); }

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<QvaCore::XMLObject>(new CAgentEvent); }
};

} // namespace ZRRpc
