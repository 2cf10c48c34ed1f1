// The host-metadata scanner base (see HostMetaDataScanThread.h).
#include "HostMetaDataScanThread.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

namespace ZRAgent {

// --- key matcher ---------------------------------------------------------------

CHostMetaDataIntegrityScanThread::CKeyMatch::CKeyMatch(const CHostMetaDataIntegrityScanThread* scanner,
                                                       const wxString& entityType, const SRecordFeature* features,
                                                       bool answersAll, bool renameIds)
    : m_scanner(scanner), m_entityType(entityType), m_features(features), m_answersAll(answersAll),
      m_renameIds(renameIds)
{}

const QvaCore::CHostMetaData* CHostMetaDataIntegrityScanThread::CKeyMatch::MatchedRecord() const
{
    if (m_pContext != nullptr)
        return m_pContext;
    return m_scanner != nullptr ? m_scanner->GetCurrentRecord() : nullptr;
}

wxString CHostMetaDataIntegrityScanThread::CKeyMatch::MapHmdAttrToSiAttr(const wxString& name) const
{
    if (!m_renameIds)
        return name;
    static const struct
    {
        const char* query;
        const char* integrity;
    } renames[] = {{"userId", "user"}, {"user", "userFriendly"}, {"groupId", "group"}, {"group", "groupFriendly"}};
    for (const auto& r : renames)
        if (name == r.query)
            return r.integrity;
    return name;
}

bool CHostMetaDataIntegrityScanThread::CKeyMatch::EntityMatchesFeature(
    const wxString& key, const ZRRpc::CIncludeExcludeFeature& feature) const
{
    const wxString name = feature.GetAttribute("name");
    bool answered = m_answersAll, friendly = false;
    for (const SRecordFeature* f = m_features; f != nullptr && f->name != nullptr; f++)
        if (name.CmpNoCase(f->name) == 0) {
            answered = true;
            friendly = f->friendly;
            break;
        }
    if (!answered)
        return CSystemIntegrityKeyMatch::EntityMatchesFeature(key, feature);
    // 0 without case, 1 with, any other value as the host's file names.
    const int64_t mode = feature.HasAttribute("caseSensitive") ? feature.GetAttributeInt("caseSensitive") : 2;
    const bool caseSensitive = mode != 0 && (mode == 1 || wxFileName::IsCaseSensitive());
    return AttributeValueMatches(name, feature.GetAttribute("value"), true, friendly, caseSensitive,
                                 MatchedRecord());
}

bool CHostMetaDataIntegrityScanThread::CKeyMatch::FindCompanion(const QvaCore::CHostMetaData& record,
                                                                const wxString& name, wxString& value) const
{
    // The whole record is searched: the providers list attributes in their
    // own order, not by name, so a companion may come anywhere.
    const wxString companion = name + "Friendly";
    for (const auto& a : record.GetAttributes())
        if (MapHmdAttrToSiAttr(a.name) == companion) {
            value = JoinValues(a);
            return true;
        }
    return false;
}

bool CHostMetaDataIntegrityScanThread::CKeyMatch::AttributeValueMatches(const wxString& name, const wxString& pattern,
                                                                        bool wildcard, bool friendly,
                                                                        bool caseSensitive,
                                                                        const QvaCore::CHostMetaData* context) const
{
    if (context == nullptr)
        return false;
    const QvaCore::CHostMetaDataAttribute* found = nullptr;
    for (const auto& a : context->GetAttributes())
        if (MapHmdAttrToSiAttr(a.name).CmpNoCase(name) == 0) {
            found = &a;
            break;
        }
    if (found == nullptr)
        return false;
    wxString value;
    if (!friendly)
        value = JoinValues(*found);
    else if (!FindCompanion(*context, MapHmdAttrToSiAttr(found->name), value))
        return false;
    const wxString p = caseSensitive ? pattern : pattern.Lower();
    if (!caseSensitive)
        value.MakeLower();
    return wildcard ? value.Matches(p) : value == p;
}

// --- scanner ---------------------------------------------------------------------

CHostMetaDataIntegrityScanThread::CHostMetaDataIntegrityScanThread(ZRRpc::CSqlSubscan* subscan)
    : CIntegrityScanThread(subscan)
{}

wxString CHostMetaDataIntegrityScanThread::JoinValues(const QvaCore::CHostMetaDataAttribute& attribute)
{
    wxString joined;
    for (size_t k = 0; k < attribute.values.size(); k++)
        joined += (k ? "," : "") + attribute.values[k];
    return joined;
}

wxString CHostMetaDataIntegrityScanThread::Canonical(const wxString& key) const
{
    return GetKeyMatcher().EntityKeysAreCaseSensitive() ? key : key.Lower();
}

bool CHostMetaDataIntegrityScanThread::GetHmdResultIfNecessary()
{
    if (!m_HmdResult.GetRecords().empty())
        return true;
    const uint32_t start = QvaCore::SystemTickCount();
    m_pCurrent = nullptr;
    m_RecordIndex.clear();
    m_HmdResult = QvaCore::CHostMetaDataQueryResult();
    if (!GetHmdResult(m_HmdResult)) {
        wxLogError("Error fetching host data for %s objects.", GetEntityType());
        m_HmdResult = QvaCore::CHostMetaDataQueryResult();
        return false;
    }
    const QvaCore::CHostMetaDatas& records = m_HmdResult.GetRecords();
    for (size_t k = 0; k < records.size(); k++)
        m_RecordIndex.emplace(Canonical(records[k].GetKey()).ToStdWstring(), k);
    const uint32_t ms = QvaCore::TickElapsed(start, QvaCore::SystemTickCount());
    if (m_bTraceStats && ms > s_StatsMinMsec)
        QvaCore::LogTrace(s_TraceStats, "%u msec fetching host meta-data for %s objects.", ms, GetEntityType());
    return true;
}

bool CHostMetaDataIntegrityScanThread::OnGatherAttributeValues()
{
    if (!GetHmdResultIfNecessary())
        return false;
    return CIntegrityScanThread::OnGatherAttributeValues();
}

bool CHostMetaDataIntegrityScanThread::MatchSet(QvaCore::XMLObjectList& /*sets*/, ZRRpc::CSqlEntitySet& set,
                                                const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns,
                                                const ZRRpc::CSqlIntegrityRule& rule, int /*maxDepth*/,
                                                const QvaCore::Int64Set& /*includeExcludeIds*/)
{
    if (m_bTrace)
        QvaCore::LogTrace(GetTraceMask(), "MatchSet(): IntegrityRule {%d:%s} %s {%lld}",
                          static_cast<int>(rule.GetAttributeInt("integrityRuleId")), rule.GetAttribute("name"),
                          set.GetElementName(), static_cast<long long>(set.GetEntitySetId()));
    if (!GetHmdResultIfNecessary())
        return false;
    if (SetAlreadyMatched(set))
        return true;
    BeginTransaction();
    for (const QvaCore::CHostMetaData& record : m_HmdResult.GetRecords()) {
        // A stop discards this set's rows; the resumed scanner matches it
        // again. The step stays where it is: that is no failure.
        if (ShouldShutdown()) {
            RollbackTransaction();
            return true;
        }
        m_pCurrent = &record;
        if (GetHmdKeyMatcher().EntityMatches(record.GetKey(), record.GetKey(), features, patterns)) {
            if (m_bTrace)
                QvaCore::LogTrace(GetTraceMask(), "Including %s", record.GetKey());
            InsertEntity(set, rule, record.GetKey());
        }
    }
    CommitTransaction();
    return true;
}

bool CHostMetaDataIntegrityScanThread::SetAlreadyMatched(const ZRRpc::CSqlEntitySet& set)
{
    // A set's rows are committed together, so one row of this scan means
    // the whole set was matched by a scanner stopped after it.
    const wxString sql = wxString::Format("SELECT 1 FROM [Entitys] WHERE [entityType]='%s' AND [entitySetId]=%lld AND "
                                          "[entityId]>%lld LIMIT 1;",
                                          set.EntityType(), static_cast<long long>(set.GetEntitySetId()),
                                          static_cast<long long>(m_StartingHighestEntityId));
    wxSQLite3ResultSet rows = Db()->ExecuteQuery(sql);
    return rows.NextRow();
}

bool CHostMetaDataIntegrityScanThread::SetCurrentEntity(const wxString& keyCanonical)
{
    m_pCurrent = nullptr;
    auto found = m_RecordIndex.find(Canonical(keyCanonical).ToStdWstring());
    if (found == m_RecordIndex.end()) {
        wxLogWarning("Couldn't find %s with key %s in our list of objects.", GetEntityType(), keyCanonical);
        return false;
    }
    m_pCurrent = &m_HmdResult.GetRecords()[found->second];
    return true;
}

void CHostMetaDataIntegrityScanThread::GatherAttributes(const wxString& keyCanonical, EntityInfoList& entities)
{
    if (m_bTrace)
        QvaCore::LogTrace(GetTraceMask(), "Gathering attributes for %s '%s' which appears in %llu entity sets",
                          GetEntityType(), keyCanonical, static_cast<unsigned long long>(entities.size()));
    bool current = m_pCurrent != nullptr && Canonical(m_pCurrent->GetKey()) == keyCanonical;
    if (!current && (!GetHmdResultIfNecessary() || !SetCurrentEntity(keyCanonical)))
        return;
    QvaCore::MapStringToInt64Set columns;
    for (const SEntityInfo& info : entities)
        PopulateAttributesOfInterest(*info.entity, *info.set, columns);
    ClearEntityAttributeData();
    GatherAttributesOfEntity(keyCanonical, columns);
}

void CHostMetaDataIntegrityScanThread::PopulateAttributesOfInterest(const ZRRpc::CSqlEntity& entity,
                                                                    const ZRRpc::CSqlEntitySet& set,
                                                                    QvaCore::MapStringToInt64Set& columns) const
{
    for (const wxString& column : set.GetMonitorColumns())
        if (set.HasAttribute(column) && set.GetAttributeInt(column) == 1)
            QvaCore::AddToMapSet(columns, column, entity.GetEntityId());
}

void CHostMetaDataIntegrityScanThread::RecordAttribute(const wxString& /*keyCanonical*/, const wxString& column,
                                                       const QvaCore::Int64Set& entityIds)
{
    if (m_pCurrent == nullptr)
        return;
    const wxString name = TrimAttributeName(column);
    const CKeyMatch& matcher = GetHmdKeyMatcher();
    for (const auto& a : m_pCurrent->GetAttributes()) {
        if (matcher.MapHmdAttrToSiAttr(a.name) != name)
            continue;
        wxString friendly;
        matcher.FindCompanion(*m_pCurrent, name, friendly);
        WriteAttribute(column, JoinValues(a), friendly, entityIds, wxString());
        return;
    }
}

} // namespace ZRAgent
