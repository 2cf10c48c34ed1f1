// ZRAgent::CPayloadDriverInterface: the payload writer, the payload
// inspection half of the rule-definition document.
//
//   PreUpdate   firewallEnabled and dpiEnabled of the agent configuration,
//               the three payload-filter settings (ini
//               "PayloadFilterSettings" overrides the manager per
//               attribute), then one <context> per rule context
//   Update      the conType elements of the connection types the
//               assigned payload filters use (the URL-rating type first,
//               number 0), the PayloadFilter elements (largest ordering
//               value first) and the sslConfig elements; nothing of these
//               when any assignment failed
//
// Connection types are numbered for the compiler (`ctype`) per document:
// in the order the filters are visited, from 1. Rule texts (base64 in the
// configuration) are decoded into a buffer that is wiped right after the
// write and go to the document byte for byte: they are the payload rule
// language's own elements. Attribute values are escaped.
//
// The writers run under the configuration lock, so everything is read from
// the configuration record given, never through the locking getters.
#pragma once

#include "DriverInterface.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace ZRAgent {

class CPayloadDriverInterface : public CDriverInterface
{
public:
    static const char* const s_Trace;          // "Mpld"
    static const char* const s_IniSettingsKey; // "PayloadFilterSettings"

    CPayloadDriverInterface();

    wxString GetDriverName() const override { return "Payload"; }
    wxString GetFilterObjectName() const override { return s_ObjectNamePayloadFilter; }
    int GetFilterType() const override { return 1; }

    bool PreUpdate(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out) override;
    bool PostUpdateCleanup() override;
    bool Update(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                wxSecureTextOutputStream& out) override;
    bool InstallFilter(const ZRRpc::CSecurityConfiguration& config, const QvaCore::XMLObject& filter,
                       const CHostInterface* iface, const CHostInterfaceAddress* address) override;

    void Init();
    bool SettingsToXML(const QvaCore::XMLObject* settings, wxSecureTextOutputStream& out);
    bool ContextsToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out);
    bool InstallPayloadFilters(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                               const std::vector<const QvaCore::XMLObject*>& assignments);
    bool FiltersToXML(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                      wxSecureTextOutputStream& out);
    bool ConnectionTypesToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out);
    bool ConnectionTypeToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out, int64_t id,
                             uint16_t number);
    bool ConnectionTypeToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                             const QvaCore::XMLObject& type, uint16_t number);
    bool FilterToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                     const QvaCore::XMLObject& filter, const std::set<int64_t>& interfaceIds);
    bool SSLHostConfigurationToXML(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                                   const QvaCore::XMLObject& ssl);

private:
    // The port ranges of a record by its port kind ("portType": 0 any, 1
    // "ports", 3 the port list "portListId"); false when it has no port
    // text (a missing port list gives warning event 2021 for `ownerKind`).
    bool PortRanges(const ZRRpc::CSecurityConfiguration& config, const QvaCore::XMLObject& owner,
                    const char* ownerKind, PortRangeList& ranges) const;

    typedef std::pair<int64_t, int64_t> FilterKey; // (ordering value, filter id)
    uint16_t m_nextTypeNumber = 0;
    std::map<int64_t, uint16_t> m_typeNumbers;             // connection type id -> ctype number
    std::map<FilterKey, std::set<int64_t>> m_assignments;  // filter -> interface ids (0: all)
};

} // namespace ZRAgent
