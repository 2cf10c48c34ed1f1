// Realtime-change processing: step 250000 of a realtime scan applies the
// change records the on-change thread left in RealtimeChanges and
// ChangeDetails to the entity versions, reports them and removes them.
//
// Each key is one transaction, from the reading of its records to their
// removal, so a scanner stopped between keys is replaced by one that goes
// on with the keys still recorded. A database error while gathering a new
// row's attributes rolls the key back and redoes it from its records.
#include "IntegrityScanThread.h"

#include "qvacore/Text.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace ZRAgent {

namespace {

const char* const kTrace = "SysI";

enum RealtimeCode {
    CODE_CREATED = 1,
    CODE_UPDATED = 2,
    CODE_DELETED = 3,
    CODE_RENAMED = 4,
    CODE_BASE_CHANGED = -1000000
};

// Attribute phases of one key that fail before it is applied without
// gathering; one more failure leaves the step.
const int kMaxAttributeFailures = 6;

bool LooksUpCurrentRows(int64_t code)
{
    return code == CODE_UPDATED || code == CODE_DELETED || code == CODE_RENAMED;
}

bool CreatesRows(int64_t code)
{
    return code == CODE_CREATED || code == CODE_UPDATED || code == CODE_RENAMED;
}

const char* CodeName(int64_t code)
{
    static const char* const names[] = {"Created", "Updated", "Deleted", "Renamed"};
    return code >= CODE_CREATED && code <= CODE_RENAMED ? names[code - 1] : "?";
}

bool HashEmpty(const ZRRpc::CSqlEntity& e)
{
    return e.IsNull("attributeHash") || e.GetBlob("attributeHash").GetDataLen() == 0;
}

bool SameBytes(const wxMemoryBuffer& a, const wxMemoryBuffer& b)
{
    return a.GetDataLen() == b.GetDataLen() && memcmp(a.GetData(), b.GetData(), a.GetDataLen()) == 0;
}

// `text` as a literal in a LIKE pattern with the escape character "|".
wxString LikeLiteral(const wxString& text)
{
    wxString out;
    for (wxUniChar c : text) {
        if (c == '|' || c == '%' || c == '_')
            out += '|';
        out += c;
    }
    return out;
}

// The ms since `start` when statistics are traced and the limit is passed,
// else 0.
unsigned SlowMs(bool traceStats, uint32_t start)
{
    if (!traceStats)
        return 0;
    const unsigned ms = QvaCore::TickElapsed(start, QvaCore::SystemTickCount());
    return ms > CIntegrityScanThread::s_StatsMinMsec ? ms : 0;
}

} // namespace

bool CIntegrityScanThread::OnProcessRealtimeChanges()
{
    const wxString type = GetEntityType();
    std::vector<std::pair<wxString, wxString>> keys;
    {
        StatementScope scope{*m_pRealtimeKeys};
        m_pRealtimeKeys->Bind(1, type);
        wxSQLite3ResultSet rows = m_pRealtimeKeys->ExecuteQuery();
        while (rows.NextRow())
            keys.emplace_back(rows.GetAsString(0), rows.GetAsString(1));
    }
    if (!keys.empty()) {
        std::unique_ptr<ZRRpc::CSqlEntitySet> shape(CreateEntitySetObject());
        if (!shape)
            return false;
        if (m_bTrace)
            QvaCore::LogTrace(kTrace, "Processing change records for %llu different entities.",
                              static_cast<unsigned long long>(keys.size()));
        SeverityMap severities;
        for (const auto& key : keys) {
            ProcessRealtimeChanges(*shape, key.first, key.second, severities);
            // Every key done is committed with its records' removal: the
            // next scanner goes on with the keys left.
            if (ShouldShutdown())
                return true;
        }
    }
    SetStep(ZRRpc::CSqlSubscan::STEP_POST_PROCESSING);
    return true;
}

bool CIntegrityScanThread::ProcessRealtimeChanges(const ZRRpc::CSqlEntitySet& setShape, const wxString& keyCanonical,
                                                  const wxString& entitySetIds, SeverityMap& severities)
{
    const uint32_t start = QvaCore::SystemTickCount();
    const wxString type = GetEntityType();
    bool result = true;
    QvaCore::Int64Set ids;
    if (!QvaCore::fromList(entitySetIds, ids)) {
        wxLogError("Error parsing entitySetIds in realtime change records for %s %s", type, keyCanonical);
        result = false;
    } else {
        m_RealtimeFailures = 0;
        bool gather = true;
        for (;;) {
            std::unique_ptr<QvaCore::XMLObjectList> sets(CreateEntitySetCollection());
            {
                // The list is written from the parsed ids, never from the
                // stored text.
                wxSQLite3ResultSet rows = m_pDb->ExecuteQuery(
                    wxString::Format("SELECT * FROM [%s] NATURAL JOIN [%s] WHERE [%s] IN %s;", setShape.GetSqlTable(),
                                     "IntegrityRules", "entitySetId", QvaCore::toList(ids, ',', true)));
                const int severity = rows.FindColumnIndex("severity");
                while (rows.NextRow()) {
                    std::unique_ptr<ZRRpc::CSqlEntitySet> set(CreateEntitySetObject());
                    SqlLoadRow(rows, *set);
                    if (rows.IsNull(severity))
                        severities.erase(set->GetIntegrityRuleId());
                    else
                        severities[set->GetIntegrityRuleId()] = rows.GetInt64(severity).GetValue();
                    sets->Add(std::move(set));
                }
            }
            // The records are read in the transaction that removes them:
            // records the on-change thread adds meanwhile wait for the
            // commit and stay for the next realtime scan.
            BeginTransaction();
            RealtimeChangeList records;
            {
                StatementScope scope{*m_pRealtimeDetails};
                m_pRealtimeDetails->Bind(1, type);
                m_pRealtimeDetails->Bind(2, keyCanonical);
                wxSQLite3ResultSet rows = m_pRealtimeDetails->ExecuteQuery();
                while (rows.NextRow()) {
                    std::unique_ptr<ZRRpc::CSqlRealtimeChangeDetail> r(new ZRRpc::CSqlRealtimeChangeDetail);
                    SqlLoadRow(rows, *r);
                    records.push_back(std::move(r));
                }
            }
            CondenseChangeRecords(records);
            bool applied = true;
            for (size_t i = 0; applied && i < records.size(); i++)
                applied = ProcessRealtimeChange(type, keyCanonical, ids, *sets, severities, *records[i],
                                                gather && i + 1 == records.size());
            if (applied)
                break;
            // Rolled back: the key is redone from its records.
            if (ShouldShutdown())
                return false;
            if (m_RealtimeFailures == kMaxAttributeFailures) {
                wxLogWarning("Giving up on %s '%s' after %d consecutive failures", type, keyCanonical,
                             kMaxAttributeFailures);
                gather = false;
            }
        }
    }
    BeginTransaction();
    int deleted = 0;
    {
        StatementScope scope{*m_pDeleteRealtimeChanges};
        m_pDeleteRealtimeChanges->Bind(1, type);
        m_pDeleteRealtimeChanges->Bind(2, keyCanonical);
        deleted = m_pDeleteRealtimeChanges->ExecuteUpdate();
    }
    CommitTransaction();
    if (const unsigned ms = SlowMs(m_bTraceStats, start))
        QvaCore::LogTrace(s_TraceStats, "%u msec processing %d realtime change records for %s %s", ms, deleted, type,
                          keyCanonical);
    return result;
}

void CIntegrityScanThread::CondenseChangeRecords(RealtimeChangeList& records)
{
    const size_t before = records.size();
    RealtimeChangeList out;
    for (size_t i = 0; i < records.size();) {
        if (records[i]->GetAttributeInt("change") != CODE_UPDATED) {
            out.push_back(std::move(records[i++]));
            continue;
        }
        // A run of updates: its last record stands for it.
        int64_t first = records[i]->GetAttributeInt("whenChangedFirst");
        int64_t last = records[i]->GetAttributeInt("whenChangedLast");
        std::set<wxString> users, processes;
        size_t end = i;
        for (; end < records.size() && records[end]->GetAttributeInt("change") == CODE_UPDATED; end++) {
            const ZRRpc::CSqlRealtimeChangeDetail& r = *records[end];
            first = std::min<int64_t>(first, r.GetAttributeInt("whenChangedFirst"));
            last = std::max<int64_t>(last, r.GetAttributeInt("whenChangedLast"));
            if (!r.GetAttribute("user").empty())
                users.insert(r.GetAttribute("user"));
            if (!r.GetAttribute("process").empty())
                processes.insert(r.GetAttribute("process"));
        }
        std::unique_ptr<ZRRpc::CSqlRealtimeChangeDetail> merged = std::move(records[end - 1]);
        merged->SetAttributeInt("whenChangedFirst", first);
        merged->SetAttributeInt("whenChangedLast", last);
        if (!users.empty())
            merged->SetAttribute("user", QvaCore::toList(users, '\n', false));
        if (!processes.empty())
            merged->SetAttribute("process", QvaCore::toList(processes, '\n', false));
        // An update right after another change that names nobody adds
        // nothing the other change does not report.
        const bool silent = users.empty() && processes.empty();
        if (!(silent && i > 0))
            out.push_back(std::move(merged));
        i = end;
    }
    records.swap(out);
    if (m_bTrace && records.size() != before)
        QvaCore::LogTrace(kTrace, "Condensed %llu realtime changes down to %llu", static_cast<unsigned long long>(before),
                          static_cast<unsigned long long>(records.size()));
}

bool CIntegrityScanThread::ProcessRealtimeChange(const wxString& entityType, const wxString& keyCanonical,
                                                 const QvaCore::Int64Set& entitySetIds, QvaCore::XMLObjectList& sets,
                                                 const SeverityMap& severities,
                                                 const ZRRpc::CSqlRealtimeChangeDetail& record, bool isLast)
{
    const int64_t code = record.GetAttributeInt("change");
    const int change = static_cast<int>(code);
    const int64_t when = record.GetAttributeInt("whenChangedFirst");
    const wxString user = record.GetAttribute("user"), process = record.GetAttribute("process");
    const wxString oldKey = record.GetAttribute("keyCanonicalOld");
    if (m_bTrace) {
        if (code < 0)
            QvaCore::LogTrace(kTrace, "Processing BaseChanged %s %s", entityType, keyCanonical);
        else if (code >= CODE_CREATED && code <= CODE_RENAMED)
            QvaCore::LogTrace(kTrace, "Processing %s %s %s", CodeName(code), entityType, keyCanonical);
    }
    std::vector<std::unique_ptr<ZRRpc::CSqlEntity>> existing;
    if (LooksUpCurrentRows(code)) {
        StatementScope scope{*m_pCurrentRowsOfKey};
        m_pCurrentRowsOfKey->Bind(1, entityType);
        m_pCurrentRowsOfKey->Bind(2, oldKey.empty() ? keyCanonical : oldKey);
        wxSQLite3ResultSet rows = m_pCurrentRowsOfKey->ExecuteQuery();
        while (rows.NextRow()) {
            std::unique_ptr<ZRRpc::CSqlEntity> e(new ZRRpc::CSqlEntity);
            SqlLoadRow(rows, *e);
            existing.push_back(std::move(e));
        }
    }
    EntityInfoList created;
    if (CreatesRows(code) &&
        !CreateNewEntitiesForRealtimeChange(entityType, keyCanonical, sets, severities, record, isLast, created))
        return false;

    if (existing.empty() && code == CODE_BASE_CHANGED) {
        // A later scan for changes covers these sets again.
        BeginTransaction();
        for (int64_t id : entitySetIds) {
            ZRRpc::CSqlScanEntitySetId row;
            row.SetAttribute("entityType", entityType);
            row.SetAttributeInt("entitySetId", id);
            SqlInsert(*m_pDb, row);
        }
    }
    std::set<int64_t> matched; // entity ids of new rows that replace an existing one
    for (const auto& old : existing) {
        SEntityInfo* replacement = nullptr;
        for (SEntityInfo& info : created)
            if (info.entity->GetAttributeInt("entitySetId") == old->GetAttributeInt("entitySetId"))
                replacement = &info;
        BeginTransaction();
        if (replacement == nullptr) {
            // The key left this set (or is gone): from the set's side a deletion.
            old->SetAttributeInt("supercededBy", -1);
            m_pUpdateEntity->Execute(*old);
            ReportIntegrityEvent(old.get(), nullptr, -1, old->GetAttributeInt("integrityRuleId"), CODE_DELETED, when,
                                 user, process);
        } else {
            ZRRpc::CSqlEntity& current = *replacement->entity;
            matched.insert(current.GetEntityId());
            if (code != CODE_RENAMED && !HashEmpty(*old) && !HashEmpty(current) &&
                SameBytes(old->GetBlob("attributeHash"), current.GetBlob("attributeHash"))) {
                OnEntityUnchanged(current, *old);
                m_pDeleteEntity->Execute(current);
                if (m_bTrace)
                    QvaCore::LogTrace(kTrace,
                                      "%s '%s' was reported to be modified, but none of its monitored attributes "
                                      "changed value",
                                      entityType, keyCanonical);
                continue;
            }
            old->SetAttributeInt("supercededBy", current.GetEntityId());
            m_pUpdateEntity->Execute(*old);
            ReportIntegrityEvent(old.get(), &current, -1, old->GetAttributeInt("integrityRuleId"), change, when, user,
                                 process);
        }
        if (m_bTrace)
            QvaCore::LogTrace(kTrace, "Existing %s entity with entityId %lld superceded by entityId %lld. Key is '%s'",
                              entityType, static_cast<long long>(old->GetEntityId()),
                              static_cast<long long>(old->GetAttributeInt("supercededBy")), keyCanonical);
    }
    // New rows no existing version stands for: the key is new to their sets.
    for (SEntityInfo& info : created)
        if (!matched.count(info.entity->GetEntityId()))
            ReportIntegrityEvent(nullptr, info.entity.get(), -1, info.entity->GetAttributeInt("integrityRuleId"),
                                 CODE_CREATED, when, user, process);

    // A renamed container moves what lies below it; a rename that names no
    // old key has nothing below to move.
    if (code == CODE_RENAMED && !GetKeyMatcher().GetEntityLeafType().empty() && !oldKey.empty() &&
        oldKey != keyCanonical)
        HandleRenamedEntity(oldKey, keyCanonical, record);
    return true;
}

bool CIntegrityScanThread::CreateNewEntitiesForRealtimeChange(const wxString& entityType, const wxString& keyCanonical,
                                                              QvaCore::XMLObjectList& sets,
                                                              const SeverityMap& severities,
                                                              const ZRRpc::CSqlRealtimeChangeDetail& record,
                                                              bool gather, EntityInfoList& created)
{
    const int64_t whenScanned = record.GetAttributeInt("whenChangedLast");
    created.clear();
    for (ZRRpc::CSqlEntitySet* set : sets.Items<ZRRpc::CSqlEntitySet>()) {
        SEntityInfo info;
        info.entity.reset(new ZRRpc::CSqlEntity);
        ZRRpc::CSqlEntity& e = *info.entity;
        e.SetAttribute("entityType", entityType);
        e.SetAttributeInt("entitySetId", set->GetEntitySetId());
        e.SetAttributeInt("integrityRuleId", set->GetIntegrityRuleId());
        const auto severity = severities.find(set->GetIntegrityRuleId());
        if (severity != severities.end())
            e.SetAttributeInt("integrityRuleSeverity", severity->second);
        e.SetAttribute("keyCanonical", keyCanonical);
        e.SetAttribute("key", keyCanonical);
        e.SetAttributeInt("whenScanned", whenScanned);
        std::shared_ptr<ZRRpc::CSqlEntitySet> copy(CreateEntitySetObject());
        copy->CopyFrom(*set);
        info.set = copy;
        BeginTransaction();
        m_pInsertEntity->Execute(e);
        if (m_bTrace)
            QvaCore::LogTrace(kTrace, "Created a new %1$s entity with entityId %2$lld referenced by %1$sSetId %3$lld. "
                                      "Key is %4$s",
                              entityType, static_cast<long long>(e.GetEntityId()),
                              static_cast<long long>(set->GetEntitySetId()), keyCanonical);
        created.push_back(std::move(info));
    }
    if (created.empty())
        return true;
    try {
        if (gather) {
            const uint32_t start = QvaCore::SystemTickCount();
            GatherAttributes(keyCanonical, created);
            if (const unsigned ms = SlowMs(m_bTraceStats, start))
                QvaCore::LogTrace(s_TraceStats, "%u msec in GatherAttributes() for %s with key '%s'", ms, entityType,
                                  keyCanonical);
            for (SEntityInfo& info : created)
                SetAttributeHash(*info.entity, whenScanned);
        } else {
            for (SEntityInfo& info : created) {
                BeginTransaction();
                info.entity->SetBlob("attributeHash", m_AttributeHashNull);
                StatementScope scope{*m_pAttributeHashUpdate};
                m_pAttributeHashUpdate->Bind(1, m_AttributeHashNull);
                m_pAttributeHashUpdate->Bind(2, static_cast<wxLongLong>(whenScanned));
                m_pAttributeHashUpdate->Bind(3, static_cast<wxLongLong>(info.entity->GetEntityId()));
                m_pAttributeHashUpdate->ExecuteUpdate();
            }
        }
    } catch (wxSQLite3Exception& e) {
        wxLogError("!3010!%s scanner accessing si.db for %s: %s", entityType, keyCanonical, e.GetMessage());
        // The rollback undoes the key's rows so far; the key is redone from
        // its records, so that no row points at one that was rolled back.
        if (++m_RealtimeFailures > kMaxAttributeFailures)
            throw;
        TestDestroy(500);
        RollbackTransaction();
        created.clear();
        return false;
    }
    return true;
}

void CIntegrityScanThread::HandleRenamedEntity(const wxString& oldKey, const wxString& newKey,
                                               const ZRRpc::CSqlRealtimeChangeDetail& record)
{
    const wxString leaf = GetKeyMatcher().GetEntityLeafType();
    if (leaf.empty())
        return;
    const wxString below = oldKey + GetKeyMatcher().GetEntityKeySeparator();
    std::vector<std::unique_ptr<ZRRpc::CSqlEntity>> rows;
    {
        const uint32_t start = QvaCore::SystemTickCount();
        // LIKE ignores the case of ASCII letters: the prefix test keeps the
        // match exact on hosts whose paths have case.
        wxSQLite3Statement st = m_pDb->PrepareStatement(wxString::Format(
            "SELECT * FROM [%1$s] WHERE [%2$s] LIKE ?1 ESCAPE '|' AND substr([%2$s],1,?3)=?2 AND [%3$s]='%4$s' AND "
            "[%5$s] IS NULL AND [%6$s] IN (SELECT [%6$s] FROM [%4$sSets] WHERE onChange=1);",
            "Entitys", "keyCanonical", "entityType", leaf, "supercededBy", "entitySetId"));
        st.Bind(1, LikeLiteral(oldKey) + GetKeyMatcher().GetEntityKeySeparator() + "%");
        st.Bind(2, below);
        st.Bind(3, static_cast<int>(below.length()));
        wxSQLite3ResultSet result = st.ExecuteQuery();
        while (result.NextRow()) {
            std::unique_ptr<ZRRpc::CSqlEntity> e(new ZRRpc::CSqlEntity);
            SqlLoadRow(result, *e);
            rows.push_back(std::move(e));
        }
        if (const unsigned ms = SlowMs(m_bTraceStats, start))
            QvaCore::LogTrace(s_TraceStats, "%u msec loading %llu entity records for path rename handling", ms,
                              static_cast<unsigned long long>(rows.size()));
    }
    if (rows.empty())
        return;
    BeginTransaction();
    const size_t cut = oldKey.length();
    for (const auto& child : rows) {
        const uint32_t start = QvaCore::SystemTickCount();
        ZRRpc::CSqlEntity copy;
        copy.CopyFrom(*child);
        copy.SetNull("entityId");
        copy.SetAttribute("keyCanonical", newKey + child->GetKeyCanonical().Mid(cut));
        copy.SetAttribute("key", newKey + child->GetAttribute("key").Mid(cut));
        m_pInsertEntity->Execute(copy);
        child->SetAttributeInt("supercededBy", copy.GetEntityId());
        m_pUpdateEntity->Execute(*child);
        int copied = 0;
        {
            StatementScope scope{*m_pCopyAttributes};
            m_pCopyAttributes->Bind(1, static_cast<wxLongLong>(copy.GetEntityId()));
            m_pCopyAttributes->Bind(2, static_cast<wxLongLong>(child->GetEntityId()));
            copied = m_pCopyAttributes->ExecuteUpdate();
        }
        if (const unsigned ms = SlowMs(m_bTraceStats, start))
            QvaCore::LogTrace(s_TraceStats, "%u msec copying %d attributes to renamed %s '%s'", ms, copied, leaf,
                              copy.GetAttribute("key"));
        ReportIntegrityEvent(child.get(), &copy, -1, copy.GetAttributeInt("integrityRuleId"), CODE_RENAMED,
                             record.GetAttributeInt("whenChangedFirst"), record.GetAttribute("user"),
                             record.GetAttribute("process"));
    }
}

} // namespace ZRAgent
