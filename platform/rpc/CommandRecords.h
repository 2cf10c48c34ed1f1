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

#include "qvacore/HmdProviders.h"
#include "qvacore/Host.h"
#include "qvacore/HostMetaData.h"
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

// Type 3's result: the install log as text, and whether the version file
// shows an install at least as new as this agent's (1), older (0), or could
// not be read (kStateUnknown, the value of a new record).
class CInstallResult : public QvaCore::XMLObject
{
public:
    static constexpr int kStateUnknown = 2;
    CInstallResult() : XMLObject("InstallResult") { ApplyDefaults(); }
    QVA_XMLOBJECT_NEW(CInstallResult)
    int GetState() const { return static_cast<int>(GetAttributeInt("state")); }
    void SetState(int v) { SetAttributeInt("state", v); }

protected:
    void ApplyDefaults() override { SetState(kStateUnknown); }
};

// Type 4's result: the host's interfaces.
//   <Interfaces><Interface name="eth0" display="eth0" mac="00:11:22:aa:bb:cc"
//     available="true" addresses="10.0.0.2,fe80::1" bridge="br0" dhcp="true"/></Interfaces>
// `mac`, `bridge` and `dhcp` are left out when the interface has none.
class CInterfaceList : public QvaCore::XMLObjectList
{
public:
    CInterfaceList() : XMLObjectList("Interfaces", "Interface") {}
    QVA_XMLOBJECT_NEW(CInterfaceList)
    void AddInterface(const QvaCore::CInterface& item);
};

// Type 7's argument and result, an SSL credential to test (the fields the
// key loader reads: `type` "PEM", "P12" or "CAPI", `filePath`, inline Base64
// `data`, `passPhrase`).
class CSSLCredential : public QvaCore::XMLObject
{
public:
    CSSLCredential() : XMLObject("SSLCredential") {}
    QVA_XMLOBJECT_NEW(CSSLCredential)
    int64_t GetId() const { return GetAttributeInt("id"); }
    void SetId(int64_t v) { SetAttributeInt("id", v); }
    wxString GetName() const { return GetAttribute("name"); }
    void SetName(const wxString& v) { SetAttribute("name", v); }
    wxString GetType() const { return GetAttribute("type"); }
    void SetType(const wxString& v) { SetAttribute("type", v); }
    wxString GetFilePath() const { return GetAttribute("filePath"); }
    void SetFilePath(const wxString& v) { SetAttribute("filePath", v); }
    wxString GetPassPhrase() const { return GetAttribute("passPhrase"); }
    void SetPassPhrase(const wxString& v) { SetAttribute("passPhrase", v); }
    wxString GetData() const { return GetAttribute("data"); }
    void SetData(const wxString& v) { SetAttribute("data", v); }
};

// Type 6's result: the host's own credentials (none on this platform).
class CSSLCredentials : public QvaCore::XMLObjectList
{
public:
    CSSLCredentials() : XMLObjectList("SSLCredentials", "SSLCredential") {}
    QVA_XMLOBJECT_NEW(CSSLCredentials)

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override
    {
        return std::unique_ptr<XMLObject>(new CSSLCredential);
    }
};

// Type 8's query: its id, its name and up to 16 argument texts
// (`arg0` .. `arg15`; an absent one is empty).
class CHostMetaDataQuery : public QvaCore::XMLObject
{
public:
    static constexpr int kArgumentCount = 16;
    CHostMetaDataQuery() : XMLObject("HostMetaDataQuery") {}
    QVA_XMLOBJECT_NEW(CHostMetaDataQuery)
    int64_t GetId() const { return GetAttributeInt("id"); }
    void SetId(int64_t v) { SetAttributeInt("id", v); }
    wxString GetQueryName() const { return GetAttribute("name"); }
    void SetQueryName(const wxString& v) { SetAttribute("name", v); }
    wxString GetArgument(int index) const { return GetAttribute(wxString::Format("arg%d", index)); }
    void SetArgument(int index, const wxString& v) { SetAttribute(wxString::Format("arg%d", index), v); }
    // 1 + the index of the last non-empty argument (0 when all are empty);
    // `arguments` receives all 16 texts.
    int GetArguments(wxString (&arguments)[kArgumentCount]) const;
};

class CHostMetaDataQuerys : public QvaCore::XMLObjectList
{
public:
    CHostMetaDataQuerys() : XMLObjectList("HostMetaDataQuerys", "HostMetaDataQuery") {}
    QVA_XMLOBJECT_NEW(CHostMetaDataQuerys)
    std::vector<CHostMetaDataQuery*> GetQuerys() const { return Items<CHostMetaDataQuery>(); }

protected:
    std::unique_ptr<QvaCore::XMLObject> NewItem() const override
    {
        return std::unique_ptr<XMLObject>(new CHostMetaDataQuery);
    }
};

// Type 8's result: one item per answered query, with the query's id, the
// provider's value and result hash, and its records in the form of the
// configuration's host metadata:
//   <HostMetaDataQueryResult id="1" value="0" hash="...">
//     <HostMetaData type="..." key="..."><Attribute name="..."><Value>...</Value></Attribute></HostMetaData>
//   </HostMetaDataQueryResult>
class CHostMetaDataQueryResults : public QvaCore::XMLObjectList
{
public:
    CHostMetaDataQueryResults() : XMLObjectList("HostMetaDataQueryResults", "HostMetaDataQueryResult") {}
    QVA_XMLOBJECT_NEW(CHostMetaDataQueryResults)
    void AddResult(int64_t id, const QvaCore::CHostMetaDataQueryResult& result, const wxString& hash);
};

// Type 9's result: <HostMetaDataQueryCapability name="getFileInfo"
// minArguments="1" maxArguments="1"/> items.
class CHostMetaDataQueryCapabilitys : public QvaCore::XMLObjectList
{
public:
    CHostMetaDataQueryCapabilitys() : XMLObjectList("HostMetaDataQueryCapabilitys", "HostMetaDataQueryCapability") {}
    QVA_XMLOBJECT_NEW(CHostMetaDataQueryCapabilitys)
    void AddCapabilities(const QvaCore::CHostMetaDataQueryCapabilitys& capabilities);
};

// Type 13's argument: entities after `lastEntityId`, at most `maxCount`.
class CEntityState : public QvaCore::XMLObject
{
public:
    CEntityState() : XMLObject("EntityState") {}
    QVA_XMLOBJECT_NEW(CEntityState)
    int64_t GetLastEntityId() const { return GetAttributeInt("lastEntityId"); }
    void SetLastEntityId(int64_t v) { SetAttributeInt("lastEntityId", v); }
    int GetMaxCount() const { return static_cast<int>(GetAttributeInt("maxCount")); }
    void SetMaxCount(int v) { SetAttributeInt("maxCount", v); }
};

// Type 14's argument: events of one store (`type`) after `lastEventId`,
// between `fromTime` and `toTime`, at most `maxCount`; `maxEntityId` for
// integrity events.
class CEventState : public QvaCore::XMLObject
{
public:
    CEventState() : XMLObject("EventState") {}
    QVA_XMLOBJECT_NEW(CEventState)
    wxString GetEventType() const { return GetAttribute("type"); }
    void SetEventType(const wxString& v) { SetAttribute("type", v); }
    int64_t GetLastEventId() const { return GetAttributeInt("lastEventId"); }
    void SetLastEventId(int64_t v) { SetAttributeInt("lastEventId", v); }
    int64_t GetMaxEntityId() const { return GetAttributeInt("maxEntityId"); }
    void SetMaxEntityId(int64_t v) { SetAttributeInt("maxEntityId", v); }
    int64_t GetFromTime() const { return GetAttributeInt("fromTime"); }
    void SetFromTime(int64_t v) { SetAttributeInt("fromTime", v); }
    int64_t GetToTime() const { return GetAttributeInt("toTime"); }
    void SetToTime(int64_t v) { SetAttributeInt("toTime", v); }
    int GetMaxCount() const { return static_cast<int>(GetAttributeInt("maxCount")); }
    void SetMaxCount(int v) { SetAttributeInt("maxCount", v); }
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
    CSSLCredential* GetSSLCredential() const { return Arg<CSSLCredential>("SSLCredential"); }
    CHostMetaDataQuerys* GetHostMetaDataQuerys() const { return Arg<CHostMetaDataQuerys>("HostMetaDataQuerys"); }
    CEntityState* GetEntityState() const { return Arg<CEntityState>("EntityState"); }
    CEventState* GetEventState() const { return Arg<CEventState>("EventState"); }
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
