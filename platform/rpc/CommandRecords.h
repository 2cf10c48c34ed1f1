// ZRRpc command envelopes of the URL command `cmd` and the small argument
// records of its request types.
//
//   <MessageRequest><Request type="2" reference="r1"/>...</MessageRequest>
//   <MessageResponse><Response reference="r1" type="2" status="0" statusText="">
//     ...result record...</Response>...</MessageResponse>
//
// A request's argument record is its child element (for example
// <Request type="25"><HardenAgent harden="true"/></Request>).
#pragma once

#include "rpc/UpdateRecords.h"
#include "rpc/XMLObject.h"

namespace ZRRpc {

// Type 25's argument: harden the agent or not.
class CHardenAgent : public QvaCore::XMLObject
{
public:
    CHardenAgent() : XMLObject("HardenAgent") {}
    QVA_XMLOBJECT_NEW(CHardenAgent)
    bool GetHarden() const { return GetAttributeBool("harden"); }
    void SetHarden(bool v) { SetAttributeBool("harden", v); }
};

// Type 24's argument: act as a relay server or not.
class CRelayServerSettings : public QvaCore::XMLObject
{
public:
    CRelayServerSettings() : XMLObject("RelayServerSettings") {}
    QVA_XMLOBJECT_NEW(CRelayServerSettings)
    bool GetEnable() const { return GetAttributeBool("enable"); }
    void SetEnable(bool v) { SetAttributeBool("enable", v); }
};

// Type 11's argument: the integrity rules to scan (comma-separated ids;
// empty for all).
class CScanForChanges : public QvaCore::XMLObject
{
public:
    CScanForChanges() : XMLObject("ScanForChanges") {}
    QVA_XMLOBJECT_NEW(CScanForChanges)
    wxString GetRuleIds() const { return GetAttribute("ruleIds"); }
    void SetRuleIds(const wxString& v) { SetAttribute("ruleIds", v); }
};

class CRequest : public QvaCore::XMLObject
{
public:
    enum _CommandType {
        GetAgentEvents = 1,
        GetAgentStatus = 2,
        GetInstallResult = 3,
        GetInterfaces = 4,
        SetSecurityConfiguration = 5,
        GetSSLCredentialInfo = 6,
        SetSSLCredential = 7,
        GetHostMetaData = 8,
        GetHostMetaDataQueryCapabilities = 9,
        CreateDiagnostic = 10,
        ScanForChanges = 11,
        RebuildBaseline = 12,
        GetEntities = 13,
        GetEvents = 14,
        GetDatabaseInfo = 15,
        RequestVxUpdate = 22,
        GetVxComponentInfo = 23,
        SetRelayServer = 24,
        HardenAgent = 25,
        CreateUpdateBundle = 26,
    };

    CRequest() : XMLObject("Request") {}
    QVA_XMLOBJECT_NEW(CRequest)

    // The type as sent (an unknown number stays as it is; absent is 0).
    int GetCommandType() const { return static_cast<int>(GetAttributeInt("type")); }
    void SetCommandType(int v) { SetAttributeInt("type", v); }
    wxString GetReference() const { return GetAttribute("reference"); }
    void SetReference(const wxString& v) { SetAttribute("reference", v); }

    // The argument records, null when absent.
    CHardenAgent* GetHardenAgent() const { return Arg<CHardenAgent>("HardenAgent"); }
    CRelayServerSettings* GetRelayServerSettings() const { return Arg<CRelayServerSettings>("RelayServerSettings"); }
    CVxUpdateComponents* GetUpdateComponents() const { return Arg<CVxUpdateComponents>("UpdateComponents"); }
    CScanForChanges* GetScanForChanges() const { return Arg<CScanForChanges>("ScanForChanges"); }
    // Argument records whose class another component owns, as read.
    QvaCore::XMLObject* GetArgument(const wxString& elementName) const { return FindChild(elementName); }

    // The name of a command type ("Unknown" for a number outside the table).
    static wxString toString(int type);

    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override;

private:
    template <typename T> T* Arg(const char* name) const { return dynamic_cast<T*>(FindChild(name)); }
};

class CMessageRequest : public QvaCore::XMLObjectList
{
public:
    CMessageRequest() : XMLObjectList("MessageRequest", "Request") {}
    QVA_XMLOBJECT_NEW(CMessageRequest)
    std::vector<CRequest*> GetRequests() const { return Items<CRequest>(); }

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<XMLObject>(new CRequest); }
};

class CResponse : public QvaCore::XMLObject
{
public:
    CResponse() : XMLObject("Response") { SetStatus(0, wxString()); }
    QVA_XMLOBJECT_NEW(CResponse)

    wxString GetReference() const { return GetAttribute("reference"); }
    void SetReference(const wxString& v) { SetAttribute("reference", v); }
    // The command type of the request it answers.
    int GetCommandType() const { return static_cast<int>(GetAttributeInt("type")); }
    void SetCommandType(int v) { SetAttributeInt("type", v); }
    int GetStatusCode() const { return static_cast<int>(GetAttributeInt("status")); }
    wxString GetStatusText() const { return GetAttribute("statusText"); }
    void SetStatus(int code, const wxString& text)
    {
        SetAttributeInt("status", code);
        SetAttribute("statusText", text);
    }
    // The result record (one per response); replaces an earlier one.
    void SetResponseData(std::unique_ptr<QvaCore::XMLObject> data);
    QvaCore::XMLObject* GetResponseData() const;
};

class CMessageResponse : public QvaCore::XMLObjectList
{
public:
    CMessageResponse() : XMLObjectList("MessageResponse", "Response") {}
    QVA_XMLOBJECT_NEW(CMessageResponse)
    std::vector<CResponse*> GetResponses() const { return Items<CResponse>(); }

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override { return std::unique_ptr<XMLObject>(new CResponse); }
};

} // namespace ZRRpc
