// Rule ingestion: keeps the rule tables of si.db in step with the integrity
// rules of the security configuration.
#include "SystemIntegrityThread.h"

#include "IntegrityHost.h"
#include "SqlRecord.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <algorithm>
#include <map>

namespace ZRAgent {

namespace {

// The attribute names each set kind knows, as they are monitored.
const std::map<wxString, std::vector<wxString>>& KnownAttributes()
{
    static const std::vector<wxString> directory = {
        "created", "lastModified", "lastAccessed", "owner", "group", "permissions", "flags", "flagsAll",
        "symLinkPath", "inodeNumber", "inodeGenerationNumber", "deviceNumber"};
    static std::vector<wxString> file = directory;
    static const std::map<wxString, std::vector<wxString>> known = [] {
        for (const char* n : {"size", "sha1", "sha256", "md5", "blocksAllocated", "growing", "shrinking"})
            file.push_back(n);
        std::map<wxString, std::vector<wxString>> m;
        m["FileSet"] = file;
        m["DirectorySet"] = directory;
        m["GroupSet"] = {"description", "group", "members", "subGroups"};
        m["InstalledSoftwareSet"] = {"installedDate", "installLocation", "manufacturer", "name",
                                     "parent",        "size",            "version"};
        m["PortSet"] = {"created", "group", "listeners", "path", "process", "processId", "user"};
        m["ProcessSet"] = {"commandLine", "group", "parent", "path", "process", "threads", "user"};
        m["UserSet"] = {"cannotChangePassword",
                        "description",
                        "disabled",
                        "fullName",
                        "group",
                        "groups",
                        "homeDriveLetter",
                        "homeFolder",
                        "lockedOut",
                        "logonScript",
                        "logonShell",
                        "passwordExpiredDaysBeforeDisabled",
                        "passwordExpiry",
                        "passwordExpiryInDays",
                        "passwordHasExpired",
                        "passwordLastChanged",
                        "passwordMinDaysBetweenChanges",
                        "passwordNeverExpires",
                        "passwordWarningDays",
                        "profilePath",
                        "user"};
        return m;
    }();
    return known;
}

wxString MonitorColumn(const wxString& attribute)
{
    wxString upper = attribute;
    if (!upper.empty())
        upper[0] = wxString(upper[0]).Upper()[0];
    return "monitor" + upper;
}

wxString Joined(const ZRRpc::StringSet& names)
{
    return QvaCore::toList(names, ',', false);
}

// caseSensitive text: "false" 0 (the text lower-cased), "true" 1, else 2.
int CaseSensitivity(const wxString& text)
{
    if (text.CmpNoCase("false") == 0)
        return 0;
    if (text.CmpNoCase("true") == 0)
        return 1;
    return 2;
}

bool SameRule(const ZRRpc::CSqlIntegrityRule& stored, const ZRRpc::CIntegrityRule& rule, bool traceDifference)
{
    const wxMemoryBuffer hashBytes = stored.GetBlob("hash");
    const wxString hash = wxString::FromUTF8(static_cast<const char*>(hashBytes.GetData()), hashBytes.GetDataLen());
    const bool storedOnChange = stored.GetAttributeInt("allowOnChange") != 0;
    const int storedSeverity = static_cast<int>(stored.GetAttributeInt("severity"));
    const bool same = hash == rule.GetHash() && storedOnChange == rule.GetAllowOnChange() &&
                      stored.GetAttribute("identifier") == rule.GetIdentifier() &&
                      stored.GetAttribute("name") == rule.GetName() && storedSeverity == rule.GetSeverity();
    if (!same && traceDifference)
        QvaCore::LogTrace(CSystemIntegrityThread::s_Trace,
                          "Rule %d changed: hash %s:%s, onChange %d:%d, ident %s:%s, severity %d:%d, name %s:%s",
                          static_cast<int>(rule.GetId()), hash, rule.GetHash(), storedOnChange ? 1 : 0,
                          rule.GetAllowOnChange() ? 1 : 0, stored.GetAttribute("identifier"), rule.GetIdentifier(),
                          storedSeverity, rule.GetSeverity(), stored.GetAttribute("name"), rule.GetName());
    return same;
}

const ZRRpc::CIntegrityRule* FindRule(const std::vector<ZRRpc::CIntegrityRule*>& rules, int64_t id)
{
    for (const ZRRpc::CIntegrityRule* r : rules)
        if (r->GetId() == id)
            return r;
    return nullptr;
}

ZRRpc::CSqlEntitySetPtr SetRecordFor(const wxString& element)
{
    return ZRRpc::CreateEntitySetRecord(element.Left(element.length() - 3));
}

} // namespace

void CSystemIntegrityThread::OnSecurityConfigurationChanged()
{
    NoteThread("OnSecurityConfigurationChanged");
    QvaCore::LogTrace(s_Trace, "OnSecurityConfigurationChanged()");
    IIntegrityHost& host = GetIntegrityHost();
    SIntegritySettings settings;
    if (host.GetIntegritySettings(settings))
        StoreSettings(settings);
    try {
        CSqliteDatabase db(this, s_Trace);
        if (db.Open(DB_SI, WXSQLITE_JOURNALMODE_WAL, true)) {
            ZRRpc::CSqlIntegrityRules stored;
            {
                wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT * FROM [IntegrityRules];");
                SqlLoadList(rows, stored);
            }
            db.Close();
            QvaCore::XMLObjectList configured("IntegrityRules", "IntegrityRule");
            host.GetIntegrityRules(configured);
            const std::vector<ZRRpc::CIntegrityRule*> rules = configured.Items<ZRRpc::CIntegrityRule>();
            bool differ = stored.GetCount() != rules.size();
            for (ZRRpc::CSqlIntegrityRule* s : stored.Children()) {
                const ZRRpc::CIntegrityRule* r = FindRule(rules, s->GetIntegrityRuleId());
                if (r == nullptr || !SameRule(*s, *r, false))
                    differ = true;
            }
            if (differ)
                m_bRulesDiffer = true;
        }
    } catch (wxSQLite3Exception& e) {
        wxLogError("!3010!CSystemIntegrityThread::OnSecurityConfigurationChanged() error accessing si.db: %s",
                   e.GetMessage());
    }
    m_bConfigurationChanged = true;
    Awaken();
}

void CSystemIntegrityThread::StoreSettings(const SIntegritySettings& s)
{
    m_bOnChangeEnabled = s.onChangeEnabled;
    m_OnChangeIntervalMs = s.onChangeIntervalMs;
    m_OnChangeInterval2Ms = s.secondIntervalMs;
    m_MinFreeDiskMb = s.minimumFreeMb;
    m_CpuLimit = s.cpuLimit < 0 ? 0u : static_cast<unsigned>(s.cpuLimit);
}

void CSystemIntegrityThread::OnRulesChangedHaveLock()
{
    QvaCore::LogTrace(s_Trace, "OnRulesChangedHaveLock()");
    m_bConfigurationChanged = false;
    m_RequestedRuleIds.clear();
    IIntegrityHost& host = GetIntegrityHost();
    SIntegritySettings settings;
    host.GetIntegritySettings(settings);
    StoreSettings(settings);
    wxString newList = settings.hashAlgorithms.empty() ? wxString("sha1") : settings.hashAlgorithms;
    wxString oldList = m_HashAlgorithms;
    bool listChanged = false;
    if (m_HashAlgorithms.empty())
        oldList = newList;
    else
        listChanged = newList != m_HashAlgorithms;
    m_HashAlgorithms = newList;

    const uint32_t start = QvaCore::SystemTickCount();
    ZRRpc::CSqlIntegrityRules stored;
    {
        wxSQLite3ResultSet rows = m_pDb->ExecuteQuery("SELECT * FROM [IntegrityRules];");
        SqlLoadList(rows, stored);
    }
    QvaCore::XMLObjectList configured("IntegrityRules", "IntegrityRule");
    host.GetIntegrityRules(configured);
    const std::vector<ZRRpc::CIntegrityRule*> rules = configured.Items<ZRRpc::CIntegrityRule>();

    m_pDb->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
    try {
        QvaCore::Int64Set deprecate;
        QvaCore::Int64Set kept;
        for (ZRRpc::CSqlIntegrityRule* s : stored.Children()) {
            const int64_t id = s->GetIntegrityRuleId();
            const ZRRpc::CIntegrityRule* r = FindRule(rules, id);
            bool changed = false;
            if (r != nullptr) {
                if (!SameRule(*s, *r, true)) {
                    changed = true;
                } else if (RuleExpansionDiffers(*r)) {
                    QvaCore::LogTrace(s_Trace, "Rule %d changed: environment/registry variable expansion is different",
                                      static_cast<int>(id));
                    changed = true;
                } else if (listChanged && RuleHashesDiffer(*r, oldList, newList)) {
                    QvaCore::LogTrace(s_Trace, "Rule %d changed: content hashes are different", static_cast<int>(id));
                    changed = true;
                }
                if (!changed) {
                    kept.insert(id);
                    continue;
                }
                m_RequestedRuleIds.insert(id);
            }
            deprecate.insert(id);
            SqlDelete(*m_pDb, *s);
        }
        if (!deprecate.empty()) {
            const wxString ids = QvaCore::toList(deprecate, ',', true);
            QvaCore::LogTrace(s_Trace, "Setting %s column to -1 in old entity records for rules %s.", "supercededBy", ids);
            const uint32_t t0 = QvaCore::SystemTickCount();
            const int n = MarkExistingEntitiesAsDeprecated(
                *m_pDb, wxString::Format("([%s] ISNULL OR [%s]=0) AND [%s] IN %s", "supercededBy", "supercededBy",
                                         "integrityRuleId", ids));
            const uint32_t ms = QvaCore::TickElapsed(t0, QvaCore::SystemTickCount());
            if (ms > CIntegrityScanThread::s_StatsMinMsec)
                QvaCore::LogTrace(CIntegrityScanThread::s_TraceStats,
                                  "%u msec to set the %s column to -1 in %d old entity records", ms, "supercededBy", n);
        }
        m_bProblemsReported = false;
        for (const ZRRpc::CIntegrityRule* r : rules) {
            if (kept.count(r->GetId()))
                continue;
            AddRuleToDb(*r);
            m_RequestedRuleIds.insert(r->GetId());
        }
        if (m_bProblemsReported)
            host.UpdateLastHeartbeatTimestamp(true);
        m_LastPollTick = QvaCore::SystemTickCount();
        m_LastPollSubscanCount = -1;
        if (!m_RequestedRuleIds.empty()) {
            m_bRebuildBaselineRequested = true;
            if (m_RequestedRuleIds.size() == rules.size())
                m_RequestedRuleIds.clear();
        }
        m_pDb->Commit();
    } catch (wxSQLite3Exception&) {
        // Nothing of a failed pass stays: the rules are compared again at
        // the next configuration change.
        try {
            m_pDb->Rollback();
        } catch (wxSQLite3Exception&) {
        }
        m_bConfigurationChanged = true;
        throw;
    }
    const uint32_t ms = QvaCore::TickElapsed(start, QvaCore::SystemTickCount());
    if (ms > CIntegrityScanThread::s_StatsMinMsec)
        QvaCore::LogTrace(CIntegrityScanThread::s_TraceStats, "%u msec to process integrity rule changes.", ms);
    m_bRulesDiffer = false;
}

int CSystemIntegrityThread::MarkExistingEntitiesAsDeprecated(wxSQLite3Database& db, const wxString& condition)
{
    std::vector<int64_t> ids;
    {
        wxSQLite3ResultSet rows = db.ExecuteQuery(
            wxString::Format("SELECT [%1$s] FROM [%2$s] WHERE (%3$s) ORDER BY [%1$s];", "entityId", "Entitys", condition));
        while (rows.NextRow())
            ids.push_back(rows.GetInt64(0).GetValue());
    }
    ZRRpc::CSqlIntegrityEvent event;
    event.SetAttributeInt("recorded", QvaCore::TimeNowMillis());
    event.SetAttributeInt("status", -1);
    event.SetAttributeInt("change", 5);
    event.SetAttributeInt("severity", 1);
    CRecordStatement insert(db, event, CRecordStatement::INSERT);
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1)
            ++j;
        event.SetNull("integrityEventId");
        event.SetAttributeInt("wasEntity", ids[i]);
        event.SetAttributeInt("isEntity", ids[j]);
        insert.Execute(event);
        i = j + 1;
    }
    return db.ExecuteUpdate(wxString::Format("UPDATE [%s] SET [%s]=-1 WHERE %s;", "Entitys", "supercededBy", condition));
}

bool CSystemIntegrityThread::RuleExpansionDiffers(const ZRRpc::CIntegrityRule& rule)
{
    const size_t files = rule.GetSets("FileSet").size();
    const size_t dirs = rule.GetSets("DirectorySet").size();
    return (files > 0 && RuleExpansionDiffersFileOrDir(rule, files, ZRRpc::CSqlFileEntitySets().GetElementName())) ||
           (dirs > 0 && RuleExpansionDiffersFileOrDir(rule, dirs, ZRRpc::CSqlDirectoryEntitySets().GetElementName()));
}

bool CSystemIntegrityThread::RuleExpansionDiffersFileOrDir(const ZRRpc::CIntegrityRule& rule, size_t count,
                                                           const wxString& table)
{
    const int id = static_cast<int>(rule.GetId());
    wxSQLite3ResultSet rows = m_pDb->ExecuteQuery(wxString::Format("SELECT [%s],[%s] FROM [%s] WHERE [%s]=%d;",
                                                                   "directory", "directorySearchBase", table,
                                                                   "integrityRuleId", id));
    long long seen = 0;
    while (rows.NextRow()) {
        ZRRpc::CSqlDirectoryEntitySet scratch;
        if (!PopulateSearchBaseInfo(rule, rows.GetAsString(0), true, false, scratch,
                                    &ZRRpc::CSqlDirectoryEntitySet::SetDirectory,
                                    &ZRRpc::CSqlDirectoryEntitySet::SetDirectorySearchBase,
                                    &ZRRpc::CSqlDirectoryEntitySet::SetDirectoryRegEx)) {
            QvaCore::LogTrace(s_Trace, "Unable to populate search base for rule %d. Assuming rule expansion could have changed.", id);
            return true;
        }
        const wxString now = scratch.GetAttribute("directorySearchBase");
        const wxString before = rows.GetAsString(1);
        if (now != before) {
            QvaCore::LogTrace(s_Trace, "Search base after expansion for rule %d differs: %s:%s", id, now, before);
            return true;
        }
        ++seen;
    }
    if (seen != static_cast<long long>(count)) {
        QvaCore::LogTrace(s_Trace, "Number of entity sets in rule %d differs. DB had %lld, XML has %lld", id, seen,
                          static_cast<long long>(count));
        return true;
    }
    return false;
}

bool CSystemIntegrityThread::RuleHashesDiffer(const std::vector<const ZRRpc::CEntitySet*>& sets,
                                              const wxString& oldList, const wxString& newList)
{
    for (const ZRRpc::CEntitySet* set : sets) {
        ZRRpc::StringSet before, after;
        for (const wxString& name : set->GetAttributesToMonitor()) {
            const wxString lower = name.Lower();
            if (lower == "contents") {
                ZRRpc::AddStringsToSet(oldList, before);
                ZRRpc::AddStringsToSet(newList, after);
            } else if (lower == "md5" || lower == "sha1" || lower == "sha256") {
                before.insert(lower);
                after.insert(lower);
            }
        }
        if (before != after)
            return true;
    }
    return false;
}

bool CSystemIntegrityThread::RuleHashesDiffer(const ZRRpc::CIntegrityRule& rule, const wxString& oldList,
                                              const wxString& newList)
{
    return RuleHashesDiffer(rule.GetSets("FileSet"), oldList, newList) ||
           RuleHashesDiffer(rule.GetSets("DirectorySet"), oldList, newList);
}

void CSystemIntegrityThread::AddRuleToDb(const ZRRpc::CIntegrityRule& rule)
{
    const int id = static_cast<int>(rule.GetId());
    QvaCore::LogTrace(s_Trace, "AddRuleToDb(ruleId=%d)", id);
    ZRRpc::CSqlIntegrityRule row;
    row.SetKey(rule.GetId());
    row.SetAttribute("name", rule.GetName());
    row.SetAttributeInt("allowOnChange", rule.GetAllowOnChange() ? 1 : 0);
    row.SetAttributeInt("confidential", rule.GetConfidential() ? 1 : 0);
    const wxString hashText = rule.GetHash();
    const wxScopedCharBuffer hash = hashText.utf8_str();
    wxMemoryBuffer hashBytes;
    hashBytes.AppendData(hash.data(), hash.length());
    row.SetBlob("hash", hashBytes);
    row.SetAttribute("identifier", rule.GetIdentifier());
    row.SetAttributeInt("severity", rule.GetSeverity());
    row.SetAttributeInt("type", rule.GetType());
    SqlInsert(*m_pDb, row);
    const wxString name = QvaCore::ReplaceBars(rule.GetName());
    const char* const ruleEvents[2] = {"8005|%d|%s|%s", "8006|%d|%s|%s"};
    for (int which = 0; which < 2; ++which) {
        const ZRRpc::StringSet report = rule.GetReportList(which);
        if (!report.empty()) {
            m_bProblemsReported = true;
            wxLogError(ruleEvents[which], id, name, Joined(report));
        }
    }
    for (const char* element : ZRRpc::CIntegrityRule::s_SetElements)
        for (const ZRRpc::CEntitySet* set : rule.GetSets(element)) {
            ZRRpc::CSqlEntitySetPtr record = SetRecordFor(element);
            PopulateEntitySet(rule, *set, *record);
        }
}

bool CSystemIntegrityThread::PopulateEntitySet(const ZRRpc::CIntegrityRule& rule, const ZRRpc::CEntitySet& set,
                                               ZRRpc::CSqlEntitySet& record)
{
    // Every monitor flag of the kind starts at 0; known names set theirs.
    for (const wxString& column : record.GetMonitorColumns())
        record.SetAttributeInt(column, 0);
    ZRRpc::StringSet monitored = set.GetAttributesToMonitor();
    if (set.GetElementName() == "FileSet" && monitored.erase("contents") > 0)
        ZRRpc::AddStringsToSet(m_HashAlgorithms, monitored);
    const auto known = KnownAttributes().find(set.GetElementName());
    if (known != KnownAttributes().end())
        for (const wxString& name : monitored)
            for (const wxString& k : known->second)
                if (name.CmpNoCase(k) == 0)
                    record.SetAttributeInt(MonitorColumn(k), 1);

    if (ZRRpc::CSqlDirectoryEntitySet* dir = dynamic_cast<ZRRpc::CSqlDirectoryEntitySet*>(&record)) {
        const ZRRpc::CFileOrDirSet* fileOrDir = dynamic_cast<const ZRRpc::CFileOrDirSet*>(&set);
        if (fileOrDir == nullptr ||
            !PopulateSearchBaseInfo(rule, fileOrDir->GetBaseDirectory(), true, true, *dir,
                                    &ZRRpc::CSqlDirectoryEntitySet::SetDirectory,
                                    &ZRRpc::CSqlDirectoryEntitySet::SetDirectorySearchBase,
                                    &ZRRpc::CSqlDirectoryEntitySet::SetDirectoryRegEx))
            return false;
        dir->SetAttributeInt("followLinks", fileOrDir->GetFollowLinks() ? 1 : 0);
        dir->SetAttributeInt("includeRemovable", fileOrDir->GetIncludeRemovable() ? 1 : 0);
    }

    record.SetAttributeInt("integrityRuleId", rule.GetId());
    record.SetAttributeInt("onChange", set.GetOnChange() && rule.GetAllowOnChange() ? 1 : 0);
    SqlInsert(*m_pDb, record);
    PopulateIncludeExcludes(rule, record, set.GetIncludes(), false);
    PopulateIncludeExcludes(rule, record, set.GetExcludes(), true);
    const wxString name = QvaCore::ReplaceBars(rule.GetName());
    const char* const setEvents[3] = {"8009|%d|%s|%s|%s", "8010|%d|%s|%s|%s", "8011|%d|%s|%s|%s"};
    for (int which = 0; which < 3; ++which) {
        const ZRRpc::StringSet report = set.GetReportList(which);
        if (!report.empty()) {
            m_bProblemsReported = true;
            wxLogError(setEvents[which], static_cast<int>(rule.GetId()), name, record.GetElementName(), Joined(report));
        }
    }
    return true;
}

bool CSystemIntegrityThread::PopulateIncludeExcludes(const ZRRpc::CIntegrityRule& rule, ZRRpc::CSqlEntitySet& record,
                                                     const std::vector<const ZRRpc::CIncludeExclude*>& elements,
                                                     bool exclude)
{
    const wxString name = QvaCore::ReplaceBars(rule.GetName());
    const char* const elementEvents[2] = {"8007|%d|%s|%s|%s", "8008|%d|%s|%s|%s"};
    for (const ZRRpc::CIncludeExclude* element : elements) {
        for (int which = 0; which < 2; ++which) {
            const ZRRpc::StringSet report = element->GetReportList(which);
            if (!report.empty()) {
                m_bProblemsReported = true;
                wxLogError(elementEvents[which], static_cast<int>(rule.GetId()), name, record.GetElementName(),
                           Joined(report));
            }
        }
        ZRRpc::CSqlIncludeExclude row;
        row.SetAttribute("entityType", record.EntityType());
        row.SetAttributeInt("entitySetId", record.GetEntitySetId());
        row.SetAttributeInt("exclude", exclude ? 1 : 0);
        SqlInsert(*m_pDb, row);
        const int64_t id = row.GetKey();
        const bool wanted = record.PatternsNeedRegEx();
        if (!element->GetKey().empty())
            PopulatePattern(id, element->GetKey(), element->GetCaseSensitive(), wanted);
        for (const wxString& pattern : element->GetPatterns())
            PopulatePattern(id, pattern, element->GetCaseSensitive(), wanted);
        for (const auto& feature : element->GetFeatures())
            PopulateFeature(id, feature.first, feature.second, element->GetCaseSensitive());
    }
    return true;
}

bool CSystemIntegrityThread::PopulatePattern(int64_t includeExcludeId, const wxString& pattern,
                                             const wxString& caseSensitive, bool wanted)
{
    ZRRpc::CSqlIncludeExcludePattern row;
    const int mode = CaseSensitivity(caseSensitive);
    row.SetAttributeInt("includeExcludeId", includeExcludeId);
    row.SetAttribute("pattern", mode == 0 ? pattern.Lower() : pattern);
    row.SetAttribute("regExPattern", PatternToRegEx(pattern, wxPATH_UNIX, false, wanted));
    row.SetAttributeInt("caseSensitive", mode);
    SqlInsert(*m_pDb, row);
    return true;
}

bool CSystemIntegrityThread::PopulateFeature(int64_t includeExcludeId, const wxString& name, const wxString& value,
                                             const wxString& caseSensitive)
{
    ZRRpc::CSqlIncludeExcludeFeature row;
    const int mode = CaseSensitivity(caseSensitive);
    row.SetAttributeInt("includeExcludeId", includeExcludeId);
    row.SetAttribute("name", name);
    row.SetAttribute("value", mode == 0 ? value.Lower() : value);
    row.SetAttributeInt("caseSensitive", mode);
    SqlInsert(*m_pDb, row);
    return true;
}

} // namespace ZRAgent
