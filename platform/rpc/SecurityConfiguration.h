// ZRRpc::CSecurityConfiguration: the manager's policy tree, and the records
// around it (signed configuration, scheduled task, integrity rule).
//
// The XML dialect is described in docs/security-configuration.md. Each
// section is a list record; items keep every attribute and child they were
// given, so later modules add typed accessors without changing the reader.
#pragma once

#include "rpc/IntegrityRule.h"
#include "rpc/XMLObject.h"

#include "qvacore/HostMetaData.h"

#include <wx/datetime.h>

#include <cstdint>

namespace ZRRpc {

// A scheduled task: it first runs at `startTime` (seconds since 1970, UTC)
// and then every `intervalSeconds` (0 or absent: once only).
class CScheduledTask : public QvaCore::XMLObject
{
public:
    CScheduledTask() : XMLObject("ScheduledTask") {}
    QVA_XMLOBJECT_NEW(CScheduledTask)
    int64_t GetId() const { return GetAttributeInt("id"); }
    int32_t GetType() const { return static_cast<int32_t>(GetAttributeInt("type")); }

    // The first run time strictly after `from` (seconds since 1970). False
    // when the task has no usable start time, has a negative interval, or
    // is a one-time task whose time has passed.
    bool ComputeNextRunTime(int64_t from, int64_t& next) const;
    bool ComputeNextRunTime(const wxDateTime& from, wxDateTime& next) const;
};

// The signed document: its text content is the PKCS#7 text.
// The URL-rating part of the configuration.
class CUrepConfig : public QvaCore::XMLObject
{
public:
    CUrepConfig() : XMLObject("UrepConfig") {}
    QVA_XMLOBJECT_NEW(CUrepConfig)
    bool IsEnabled() const { return GetAttributeBool("enabled"); }
};

class CSignedSecurityConfiguration : public QvaCore::XMLObject
{
public:
    CSignedSecurityConfiguration() : XMLObject("SignedSecurityConfiguration") {}
    QVA_XMLOBJECT_NEW(CSignedSecurityConfiguration)
    const wxString& GetPkcs7() const { return GetText(); }
    void SetPkcs7(const wxString& text) { SetText(text); }
};

class CSecurityConfiguration : public QvaCore::XMLObject
{
public:
    // Section (list) element names and their item names.
    struct Section
    {
        const char* list;
        const char* item;
    };
    static const Section s_Sections[];
    static const size_t s_SectionCount;

    CSecurityConfiguration();
    QVA_XMLOBJECT_NEW(CSecurityConfiguration)
    std::unique_ptr<QvaCore::XMLObject> CreateChild(const wxString& elementName) const override;

    // The section of that list name, or null when the configuration has none.
    QvaCore::XMLObjectList* GetSection(const wxString& listName) const;
    size_t GetCount(const wxString& listName) const;
    // The agent configuration values, or null.
    QvaCore::XMLObject* GetAgentConfiguration() const { return FindChild("AgentConfiguration"); }
    // The packet-filter settings (ZRRpc::CPacketFilterSetting), or null.
    QvaCore::XMLObject* GetPacketFilterSetting() const { return FindChild("PacketFilterSetting"); }
    // The payload-filter settings (ZRRpc::CPayloadFilterSetting), or null.
    QvaCore::XMLObject* GetPayloadFilterSetting() const { return FindChild("PayloadFilterSetting"); }
    // The URL-rating configuration (UrepConfig), or null.
    QvaCore::XMLObject* GetUrepConfig() const { return FindChild("UrepConfig"); }

    // The interface whose "mac" attribute holds these six bytes.
    QvaCore::XMLObject* FindInterface(const uint8_t mac[6]) const;
    // Items by their "id" attribute.
    QvaCore::XMLObject* FindIPList(int64_t id) const { return FindById("IPLists", id); }
    QvaCore::XMLObject* FindConnectionType(int64_t id) const { return FindById("ConnectionTypes", id); }
    QvaCore::XMLObject* FindPacketFilter(int64_t id) const { return FindById("PacketFilters", id); }
    QvaCore::XMLObject* FindStatefulConfiguration(int64_t id) const { return FindById("StatefulConfigurations", id); }
    QvaCore::XMLObject* FindPayloadFilter(int64_t id) const { return FindById("PayloadFilters", id); }
    QvaCore::XMLObject* FindLogInspectionRule(int64_t id) const { return FindById("LogInspectionRules", id); }
    QvaCore::XMLObject* FindSslCredential(int64_t id) const { return FindById("SslCredentials", id); }
    QvaCore::XMLObject* FindSslHostConfiguration(int64_t id) const { return FindById("SslHostConfigurations", id); }
    QvaCore::XMLObject* FindRuleContext(int64_t id) const { return FindById("RuleContexts", id); }
    QvaCore::XMLObject* FindPortList(int64_t id) const { return FindById("PortLists", id); }
    QvaCore::XMLObject* FindSchedule(int64_t id) const { return FindById("Schedules", id); }

    // Replace the "items" text of the list of that name; false when there
    // is no such list. Nothing else changes.
    bool ReplaceIpList(const wxString& name, const wxString& value) { return ReplaceItems("IPLists", name, value); }
    bool ReplaceMacList(const wxString& name, const wxString& value) { return ReplaceItems("MacLists", name, value); }
    bool ReplacePortList(const wxString& name, const wxString& value) { return ReplaceItems("PortLists", name, value); }

    // The host-metadata records of the agent configuration, in order.
    QvaCore::CHostMetaDatas GetHostMetaDatas() const;

    // Reads a MAC text "00:11:22:aa:bb:cc" (or with '-'); false otherwise.
    static bool ParseMac(const wxString& text, uint8_t mac[6]);

protected:
    void ApplyDefaults() override;

private:
    QvaCore::XMLObject* FindById(const wxString& listName, int64_t id) const;
    bool ReplaceItems(const wxString& listName, const wxString& name, const wxString& value);
};

} // namespace ZRRpc
