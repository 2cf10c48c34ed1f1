// ZRAgent::CDriverInterface: the base of the two rule writers (packet and
// payload) that write the rule-definition document for qvc, and the value
// syntax they share.
//
// The document (before compression and encipherment) is an 8-bit XML text
// without a declaration, one element per line, every line ending in "\n":
//
//   <fset>
//   packet writer PreUpdate    SystemSetting lines
//   payload writer PreUpdate   SystemSetting lines, context elements
//   packet writer Update       InterfaceConfig, SystemSetting, PacketEngine
//   payload writer Update      conType, PayloadFilter, sslConfig
//   </fset>
//
// Value syntax shared by the writers:
//   setting line     ` <SystemSetting name="N" value="V" />` (V escaped)
//   durations        100-ns units of the configuration / 10,000 = ms
//   flags            "true" / "false"
//   interface mask   interfaces="%#x": bit (index mod 32) per driver index
//   port set         "lo-hi", or "lo" when both ends are equal
//   schedule         168 characters '0'/'1', one per hour of the week
//   texts            escaped (EscapeAttribute) inside attributes
//
// Configuration records read here (attributes of the manager's records):
//   Interface        id, name, mac, interfaceTypeId, notConnected;
//                    children InterfaceAddress (id, ip)
//   Schedule         name, hourOfWeek (the 168 characters)
//   filters          id, name
#pragma once

#include "SecureTextOutputStream.h"

#include "rpc/DeclaredRecord.h"
#include "rpc/SecurityConfiguration.h"

#include <wx/confbase.h>
#include <wx/string.h>

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ZRAgent {

// One parsed IPv4 host-list entry, addresses in network byte order.
struct IpSpace
{
    bool range = false;  // true: first..second; false: address first, mask second
    uint32_t first = 0;
    uint32_t second = 0;
};

// One address of a host interface, as the configuration names it.
struct CHostInterfaceAddress
{
    int64_t id = 0;
    wxString ip;
};

// One host interface as the writers see it: the host's name and MAC with
// the id, type id and addresses of the configuration's interface of the
// same MAC; an interface the configuration lacks has a negative id and
// type id -1.
struct CHostInterface
{
    wxString name;
    std::string mac; // raw bytes
    int64_t id = 0;
    int64_t typeId = -1;
    wxString text;   // the configuration's description text, empty when unknown
    std::vector<CHostInterfaceAddress> addresses;
};
using CHostInterfaces = std::vector<CHostInterface>;

typedef std::vector<std::pair<int, int>> PortRangeList;

class CDriverInterface
{
public:
    static const char* const s_ObjectNameConnectionType;      // "connectionType"
    static const char* const s_ObjectNameIpList;              // "ipList"
    static const char* const s_ObjectNameMacList;             // "macList"
    static const char* const s_ObjectNamePacketFilter;        // "packetFilter"
    static const char* const s_ObjectNamePayloadFilter;       // "payloadFilter"
    static const char* const s_ObjectNamePortList;            // "portList"
    static const char* const s_ObjectNameStatefulFilter;      // "statefulFilter"
    static const char* const s_ObjectNameSchedule;            // "schedule"
    static const char* const s_ObjectNameSslHostConfiguration; // "sslHostConfiguration"
    static const char* const s_Trace;                         // "Drvr"

    // `traceArea`: the subclass's own area ("Mpf", "Mpld").
    explicit CDriverInterface(const char* traceArea);
    virtual ~CDriverInterface();

    // --- operations the configuration thread calls, in table order -------
    virtual wxString GetDriverName() const = 0;       // "Packet" or "Payload"
    virtual wxString GetFilterObjectName() const = 0; // "packetFilter" or "payloadFilter"
    virtual int GetFilterType() const = 0;            // 3 packet, 1 payload
    // Called by the pipeline before it takes the configuration lock, with
    // the values of the configuration getters: work that must not run under
    // that lock (name resolution) for the next document only.
    virtual void PrepareUnlocked(const wxString& managerUrl, int heartbeatSeconds);
    virtual bool PreUpdate(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out);
    virtual bool PostUpdateCleanup();
    virtual bool Update(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                        wxSecureTextOutputStream& out) = 0;
    // Records one filter assignment (to every interface when `iface` is
    // null, to one address of `iface` when `address` is given).
    virtual bool InstallFilter(const ZRRpc::CSecurityConfiguration& config, const QvaCore::XMLObject& filter,
                               const CHostInterface* iface, const CHostInterfaceAddress* address) = 0;

    // --- shared helpers ----------------------------------------------------
    static void SettingToXML(wxSecureTextOutputStream& out, const wxString& name, const wxString& value);
    static void SettingToXML(wxSecureTextOutputStream& out, const wxString& name, bool value);
    static void SettingToXML(wxSecureTextOutputStream& out, const wxString& name, int64_t value);
    static void SettingToXML(wxSecureTextOutputStream& out, const wxString& name, int32_t value);
    // A duration of the configuration (100-ns units) in whole milliseconds.
    static int64_t DurationToMs(int64_t hundredNs) { return hundredNs / 10000; }

    // Bit (driver index mod 32) for each configuration interface of the set
    // that has a driver index 1..32.
    static uint32_t IntSetToInterfaceMask(const ZRRpc::CSecurityConfiguration& config,
                                          const std::set<int64_t>& interfaceIds);
    // The assignments of one writer's kind: disabled ones are skipped, one
    // naming a filter the configuration lacks gives warning event 2020 and
    // leaves the result as it is; the others go through
    // InstallFilterFromAssignment. False when any of those failed.
    typedef QvaCore::XMLObject* (ZRRpc::CSecurityConfiguration::*FilterFinder)(int64_t) const;
    bool InstallFilters(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                        const std::vector<const QvaCore::XMLObject*>& assignments, FilterFinder find);
    bool InstallFilterFromAssignment(const ZRRpc::CSecurityConfiguration& config, const CHostInterfaces& interfaces,
                                     const QvaCore::XMLObject& filter, bool allInterfaces, int64_t interfaceId,
                                     int64_t interfaceTypeId, int64_t addressId);
    // Entries separated by ", "; "a-b", "a-" (to 65535) or "a"; always true.
    static bool ParsePortRange(const wxString& text, PortRangeList& ranges);
    // 168 characters '0'/'1' (events 2017, 2018); all '1' sets everyHour.
    static bool ValidateSchedule(const QvaCore::XMLObject& schedule, bool& everyHour);
    static bool ToIPMask(const wxString& maskText, const wxString& entry, const QvaCore::XMLObject& owner,
                         const char* kind, uint32_t& mask);
    static bool ParseIpRange(const wxString& text, const QvaCore::XMLObject& owner, const char* kind,
                             std::list<IpSpace>& list);

    // Text escaped for a double-quoted XML attribute.
    static wxString EscapeAttribute(const wxString& text);
    // "true" / "false".
    static wxString BoolText(bool value) { return value ? "true" : "false"; }
    // The text with every "|" replaced (names inside '|'-separated events).
    static wxString ReplaceBars(const wxString& text);

    // The ini the writers' setting overrides are read from, or null (not owned).
    void SetIni(wxConfigBase* ini) { m_ini = ini; }

    // The driver's interface index of a MAC (raw bytes), 0 for none: the
    // lookup that the configuration thread installs (its interface map).
    typedef int (*InterfaceIndexLookup)(const std::string& mac, void* context);
    static void SetInterfaceIndexLookup(InterfaceIndexLookup lookup, void* context);
    static int GetInterfaceIndex(const std::string& mac);

protected:
    // Warning event 2020: an assignment names a filter or stateful
    // configuration (`kind`: s_ObjectName*) the configuration lacks.
    static void ReportMissing(int64_t id, const char* kind);
    // Error event 2020: a filter names a connection type the configuration lacks.
    static void ReportMissingError(int64_t id, const char* kind);
    // Warning event 2021: `owner` (of `ownerKind`) refers to a record of
    // `kind` with that id which the configuration lacks.
    static void ReportMissingReference(int64_t id, const char* kind, const QvaCore::XMLObject& owner,
                                       const char* ownerKind);
    // Error events 2086 / 2087 ("2086|name|${kind}").
    static void ReportRejected(int event, const QvaCore::XMLObject& owner, const char* kind);

    // One setting line per declared attribute of a settings record: the
    // ini value `iniKey` (attributes of the record's element) overrides
    // the manager's record per attribute; an ini value that does not parse
    // logs `iniError` and is ignored as a whole. Flags are written as
    // true/false, durations in milliseconds, numbers in decimal; a value
    // not of its kind is left out with an error naming the `kind` of
    // setting ("packet-filter") and the attribute, never the value.
    bool DeclaredSettingsToXML(QvaCore::CDeclaredRecord& ini, const QvaCore::XMLObject* manager, const char* kind,
                               const char* iniKey, const wxString& iniError, wxSecureTextOutputStream& out);

    // The ` interfaces="%#x"` attribute of a filter assigned to these
    // interfaces (empty when the set is empty or holds 0, every
    // interface); false when none of them has a driver index, so that the
    // filter applies nowhere rather than everywhere.
    bool InterfacesAttribute(const ZRRpc::CSecurityConfiguration& config, const QvaCore::XMLObject& filter,
                             const std::set<int64_t>& interfaceIds, wxString& attribute) const;

    const char* m_traceArea; // the subclass's trace area
    bool m_trace;            // that area was enabled at construction
    wxConfigBase* m_ini = nullptr;
};

} // namespace ZRAgent
