#include "rpc/IntegrityRecords.h"

#include "qvacore/Text.h"

namespace ZRRpc {

namespace {

const SqlColumnKind I = SqlColumnKind::Int;
const SqlColumnKind T = SqlColumnKind::Text;
const SqlColumnKind B = SqlColumnKind::Blob;

#define SPEC(Class, element, columns, hasKey)                                                                          \
    const SqlRecordSpec Class::s_Spec = {element, columns, sizeof(columns) / sizeof(columns[0]), hasKey};

const SqlColumn kScan[] = {{"scanId", I},
                           {"startTime", I},
                           {"endTime", I},
                           {"startingHighestExistingEntityId", I},
                           {"endingHighestExistingEntityId", I},
                           {"incrementalScan", I}};
const SqlColumn kSubscan[] = {{"subscanId", I},  {"scanId", I},   {"startTime", I},          {"endTime", I},
                              {"entityType", T}, {"scanStep", I}, {"numEntitiesDeleted", I}, {"checkpointInfo", T}};
const SqlColumn kScanIntegrityRuleId[] = {{"scanId", I}, {"integrityRuleId", I}};
const SqlColumn kScanEntitySetId[] = {{"scanId", I}, {"entityType", T}, {"entitySetId", I}};
const SqlColumn kEntity[] = {{"entityId", I},        {"entityType", T},   {"entitySetId", I},
                             {"integrityRuleId", I}, {"integrityRuleSeverity", I}, {"keyCanonical", T},
                             {"key", T},             {"whenScanned", I},  {"attributeHash", B},
                             {"supercededBy", I}};
const SqlColumn kAttribute[] = {{"attributeId", I}, {"entityId", I},      {"name", T},
                                {"value", T},       {"friendlyValue", T}, {"internalValue", T}};
const SqlColumn kIntegrityRule[] = {{"integrityRuleId", I}, {"name", T},          {"identifier", T}, {"confidential", I},
                                    {"type", I},            {"severity", I},      {"allowOnChange", I}, {"hash", B}};
const SqlColumn kIntegrityEvent[] = {{"integrityEventId", I}, {"recorded", I}, {"status", I},     {"integrityRuleId", I},
                                     {"change", I},           {"severity", I}, {"wasEntity", I},  {"isEntity", I},
                                     {"user", T},             {"process", T},  {"entityType", T}, {"key", T},
                                     {"description", T}};
const SqlColumn kRealtimeChange[] = {
    {"realtimeChangeId", I}, {"entityType", T}, {"keyCanonical", T}, {"entitySetIds", T}};
const SqlColumn kChangeDetail[] = {{"realtimeChangeId", I}, {"change", I},          {"whenChangedFirst", I},
                                   {"whenChangedLast", I},  {"keyCanonicalOld", T}, {"user", T},
                                   {"process", T}};
const SqlColumn kRealtimeChangeDetail[] = {
    {"realtimeChangeId", I}, {"entityType", T},      {"keyCanonical", T}, {"entitySetIds", T},
    {"change", I},           {"whenChangedFirst", I}, {"whenChangedLast", I}, {"keyCanonicalOld", T},
    {"user", T},             {"process", T}};
const SqlColumn kIncludeExclude[] = {{"includeExcludeId", I}, {"entityType", T}, {"entitySetId", I}, {"exclude", I}};
const SqlColumn kPattern[] = {{"includeExcludeId", I}, {"pattern", T}, {"regExPattern", T}, {"caseSensitive", I}};
const SqlColumn kFeature[] = {{"includeExcludeId", I}, {"name", T}, {"value", T}, {"caseSensitive", I}};

#define SET_HEAD {"entitySetId", I}, {"integrityRuleId", I}, {"onChange", I}
#define DIR_HEAD                                                                                                       \
    SET_HEAD, {"directory", T}, {"directorySearchBase", T}, {"directoryRegEx", T}, {"followLinks", I},                \
        {"includeRemovable", I}, {"monitorCreated", I}, {"monitorLastModified", I}, {"monitorLastAccessed", I},       \
        {"monitorOwner", I}, {"monitorGroup", I}, {"monitorPermissions", I}, {"monitorFlags", I},                     \
        {"monitorFlagsAll", I}, {"monitorSymLinkPath", I}, {"monitorInodeNumber", I},                                 \
        {"monitorInodeGenerationNumber", I}, {"monitorDeviceNumber", I}

const SqlColumn kDirectorySet[] = {DIR_HEAD};
const SqlColumn kFileSet[] = {DIR_HEAD,
                              {"monitorSize", I},
                              {"monitorSha1", I},
                              {"monitorSha256", I},
                              {"monitorMd5", I},
                              {"monitorBlocksAllocated", I},
                              {"monitorGrowing", I},
                              {"monitorShrinking", I}};
const SqlColumn kGroupSet[] = {
    SET_HEAD, {"monitorDescription", I}, {"monitorGroup", I}, {"monitorMembers", I}, {"monitorSubGroups", I}};
const SqlColumn kInstalledSoftwareSet[] = {SET_HEAD,
                                           {"monitorInstalledDate", I},
                                           {"monitorInstallLocation", I},
                                           {"monitorManufacturer", I},
                                           {"monitorName", I},
                                           {"monitorParent", I},
                                           {"monitorSize", I},
                                           {"monitorVersion", I}};
const SqlColumn kPortSet[] = {SET_HEAD,          {"monitorCreated", I}, {"monitorGroup", I},     {"monitorListeners", I},
                              {"monitorPath", I}, {"monitorProcess", I}, {"monitorProcessId", I}, {"monitorUser", I}};
const SqlColumn kProcessSet[] = {SET_HEAD,
                                 {"monitorCommandLine", I},
                                 {"monitorGroup", I},
                                 {"monitorParent", I},
                                 {"monitorPath", I},
                                 {"monitorProcess", I},
                                 {"monitorThreads", I},
                                 {"monitorUser", I}};
const SqlColumn kUserSet[] = {SET_HEAD,
                              {"monitorCannotChangePassword", I},
                              {"monitorDescription", I},
                              {"monitorDisabled", I},
                              {"monitorFullName", I},
                              {"monitorGroup", I},
                              {"monitorGroups", I},
                              {"monitorHomeDriveLetter", I},
                              {"monitorHomeFolder", I},
                              {"monitorLockedOut", I},
                              {"monitorLogonScript", I},
                              {"monitorLogonShell", I},
                              {"monitorPasswordExpiredDaysBeforeDisabled", I},
                              {"monitorPasswordExpiry", I},
                              {"monitorPasswordExpiryInDays", I},
                              {"monitorPasswordHasExpired", I},
                              {"monitorPasswordLastChanged", I},
                              {"monitorPasswordMinDaysBetweenChanges", I},
                              {"monitorPasswordNeverExpires", I},
                              {"monitorPasswordWarningDays", I},
                              {"monitorProfilePath", I},
                              {"monitorUser", I}};

} // namespace

SPEC(CSqlScan, "Scan", kScan, true)
SPEC(CSqlSubscan, "Subscan", kSubscan, true)
SPEC(CSqlScanIntegrityRuleId, "ScanIntegrityRuleId", kScanIntegrityRuleId, false)
SPEC(CSqlScanEntitySetId, "ScanEntitySetId", kScanEntitySetId, false)
SPEC(CSqlEntity, "Entity", kEntity, true)
SPEC(CSqlAttribute, "Attribute", kAttribute, true)
SPEC(CSqlIntegrityRule, "IntegrityRule", kIntegrityRule, true)
SPEC(CSqlIntegrityEvent, "IntegrityEvent", kIntegrityEvent, true)
SPEC(CSqlRealtimeChange, "RealtimeChange", kRealtimeChange, true)
SPEC(CSqlChangeDetail, "ChangeDetail", kChangeDetail, false)
SPEC(CSqlIncludeExclude, "IncludeExclude", kIncludeExclude, true)
SPEC(CSqlRealtimeChangeDetail, "RealtimeChangeDetail", kRealtimeChangeDetail, false)
SPEC(CSqlIncludeExcludePattern, "Pattern", kPattern, false)
SPEC(CSqlIncludeExcludeFeature, "Feature", kFeature, false)
SPEC(CSqlDirectoryEntitySet, "DirectorySet", kDirectorySet, true)
SPEC(CSqlFileEntitySet, "FileSet", kFileSet, true)
SPEC(CSqlGroupEntitySet, "GroupSet", kGroupSet, true)
SPEC(CSqlInstalledSoftwareEntitySet, "InstalledSoftwareSet", kInstalledSoftwareSet, true)
SPEC(CSqlPortEntitySet, "PortSet", kPortSet, true)
SPEC(CSqlProcessEntitySet, "ProcessSet", kProcessSet, true)
SPEC(CSqlUserEntitySet, "UserSet", kUserSet, true)

CSqlRecord::CSqlRecord(const SqlRecordSpec& spec) : XMLObject(spec.element), m_spec(spec) {}

wxString CSqlRecord::GetKeyColumn() const
{
    return m_spec.hasKey ? wxString(m_spec.columns[0].name) : wxString();
}

int64_t CSqlRecord::GetKey() const
{
    return m_spec.hasKey ? GetAttributeInt(m_spec.columns[0].name) : 0;
}

void CSqlRecord::SetKey(int64_t id)
{
    if (m_spec.hasKey)
        SetAttributeInt(m_spec.columns[0].name, id);
}

int CSqlRecord::FindColumn(const wxString& column) const
{
    const size_t length = column.length();
    for (size_t i = 0; i < m_spec.columnCount; ++i) {
        const char* name = m_spec.columns[i].name;
        size_t k = 0;
        while (k < length && name[k] != '\0' && column[k] == static_cast<unsigned char>(name[k]))
            ++k;
        if (k == length && name[k] == '\0')
            return static_cast<int>(i);
    }
    return -1;
}

SqlColumnKind CSqlRecord::GetColumnKind(const wxString& column) const
{
    const int i = FindColumn(column);
    return i < 0 ? SqlColumnKind::Text : m_spec.columns[i].kind;
}

std::vector<wxString> CSqlRecord::GetSqlColumns() const
{
    std::vector<wxString> out;
    out.reserve(m_spec.columnCount);
    for (size_t i = 0; i < m_spec.columnCount; ++i)
        out.push_back(m_spec.columns[i].name);
    return out;
}

wxString CSqlRecord::GetSqlTable() const
{
    return wxString(m_spec.element) + "s";
}

wxString CSqlRecord::GetAttributeName(size_t index) const
{
    return index < m_spec.columnCount ? wxString(m_spec.columns[index].name) : wxString();
}

void CSqlRecord::SetAttributeNull(const wxString& column, bool null)
{
    if (null)
        SetNull(column);
    else if (!HasAttribute(column))
        SetAttribute(column, wxString());
}

void CSqlRecord::SetBlob(const wxString& column, const wxMemoryBuffer& bytes)
{
    SetAttribute(column, QvaCore::toHexString(bytes, false));
}

wxMemoryBuffer CSqlRecord::GetBlob(const wxString& column) const
{
    wxMemoryBuffer out;
    const wxString hex = GetAttribute(column);
    for (size_t i = 0; i + 1 < hex.length(); i += 2) {
        const int hi = QvaCore::HexValue(hex[i]), lo = QvaCore::HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out.AppendByte(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

std::vector<wxString> CSqlEntitySet::GetMonitorColumns() const
{
    std::vector<wxString> out;
    for (const wxString& c : GetSqlColumns())
        if (c.StartsWith("monitor"))
            out.push_back(c);
    return out;
}

std::unique_ptr<CSqlEntitySet> CreateEntitySetRecord(const wxString& entityType)
{
    const wxString t = entityType.Lower();
    if (t == "file")
        return CSqlEntitySetPtr(new CSqlFileEntitySet);
    if (t == "directory")
        return CSqlEntitySetPtr(new CSqlDirectoryEntitySet);
    if (t == "group")
        return CSqlEntitySetPtr(new CSqlGroupEntitySet);
    if (t == "installedsoftware")
        return CSqlEntitySetPtr(new CSqlInstalledSoftwareEntitySet);
    if (t == "port")
        return CSqlEntitySetPtr(new CSqlPortEntitySet);
    if (t == "process")
        return CSqlEntitySetPtr(new CSqlProcessEntitySet);
    if (t == "user")
        return CSqlEntitySetPtr(new CSqlUserEntitySet);
    return nullptr;
}

} // namespace ZRRpc
