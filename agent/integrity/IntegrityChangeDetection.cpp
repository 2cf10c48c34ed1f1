// Change detection against the baseline: steps 100000 and 400000 and the
// comparison of each entity row of step 300000.
//
// Entitys.supercededBy on a row older than the scan (entityId below the
// scan's start id): NULL the baseline, 0 a candidate of the running scan
// not seen again yet, -1 gone or replaced by a rebuild, >0 the newer
// version. On a row of the running scan: NULL undecided or current, >0 the
// old row of the same content (a rename candidate, settled in step 400000).
#include "IntegrityScanThread.h"

#include "SystemIntegrityThread.h"

#include "qvacore/Text.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <cstring>

namespace ZRAgent {

namespace {

const char* const kTrace = "SysI";

enum Change { CHANGE_CREATED = 1, CHANGE_UPDATED = 2, CHANGE_DELETED = 3, CHANGE_RENAMED = 4 };

bool SameHash(const ZRRpc::CSqlEntity& a, const ZRRpc::CSqlEntity& b)
{
    if (a.IsNull("attributeHash") || b.IsNull("attributeHash"))
        return a.IsNull("attributeHash") && b.IsNull("attributeHash");
    const wxMemoryBuffer x = a.GetBlob("attributeHash"), y = b.GetBlob("attributeHash");
    return x.GetDataLen() == y.GetDataLen() && memcmp(x.GetData(), y.GetData(), x.GetDataLen()) == 0;
}

std::vector<std::unique_ptr<ZRRpc::CSqlEntity>> LoadEntities(wxSQLite3Database& db, const wxString& sql)
{
    std::vector<std::unique_ptr<ZRRpc::CSqlEntity>> out;
    wxSQLite3ResultSet rows = db.ExecuteQuery(sql);
    while (rows.NextRow()) {
        std::unique_ptr<ZRRpc::CSqlEntity> e(new ZRRpc::CSqlEntity);
        SqlLoadRow(rows, *e);
        out.push_back(std::move(e));
    }
    return out;
}

class StatsTimer
{
public:
    explicit StatsTimer(bool on) : m_on(on), m_start(on ? QvaCore::SystemTickCount() : 0) {}
    // The elapsed ms when tracing is on and the limit is passed, else 0.
    unsigned Over() const
    {
        if (!m_on)
            return 0;
        const unsigned ms = QvaCore::TickElapsed(m_start, QvaCore::SystemTickCount());
        return ms > CIntegrityScanThread::s_StatsMinMsec ? ms : 0;
    }

private:
    bool m_on;
    uint32_t m_start;
};

} // namespace

// --- step 100000 ---------------------------------------------------------------------

bool CIntegrityScanThread::OnResetSupersededBy()
{
    if (m_ScanKind == 1 || m_ScanKind == 3) {
        if (m_bTrace)
            QvaCore::LogTrace(kTrace, "Setting %s column to 0 in current entity records.", "supercededBy");
        const StatsTimer timer(m_bTraceStats);
        const int n = m_pDb->ExecuteUpdate(wxString::Format(
            "UPDATE [%1$s] SET [%2$s]=0 WHERE [%3$s]='%4$s' %5$s %6$s AND [%2$s] ISNULL AND [%7$s]<%8$lld;", "Entitys",
            "supercededBy", "entityType", GetEntityType(), IdFilter("entitySetId", m_EntitySetIds),
            IdFilter("integrityRuleId", m_IntegrityRuleIds), "entityId",
            static_cast<long long>(m_StartingHighestEntityId)));
        if (const unsigned ms = timer.Over())
            QvaCore::LogTrace(s_TraceStats, "%u msec to set the %s column to 0 in %d old %s entity records", ms,
                              "supercededBy", n, GetEntityType());
    }
    SetStep(ZRRpc::CSqlSubscan::STEP_MATCH_ENTITIES);
    return true;
}

// --- the per-entity comparison of step 300000 ------------------------------------------------

bool CIntegrityScanThread::FindPreviousVersionOfEntity(const ZRRpc::CSqlEntity& entity, ZRRpc::CSqlEntity& previous)
{
    const StatsTimer timer(m_bTraceStats);
    wxSQLite3Statement& st = *m_pPreviousVersion;
    st.Bind(1, static_cast<wxLongLong>(m_StartingHighestEntityId));
    st.Bind(2, entity.GetKeyCanonical());
    st.Bind(3, entity.GetEntityType());
    st.Bind(4, static_cast<wxLongLong>(entity.GetAttributeInt("entitySetId")));
    st.Bind(5, static_cast<wxLongLong>(entity.GetAttributeInt("integrityRuleId")));
    bool found = false;
    {
        wxSQLite3ResultSet row = st.ExecuteQuery();
        if (row.NextRow()) {
            SqlLoadRow(row, previous);
            found = true;
        }
    }
    st.Reset();
    st.ClearBindings();
    if (!found)
        previous.SetKey(0);
    if (const unsigned ms = timer.Over())
        QvaCore::LogTrace(s_TraceStats, "%u msec searching for existing matching entity records.", ms);
    return found;
}

bool CIntegrityScanThread::FindMatchingContentHash(const ZRRpc::CSqlEntity& entity, const char* name,
                                                   const wxMemoryBuffer& digest, int64_t& entityId)
{
    entityId = 0;
    wxSQLite3Statement& st = *m_pContentHashMatch;
    st.Bind(1, static_cast<wxLongLong>(m_StartingHighestEntityId));
    st.Bind(2, entity.GetEntityType());
    st.Bind(3, name);
    st.Bind(4, DigestText(digest));
    int rows = 0;
    {
        wxSQLite3ResultSet row = st.ExecuteQuery();
        while (rows < 2 && row.NextRow()) {
            entityId = row.GetInt64(0).GetValue();
            ++rows;
        }
    }
    st.Reset();
    st.ClearBindings();
    if (rows != 1)
        entityId = 0;
    return rows == 1;
}

void CIntegrityScanThread::DoPerEntityIncrementalScanProcessing(ZRRpc::CSqlEntity& entity)
{
    if (m_ScanKind == 0)
        return;
    ZRRpc::CSqlEntity previous;
    if (!FindPreviousVersionOfEntity(entity, previous)) {
        int64_t match = 0;
        if (m_ContentSize >= m_MinContentHashMatchSize) {
            const StatsTimer timer(m_bTraceStats);
            int searches = 0;
            const struct {
                const char* name;
                const wxMemoryBuffer& digest;
            } digests[] = {{"sha256", m_Sha256}, {"sha1", m_Sha1}, {"md5", m_Md5}};
            for (const auto& d : digests) {
                if (d.digest.GetDataLen() == 0)
                    continue;
                ++searches;
                if (FindMatchingContentHash(entity, d.name, d.digest, match))
                    break;
            }
            if (const unsigned ms = timer.Over())
                QvaCore::LogTrace(s_TraceStats, "%u msec doing %d searches for a matching content hash.", ms, searches);
        }
        if (match != 0) {
            entity.SetAttributeInt("supercededBy", match);
            m_pUpdateEntity->Execute(entity);
        } else {
            ReportIntegrityEvent(nullptr, &entity, -1, entity.GetAttributeInt("integrityRuleId"), CHANGE_CREATED, 0,
                                 wxString(), wxString());
        }
        return;
    }
    if (SameHash(entity, previous)) {
        OnEntityUnchanged(entity, previous);
        m_pDeleteEntity->Execute(entity);
        previous.SetNull("supercededBy");
        m_pUpdateEntity->Execute(previous);
        return;
    }
    previous.SetAttributeInt("supercededBy", entity.GetEntityId());
    m_pUpdateEntity->Execute(previous);
    ReportIntegrityEvent(&previous, &entity, -1, entity.GetAttributeInt("integrityRuleId"), CHANGE_UPDATED, 0,
                         wxString(), wxString());
}

// --- step 400000 -------------------------------------------------------------------------

bool CIntegrityScanThread::OnScanPostProcessing()
{
    const long long start = m_StartingHighestEntityId;
    const wxString type = GetEntityType();
    const wxString setFilter = IdFilter("entitySetId", m_EntitySetIds);
    const wxString ruleFilter = IdFilter("integrityRuleId", m_IntegrityRuleIds);
    if (m_ScanKind == 1 || m_ScanKind == 3) {
        StatsTimer loading(m_bTraceStats);
        // Only the candidates of this scan's own sets and rules: rows left
        // at 0 elsewhere are no business of this scan.
        const auto candidates = LoadEntities(
            *m_pDb, wxString::Format("SELECT * FROM [%s] WHERE [%s]='%s' AND [%s]<%lld AND [%s]=0 %s %s;", "Entitys",
                                     "entityType", type, "entityId", start, "supercededBy", setFilter, ruleFilter));
        if (const unsigned ms = loading.Over())
            QvaCore::LogTrace(s_TraceStats, "%u msec loading %lld old supercededBy=0 %s entity records.", ms,
                              static_cast<long long>(candidates.size()), type);
        for (const auto& old : candidates) {
            if (ShouldShutdown())
                return true;
            const StatsTimer timer(m_bTraceStats);
            const auto matches =
                LoadEntities(*m_pDb, wxString::Format("SELECT * FROM [%s] WHERE [%s]>=%lld AND [%s]=%lld;", "Entitys",
                                                      "entityId", start, "supercededBy",
                                                      static_cast<long long>(old->GetEntityId())));
            BeginTransaction();
            if (matches.size() == 1) {
                ZRRpc::CSqlEntity& renamed = *matches.front();
                renamed.SetNull("supercededBy");
                m_pUpdateEntity->Execute(renamed);
                old->SetAttributeInt("supercededBy", renamed.GetEntityId());
                m_pUpdateEntity->Execute(*old);
                ReportIntegrityEvent(old.get(), &renamed, -1, renamed.GetAttributeInt("integrityRuleId"),
                                     CHANGE_RENAMED, 0, wxString(), wxString());
            } else {
                old->SetAttributeInt("supercededBy", -1);
                m_pUpdateEntity->Execute(*old);
                {
                    wxMutexLocker hold(m_SubscanMutex);
                    m_pSubscan->SetAttributeInt("numEntitiesDeleted", m_pSubscan->GetAttributeInt("numEntitiesDeleted") + 1);
                }
                WriteSubscan();
                ReportIntegrityEvent(old.get(), nullptr, -1, old->GetAttributeInt("integrityRuleId"), CHANGE_DELETED,
                                     0, wxString(), wxString());
                for (const auto& copy : matches) {
                    copy->SetNull("supercededBy");
                    m_pUpdateEntity->Execute(*copy);
                    ReportIntegrityEvent(nullptr, copy.get(), -1, copy->GetAttributeInt("integrityRuleId"),
                                         CHANGE_CREATED, 0, wxString(), wxString());
                }
            }
            CommitTransaction();
            if (const unsigned ms = timer.Over())
                QvaCore::LogTrace(s_TraceStats, "%u msec to do delete/rename detection for %s '%s' with id=%lld", ms,
                                  old->GetEntityType(), old->GetAttribute("key"),
                                  static_cast<long long>(old->GetEntityId()));
        }
        // New rows whose content matched an old row that is still there.
        const StatsTimer copies(m_bTraceStats);
        const auto leftovers =
            LoadEntities(*m_pDb, wxString::Format("SELECT * FROM [%s] WHERE [%s]='%s' AND [%s]>%lld AND [%s]>0;",
                                                  "Entitys", "entityType", type, "entityId", start, "supercededBy"));
        BeginTransaction();
        for (const auto& copy : leftovers) {
            copy->SetNull("supercededBy");
            m_pUpdateEntity->Execute(*copy);
            ReportIntegrityEvent(nullptr, copy.get(), -1, copy->GetAttributeInt("integrityRuleId"), CHANGE_CREATED, 0,
                                 wxString(), wxString());
        }
        CommitTransaction();
        if (const unsigned ms = copies.Over())
            QvaCore::LogTrace(s_TraceStats,
                              "%u msec to process %lld new %s entities whose content is identical to an old entity", ms,
                              static_cast<long long>(leftovers.size()), type);
    } else if (m_ScanKind == 0) {
        if (m_bTrace)
            QvaCore::LogTrace(kTrace, "Setting %s column to -1 in old %s entity records.", "supercededBy", type);
        const StatsTimer timer(m_bTraceStats);
        BeginTransaction();
        // Candidates left by a scan that never finished are old versions too.
        const int n = CSystemIntegrityThread::MarkExistingEntitiesAsDeprecated(
            *m_pDb, wxString::Format("[%s]='%s' %s %s AND ([%s] ISNULL OR [%s]=0) AND [%s]<%lld", "entityType", type,
                                     ruleFilter, setFilter, "supercededBy", "supercededBy", "entityId", start));
        CommitTransaction();
        if (const unsigned ms = timer.Over())
            QvaCore::LogTrace(s_TraceStats, "%u msec to set the %s column to -1 in %d old %s entity records", ms,
                              "supercededBy", n, type);
    }
    SetStep(ZRRpc::CSqlSubscan::STEP_FINISHED);
    return true;
}

// --- a subscan given up --------------------------------------------------------------------

void CIntegrityScanThread::AbandonSubscan(wxSQLite3Database& db, const ZRRpc::CSqlSubscan& subscan)
{
    ZRRpc::CSqlScan scan;
    scan.SetKey(subscan.GetScanId());
    if (!SqlLoad(db, scan))
        return;
    const int kind = scan.GetIncrementalScan();
    if (kind == 2)
        return;
    const long long start = scan.GetAttributeInt("startingHighestExistingEntityId");
    // Only the scanners' own type names reach the SQL text; each has its
    // set table <Type>Sets.
    wxString type;
    for (const char* known : s_EntityTypes)
        if (subscan.GetEntityType().CmpNoCase(known) == 0)
            type = known;
    if (type.empty())
        return;
    QvaCore::Int64Set setIds, ruleIds;
    LoadScanFilters(db, scan.GetScanId(), kind, type, type + "Sets", setIds, ruleIds);
    const wxString filters = IdFilter("entitySetId", setIds) + " " + IdFilter("integrityRuleId", ruleIds);
    const int step = subscan.GetScanStep();

    wxSQLite3Statement drop;
    if (kind == 0 || step <= ZRRpc::CSqlSubscan::STEP_MATCH_ENTITIES) {
        drop = db.PrepareStatement(wxString::Format("DELETE FROM [%s] WHERE [%s]=?1 AND [%s]>?2 %s;", "Entitys",
                                                    "entityType", "entityId", filters));
    } else if (step == ZRRpc::CSqlSubscan::STEP_GATHER_ATTRIBUTES) {
        drop = db.PrepareStatement(wxString::Format("DELETE FROM [%s] WHERE [%s]=?1 AND [%s]>?2 AND [%s]>?3 %s;",
                                                    "Entitys", "entityType", "entityId", "keyCanonical", filters));
        drop.Bind(3, subscan.GetCheckpointInfo());
    }
    if (drop.IsOk()) {
        drop.Bind(1, type);
        drop.Bind(2, static_cast<wxLongLong>(start));
        drop.ExecuteUpdate();
    }
    if (kind == 0)
        return;
    wxSQLite3Statement current = db.PrepareStatement(wxString::Format(
        "UPDATE [%1$s] SET [%2$s]=NULL WHERE [%3$s]=?1 %4$s AND (([%5$s]<?2 AND [%2$s]=0) OR ([%5$s]>?2 AND [%2$s]>0));",
        "Entitys", "supercededBy", "entityType", filters, "entityId"));
    current.Bind(1, type);
    current.Bind(2, static_cast<wxLongLong>(start));
    current.ExecuteUpdate();
}

} // namespace ZRAgent
