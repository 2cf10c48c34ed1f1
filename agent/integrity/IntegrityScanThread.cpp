#include "IntegrityScanThread.h"

#include "HostMetaDataScanners.h"

#include "IntegrityHost.h"
#include "SqlHashAggregate.h"

#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <map>
#include <mutex>

namespace ZRAgent {

namespace {

const char* const kTrace = "SysI";

const unsigned char kSha1OfNothing[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                          0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

wxMemoryBuffer Sha1OfNothing()
{
    wxMemoryBuffer b;
    b.AppendData(kSha1OfNothing, sizeof kSha1OfNothing);
    return b;
}

std::mutex s_makersLock;
std::map<wxString, CIntegrityScanThread::Maker>& Makers()
{
    static std::map<wxString, CIntegrityScanThread::Maker> makers; // [s_makersLock], key lower case
    return makers;
}

// The UTF-8 of a text, made only when it is not empty.
std::string Utf8OrEmpty(const wxString& text)
{
    if (text.empty())
        return std::string();
    const wxScopedCharBuffer bytes = text.utf8_str();
    return std::string(bytes.data(), bytes.length());
}

// The consecutive database failures after which step 300000 gives a key up.
const int kMaxConsecutiveFailures = 5;

} // namespace

const char* const CIntegrityScanThread::s_TraceStats = "SysI-Stats";
const wxMemoryBuffer CIntegrityScanThread::s_AttributeHashNull = Sha1OfNothing();
const char* const CIntegrityScanThread::s_EntityTypes[7] = {"File",    "Directory", "Group", "InstalledSoftware",
                                                             "Port",    "Process",   "User"};

// --- factory ------------------------------------------------------------

void CIntegrityScanThread::RegisterScanner(const wxString& entityType, Maker maker)
{
    std::lock_guard<std::mutex> hold(s_makersLock);
    if (maker)
        Makers()[entityType.Lower()] = maker;
    else
        Makers().erase(entityType.Lower());
}

CIntegrityScanThread* CIntegrityScanThread::CreateIntegrityScanThread(QvaCore::CRunnable* owner,
                                                                      ZRRpc::CSqlSubscan* subscan)
{
    const wxString type = subscan->GetEntityType();
    Maker maker = nullptr;
    for (const char* known : s_EntityTypes) {
        if (type.CmpNoCase(known) != 0)
            continue;
        std::lock_guard<std::mutex> hold(s_makersLock);
        auto found = Makers().find(type.Lower());
        maker = found != Makers().end() ? found->second : BuiltInScanner(type);
        break;
    }
    if (maker == nullptr) {
        wxLogError("Unknown/unsupported integrity monitoring entity type: '%s'", type);
        return nullptr;
    }
    CIntegrityScanThread* scanner = maker(subscan);
    if (scanner != nullptr)
        scanner->m_pOwner = owner;
    return scanner;
}

// --- life ---------------------------------------------------------------

CIntegrityScanThread::CIntegrityScanThread(ZRRpc::CSqlSubscan* subscan)
    : CRunnable(false, -1, false), m_pSubscan(subscan)
{
    // A copy of its own: buffers share their bytes without a thread-safe count.
    m_AttributeHashNull.AppendData(s_AttributeHashNull.GetData(), s_AttributeHashNull.GetDataLen());
    m_bTraceStats = QvaCore::LogTraceIsEnabled(s_TraceStats);
}

CIntegrityScanThread::~CIntegrityScanThread()
{
    CloseSystemIntegrityDb();
    if (m_pOwner != nullptr)
        m_pOwner->Awaken();
    m_pOwner = nullptr;
}

int64_t CIntegrityScanThread::GetScanId() const
{
    wxMutexLocker hold(m_SubscanMutex);
    return m_pSubscan ? m_pSubscan->GetScanId() : 0;
}

wxString CIntegrityScanThread::GetEntityType() const
{
    wxMutexLocker hold(m_SubscanMutex);
    return m_pSubscan ? m_pSubscan->GetEntityType() : wxString();
}

void CIntegrityScanThread::OnExit()
{
    QvaCore::LogTrace(kTrace, "CIntegrityScanThread::OnExit()");
    QvaCore::LogTrace(kTrace, "CIntegrityScanThread::OnExit %s", GetCPUTimeStr());
    CloseSystemIntegrityDb();
    {
        wxMutexLocker hold(m_SubscanMutex);
        m_bFinished = m_pSubscan && m_pSubscan->GetScanStep() == ZRRpc::CSqlSubscan::STEP_FINISHED;
    }
    CRunnable::OnExit();
    if (m_pOwner != nullptr)
        m_pOwner->Awaken();
    m_pOwner = nullptr;
}

bool CIntegrityScanThread::ShouldShutdown()
{
    return GetIntegrityHost().IsTerminating() || TestDestroy(0);
}

// --- connection -----------------------------------------------------------

bool CIntegrityScanThread::OpenSystemIntegrityDb()
{
    if (!m_pDb)
        m_pDb.reset(new CSqliteDatabase(this, GetTraceMask().mb_str()));
    if (!m_pDb->IsOpen() && !m_pDb->Open(DB_SI, WXSQLITE_JOURNALMODE_WAL, false))
        return false;
    PrepareStatements();
    return true;
}

void CIntegrityScanThread::PrepareStatements()
{
    CSqliteDatabase& db = *m_pDb;
    auto prepare = [&db](const wxString& sql) { return std::unique_ptr<wxSQLite3Statement>(new wxSQLite3Statement(db.PrepareStatement(sql))); };
    std::unique_ptr<ZRRpc::CSqlEntitySet> set(CreateEntitySetObject());
    const wxString setTable = set ? set->GetSqlTable() : wxString("FileSets");
    m_pAttributeHash = prepare(wxString::Format(
        "SELECT HASH([value], '%s') FROM [Attributes] WHERE [entityId]=?1 ORDER BY [name];", m_szAttributeHashAlgorithm));
    m_pCopyAttributes = prepare("INSERT INTO [Attributes] SELECT NULL AS [attributeId],?1 AS [entityId],[name],[value],"
                                "[friendlyValue],[internalValue] FROM [Attributes] where [entityId]=?2");
    m_pDeleteRealtimeChanges = prepare("DELETE FROM [RealtimeChanges] WHERE [entityType]=?1 AND [keyCanonical]=?2;");
    // The view EntityAttributes written out as a join that starts from the
    // digest index (CROSS JOIN keeps that order) instead of every old row.
    m_pContentHashMatch = prepare("SELECT [Entitys].[entityId] FROM [Attributes] CROSS JOIN [Entitys] ON "
                                  "[Entitys].[entityId]=[Attributes].[entityId] WHERE [Attributes].[entityId]<?1 AND "
                                  "[entityType]=?2 AND [name]=?3 AND [name] IN ('md5','sha1','sha256') AND [value]=?4 "
                                  "AND ([supercededBy]=0 OR [supercededBy] ISNULL);");
    m_pPreviousVersion = prepare("SELECT * FROM [Entitys] WHERE [entityId]<?1 AND [keyCanonical]=?2 AND "
                                 "[supercededBy]=0 AND [entityType]=?3 AND [entitySetId]=?4 AND [integrityRuleId]=?5 "
                                 "ORDER BY [entityId] DESC LIMIT 1;");
    m_pTwoEntitiesAttributes =
        prepare("SELECT * FROM [Attributes] WHERE [entityId]=?1 OR [entityId]=?2 ORDER BY [name],[entityId];");
    m_pCurrentRowsOfKey =
        prepare("SELECT * FROM [Entitys] WHERE [entityType]=?1 AND [keyCanonical]=?2 AND [supercededBy] ISNULL;");
    m_pRealtimeKeys = prepare("SELECT DISTINCT [keyCanonical],[entitySetIds] FROM [RealtimeChanges] WHERE [entityType]=?1;");
    m_pRealtimeDetails = prepare(
        "SELECT * FROM [RealtimeChangeDetails] WHERE [entityType]=?1 AND [keyCanonical]=?2 ORDER BY [whenChangedFirst];");
    // The rows' own columns only: the set of a row is read once per step.
    m_pBatch = prepare("SELECT [Entitys].* FROM [Entitys] NATURAL JOIN [" + setTable +
                       "] WHERE [entityId]>?1 AND [keyCanonical]>?2 AND [entityType]=?3 ORDER BY [keyCanonical] "
                       "LIMIT ?4;");
    // A baseline only gathers its rows (nothing is compared): the columns
    // the gathering reads.
    m_pBaselineBatch = prepare("SELECT [entityId],[entityType],[entitySetId],[keyCanonical],[key] FROM [Entitys] "
                               "NATURAL JOIN [" + setTable +
                               "] WHERE [entityId]>?1 AND [keyCanonical]>?2 AND [entityType]=?3 ORDER BY "
                               "[keyCanonical] LIMIT ?4;");
    m_pInsertWalkEntity = prepare("INSERT INTO [Entitys] ([entityId],[entityType],[entitySetId],[integrityRuleId],"
                                  "[integrityRuleSeverity],[keyCanonical],[key],[whenScanned],[attributeHash],"
                                  "[supercededBy]) VALUES (NULL,?1,?2,?3,?4,?5,?6,?7,NULL,NULL);");
    m_pAttributeHashUpdate = prepare("UPDATE [Entitys] SET [attributeHash]=?1, [whenScanned]=?2 WHERE [entityId]=?3;");
    ZRRpc::CSqlEntity entity;
    ZRRpc::CSqlIntegrityEvent event;
    ZRRpc::CSqlSubscan subscan;
    m_pDeleteEntity.reset(new CRecordStatement(db, entity, CRecordStatement::DELETE));
    m_pInsertEntity.reset(new CRecordStatement(db, entity, CRecordStatement::INSERT));
    m_pInsertEvent.reset(new CRecordStatement(db, event, CRecordStatement::INSERT));
    m_pUpdateEntity.reset(new CRecordStatement(db, entity, CRecordStatement::UPDATE));
    m_pUpdateSubscan.reset(new CRecordStatement(db, subscan, CRecordStatement::UPDATE));
}

void CIntegrityScanThread::CloseSystemIntegrityDb()
{
    m_bWalkWriter = false;
    m_WalkRows.clear();
    m_pWriter.reset();
    ReleaseScannerStatements();
    for (auto* st : {&m_pAttributeHash, &m_pCopyAttributes, &m_pDeleteRealtimeChanges, &m_pContentHashMatch,
                     &m_pPreviousVersion, &m_pTwoEntitiesAttributes, &m_pCurrentRowsOfKey, &m_pRealtimeKeys,
                     &m_pRealtimeDetails, &m_pBatch, &m_pBaselineBatch, &m_pAttributeHashUpdate, &m_pInsertWalkEntity})
        st->reset();
    for (auto& st : m_pInsertAttributeRows)
        st.reset();
    m_PendingAttributeRows.clear();
    m_KeyWrites = SKeyWrites();
    m_KeyWritesLastKey.clear();
    for (auto* st : {&m_pDeleteEntity, &m_pInsertEntity, &m_pInsertEvent, &m_pUpdateEntity,
                     &m_pUpdateSubscan})
        st->reset();
    if (!m_pDb)
        return;
    if (m_pDb->IsOpen()) {
        m_pDb->DumpMemoryStats(CSqliteDatabase::s_TraceMemoryStats, false);
        m_pDb->Close();
    }
    m_pDb.reset();
    m_bInTransaction = false;
}

void CIntegrityScanThread::BeginTransaction()
{
    if (!m_bInTransaction) {
        CConnectionTurn::SScannerTurn connection(m_Connection);
        m_pDb->Begin(WXSQLITE_TRANSACTION_IMMEDIATE);
        m_bInTransaction = true;
    }
}

void CIntegrityScanThread::CommitTransaction()
{
    DrainWriter();
    if (m_bInTransaction) {
        CConnectionTurn::SScannerTurn connection(m_Connection);
        m_pDb->Commit();
        m_bInTransaction = false;
    }
    SendPendingSyslogLines();
}

void CIntegrityScanThread::RollbackTransaction()
{
    m_PendingLines.clear();
    DiscardKeysAhead();
    m_WrittenAttributes.clear(); // the rows are gone, and their ids may be given again
    m_PendingAttributeRows.clear();
    m_KeyWrites = SKeyWrites();
    m_KeyWritesLastKey.clear();
    m_WalkRows.clear();
    if (m_pWriter)
        m_pWriter->Discard();
    if (!m_bInTransaction)
        return;
    m_bInTransaction = false;
    try {
        CConnectionTurn::SScannerTurn connection(m_Connection);
        m_pDb->Rollback();
    } catch (wxSQLite3Exception&) {
    }
}

void CIntegrityScanThread::DrainWriter()
{
    if (!m_pWriter)
        return;
    HandOverKeyWrites();
    m_pWriter->Drain();
}

void CIntegrityScanThread::WriteSubscan()
{
    DrainWriter();
    CConnectionTurn::SScannerTurn connection(m_Connection);
    wxMutexLocker hold(m_SubscanMutex);
    m_pUpdateSubscan->Execute(*m_pSubscan);
}

void CIntegrityScanThread::SetCheckpointInfo(const wxString& checkpoint)
{
    std::shared_ptr<ZRRpc::CSqlSubscan> row;
    {
        wxMutexLocker hold(m_SubscanMutex);
        m_pSubscan->SetAttribute("checkpointInfo", checkpoint);
        if (m_bWalkWriter) {
            row = std::make_shared<ZRRpc::CSqlSubscan>();
            row->CopyFrom(*m_pSubscan);
        }
    }
    if (!row) {
        WriteSubscan();
        return;
    }
    auto rows = std::make_shared<WalkRowList>(std::move(m_WalkRows));
    m_WalkRows.clear();
    m_pWriter->Add(checkpoint, [this, rows, row] {
        for (const SWalkRow& r : *rows)
            InsertWalkRow(r);
        m_pUpdateSubscan->Execute(*row);
    });
}

void CIntegrityScanThread::StartWalkWriter()
{
    m_WalkRows.clear();
    m_bWalkTemplate = false;
    m_pWriter.reset(new CIntegrityRowWriter(m_Connection));
    m_bWalkWriter = true;
}

void CIntegrityScanThread::EndWalkWriter()
{
    // Rows given after the last checkpoint belong to no committed
    // directory: a resume records their directory again.
    m_WalkRows.clear();
    m_bWalkWriter = false;
    m_pWriter.reset();
}

void CIntegrityScanThread::SetStep(int step)
{
    {
        wxMutexLocker hold(m_SubscanMutex);
        m_pSubscan->SetScanStep(step);
        m_pSubscan->SetAttributeNull("checkpointInfo", true);
    }
    WriteSubscan();
}

void CIntegrityScanThread::ReloadSubscan()
{
    DiscardKeysAhead();
    CConnectionTurn::SScannerTurn connection(m_Connection);
    wxMutexLocker hold(m_SubscanMutex);
    SqlLoad(*m_pDb, *m_pSubscan);
}

// --- the step machine -------------------------------------------------------

void CIntegrityScanThread::OnRun()
{
    m_bTrace = QvaCore::LogTraceIsEnabled(GetTraceMask());
    if (m_bTrace) {
        QvaCore::LogTrace(kTrace, "OnRun()");
        QvaCore::LogTrace(kTrace, "CIntegrityScanThread::OnRun %s", GetCPUTimeStr());
    }
    try {
        if (!OpenSystemIntegrityDb())
            return;
        if (!OnThreadStartup()) {
            OnError();
            return;
        }
        // The pause between steps is taken only when the last step left the
        // row where it was: a step that moved on is followed at once, so a
        // scan does not wait 100 ms per step for nothing.
        int lastStep = -1;
        for (;;) {
            TestDestroy(m_pSubscan->GetScanStep() == lastStep ? 100 : 0);
            if (ShouldShutdown()) {
                QvaCore::LogTrace(kTrace, "exit because end-loop shutdown=%d", 1);
                return;
            }
            const int step = m_pSubscan->GetScanStep();
            if (m_bTrace)
                QvaCore::LogTrace(kTrace, "Beginning step %d", step);
            if (step == ZRRpc::CSqlSubscan::STEP_FINISHED) {
                {
                    wxMutexLocker hold(m_SubscanMutex);
                    m_pSubscan->SetAttributeInt("endTime", QvaCore::TimeNowMillis());
                }
                WriteSubscan();
                QvaCore::LogTrace(kTrace, "exit csqlsubscan::finished");
                return;
            }
            lastStep = step;
            const bool ok = RunStep(step);
            if (ShouldShutdown()) {
                QvaCore::LogTrace(kTrace, "exit because shouldhutdown");
                return;
            }
            if (!ok) {
                OnError();
                QvaCore::LogTrace(kTrace, "exit because OnError");
                return;
            }
            if (m_pDb && m_pDb->IsOpen())
                m_pDb->DumpMemoryStats(CSqliteDatabase::s_TraceMemoryStats, false);
        }
    } catch (...) {
        if (m_pDb && m_pDb->IsOpen()) {
            m_bInTransaction = true;
            RollbackTransaction();
        }
        CloseSystemIntegrityDb();
        QvaCore::LogTrace(kTrace, "exit because exception");
        throw;
    }
}

bool CIntegrityScanThread::RunStep(int step)
{
    switch (step) {
    case ZRRpc::CSqlSubscan::STEP_INIT:
        return OnInit();
    case ZRRpc::CSqlSubscan::STEP_RESET_SUPERSEDED_BY:
        return OnResetSupersededBy();
    case ZRRpc::CSqlSubscan::STEP_MATCH_ENTITIES:
        return OnMatchEntities();
    case ZRRpc::CSqlSubscan::STEP_REALTIME_CHANGES:
        return OnProcessRealtimeChanges();
    case ZRRpc::CSqlSubscan::STEP_GATHER_ATTRIBUTES:
        return OnGatherAttributeValues();
    case ZRRpc::CSqlSubscan::STEP_POST_PROCESSING:
        return OnScanPostProcessing();
    default:
        return OnCustomStep(step);
    }
}

bool CIntegrityScanThread::OnThreadStartup()
{
    long interval = 3000;
    if (wxConfigBase* ini = wxConfigBase::Get(true))
        ini->Read("SystemIntegrity/CommitIntervalMsec", &interval, 3000L);
    m_CommitIntervalMsec = static_cast<unsigned long>(interval) > 30000 ? 3000 : static_cast<uint32_t>(interval);

    const int64_t scanId = GetScanId();
    ZRRpc::CSqlScan scan;
    scan.SetKey(scanId);
    if (!SqlLoad(*m_pDb, scan)) {
        wxLogError("Unable to retrieve data for scan ID %lld;", static_cast<long long>(scanId));
        return false;
    }
    m_StartingHighestEntityId = scan.GetAttributeInt("startingHighestExistingEntityId");
    m_ScanKind = scan.GetIncrementalScan();
    std::unique_ptr<ZRRpc::CSqlEntitySet> set(CreateEntitySetObject());
    LoadScanFilters(*m_pDb, scanId, m_ScanKind, GetEntityType(), set ? set->GetSqlTable() : wxString(), m_EntitySetIds,
                    m_IntegrityRuleIds);
    return true;
}

void CIntegrityScanThread::LoadScanFilters(wxSQLite3Database& db, int64_t scanId, int kind,
                                           const wxString& entityType, const wxString& setTable,
                                           QvaCore::Int64Set& setIds, QvaCore::Int64Set& ruleIds)
{
    setIds.clear();
    ruleIds.clear();
    {
        wxSQLite3Statement st = db.PrepareStatement("SELECT [integrityRuleId] FROM [ScanIntegrityRuleIds] WHERE [scanId]=?1;");
        st.Bind(1, static_cast<wxLongLong>(scanId));
        wxSQLite3ResultSet rows = st.ExecuteQuery();
        while (rows.NextRow())
            ruleIds.insert(rows.GetInt64(0).GetValue());
    }
    if (kind == 3 && !setTable.empty()) {
        wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT [entitySetId] FROM [" + setTable + "] WHERE [onChange]=1;");
        while (rows.NextRow())
            setIds.insert(rows.GetInt64(0).GetValue());
    } else if (kind == 1) {
        // Set ids are per set table: only this type's rows belong to it.
        wxSQLite3Statement st = db.PrepareStatement(
            "SELECT [entitySetId] FROM [ScanEntitySetIds] WHERE [scanId]=?1 AND [entityType]=?2;");
        st.Bind(1, static_cast<wxLongLong>(scanId));
        st.Bind(2, entityType);
        wxSQLite3ResultSet rows = st.ExecuteQuery();
        while (rows.NextRow())
            setIds.insert(rows.GetInt64(0).GetValue());
    }
}

wxString CIntegrityScanThread::IdFilter(const char* column, const QvaCore::Int64Set& ids)
{
    return ids.empty() ? wxString() : wxString::Format("AND [%s] IN %s", column, QvaCore::toList(ids, ',', true));
}

bool CIntegrityScanThread::OnInit()
{
    {
        wxMutexLocker hold(m_SubscanMutex);
        m_pSubscan->SetScanStep(m_ScanKind == 2 ? ZRRpc::CSqlSubscan::STEP_REALTIME_CHANGES
                                                : ZRRpc::CSqlSubscan::STEP_RESET_SUPERSEDED_BY);
        m_pSubscan->SetAttributeNull("checkpointInfo", true);
        m_pSubscan->SetAttributeInt("startTime", QvaCore::TimeNowMillis());
    }
    WriteSubscan();
    return true;
}

void CIntegrityScanThread::OnError()
{
    wxLogError("3010|%s scan aborted", GetEntityType());
    RollbackTransaction();
    {
        wxMutexLocker hold(m_SubscanMutex);
        AbandonSubscan(*m_pDb, *m_pSubscan);
    }
    SetStep(ZRRpc::CSqlSubscan::STEP_FINISHED);
}

bool CIntegrityScanThread::OnCustomStep(int step)
{
    wxLogError("CIntegrityScanThread - unknown step number %d for %s integrity scan thread.", step, GetEntityType());
    return false;
}

void CIntegrityScanThread::OnEntityUnchanged(ZRRpc::CSqlEntity&, ZRRpc::CSqlEntity&) {}

bool CIntegrityScanThread::OnReadContentBegin(const wxString&, void*&)
{
    return false;
}

bool CIntegrityScanThread::OnReadContent(const wxString&, void*, int64_t, void*&, size_t&)
{
    return false;
}

void CIntegrityScanThread::OnReadContentEnd(const wxString&, void*) {}

bool CIntegrityScanThread::OnMatchEntities()
{
    std::unique_ptr<ZRRpc::CSqlEntitySet> shape(CreateEntitySetObject());
    std::unique_ptr<QvaCore::XMLObjectList> sets(CreateEntitySetCollection());
    if (!shape || !sets)
        return false;
    const wxString setFilter = IdFilter("entitySetId", m_EntitySetIds);
    const wxString ruleFilter = IdFilter("integrityRuleId", m_IntegrityRuleIds);
    wxSQLite3ResultSet rows = m_pDb->ExecuteQuery(wxString::Format("SELECT * FROM [%s] WHERE 1=1 %s %s ORDER BY [%s];",
                                                                   shape->GetSqlTable(), ruleFilter, setFilter,
                                                                   "entitySetId"));
    std::vector<std::unique_ptr<ZRRpc::CSqlEntitySet>> ordered;
    while (rows.NextRow()) {
        std::unique_ptr<ZRRpc::CSqlEntitySet> set(CreateEntitySetObject());
        SqlLoadRow(rows, *set);
        ordered.push_back(std::move(set));
    }
    rows.Finalize();
    for (const auto& owned : ordered)
        sets->Add(owned->Clone());
    for (ZRRpc::CSqlEntitySet* set : sets->Items<ZRRpc::CSqlEntitySet>()) {
        if (ShouldShutdown())
            return true;
        ZRRpc::FeatureList features;
        ZRRpc::PatternList patterns;
        ZRRpc::CSystemIntegrityKeyMatch::GetFeatures(*m_pDb, set->EntityType(), set->GetEntitySetId(), features);
        ZRRpc::CSystemIntegrityKeyMatch::GetPatterns(*m_pDb, set->EntityType(), set->GetEntitySetId(), patterns);
        ZRRpc::CSqlIntegrityRule rule;
        GetIntegrityRule(*m_pDb, set->GetIntegrityRuleId(), rule);
        const QvaCore::Int64Set ids = ZRRpc::CSystemIntegrityKeyMatch::GetUniqueIncludeExcludeIds(features, patterns);
        if (!MatchSet(*sets, *set, features, patterns, rule, MaxKeyPathDepth(patterns), ids))
            return false;
    }
    if (!ShouldShutdown())
        SetStep(ZRRpc::CSqlSubscan::STEP_GATHER_ATTRIBUTES);
    return true;
}

void CIntegrityScanThread::InsertEntity(const ZRRpc::CSqlEntitySet& set, const ZRRpc::CSqlIntegrityRule& rule,
                                        const wxString& key)
{
    // The set's and the rule's columns are the same for a whole walk. A
    // walk's row is made where it waits for the writer.
    SWalkRow single;
    SWalkRow& row = m_bWalkWriter ? m_WalkRows.emplace_back() : single;
    if (m_bWalkWriter && m_bWalkTemplate) {
        row = m_WalkTemplate;
    } else {
        const bool severity = rule.HasAttribute("severity");
        row = SWalkRow{set.EntityType(), set.GetEntitySetId(), set.GetIntegrityRuleId(), severity,
                       severity ? rule.GetAttributeInt("severity") : 0, wxString(), wxString(), 0};
        if (m_bWalkWriter) {
            m_WalkTemplate = row;
            m_bWalkTemplate = true;
        }
    }
    row.keyCanonical = GetKeyMatcher().EntityKeysAreCaseSensitive() ? key : key.Lower();
    row.key = key;
    row.whenScanned = QvaCore::TimeNowMillis();
    if (!m_bWalkWriter)
        InsertWalkRow(row);
}

void CIntegrityScanThread::InsertWalkRow(const SWalkRow& row)
{
    // The row a CSqlEntity with these columns would insert, bound without
    // the record: the walk inserts one per entry.
    wxSQLite3Statement& st = *m_pInsertWalkEntity;
    st.Bind(1, row.entityType);
    st.Bind(2, static_cast<wxLongLong>(row.entitySetId));
    st.Bind(3, static_cast<wxLongLong>(row.integrityRuleId));
    if (row.hasSeverity)
        st.Bind(4, static_cast<wxLongLong>(row.severity));
    else
        st.BindNull(4);
    st.Bind(5, row.keyCanonical);
    st.Bind(6, row.key);
    st.Bind(7, static_cast<wxLongLong>(row.whenScanned));
    StatementScope reset{st};
    st.ExecuteUpdate();
}

bool CIntegrityScanThread::GetSubscanEntitys(wxString& key, EntityInfoList& list)
{
    list.clear();
    if (m_KeysAhead.size() < kKeysAheadLow) {
        // Whether a read may still find keys after those held: a read that
        // found none is tried again only once the held keys are gathered.
        bool more = true;
        if (m_NextKeys.valid()) {
            KeysAheadList next = m_NextKeys.get();
            more = !next.empty();
            std::move(next.begin(), next.end(), std::back_inserter(m_KeysAhead));
        }
        // With a writer every statement on the connection takes its turn,
        // the scanner's too: the next keys are then read on a thread of
        // their own while those held are gathered. Otherwise the scanner's
        // own statements go without turns, and it reads here.
        if (m_KeysAhead.empty() || !m_pWriter)
            more = ReadKeysAfter(m_KeysAhead.empty() ? m_pSubscan->GetCheckpointInfo() : m_KeysAhead.back().first,
                                 m_KeysAhead) != 0;
        if (more && m_pWriter && !m_KeysAhead.empty())
            m_NextKeys = std::async(std::launch::async, [this, after = m_KeysAhead.back().first] {
                KeysAheadList next;
                ReadKeysAfter(after, next);
                return next;
            });
    }
    if (m_KeysAhead.empty())
        return false;
    key = m_KeysAhead.front().first;
    list = std::move(m_KeysAhead.front().second);
    m_KeysAhead.pop_front();
    return true;
}

void CIntegrityScanThread::DiscardKeysAhead()
{
    m_KeysAhead.clear();
    if (!m_NextKeys.valid())
        return;
    try {
        m_NextKeys.get();
    } catch (...) {
        // The read is given up with the keys it was for.
    }
}

size_t CIntegrityScanThread::ReadKeysAfter(const wxString& after, KeysAheadList& out)
{
    const size_t kept = out.size();
    // Only the reading holds the connection; the records are made from the
    // rows once it is given back, while a baseline's writer goes on.
    std::vector<SqlCapturedRow>& rows = m_RowsAhead;
    std::vector<wxString> columns;
    int keyColumn = -1, setColumn = -1;
    {
        CConnectionTurn::SScannerTurn connection(m_Connection);
        for (int limit = kKeysAheadRows;; limit *= 2) {
            const int count = ReadRowsAfter(after, limit, rows, columns);
            if (count > 0 && keyColumn < 0) { // the columns are read once
                keyColumn = ColumnIndex(columns, "keyCanonical");
                setColumn = ColumnIndex(columns, "entitySetId");
            }
            if (count < limit)
                break;
            // The last key's rows may go on past the limit: it is read again
            // with the keys after it.
            const std::string& last = rows.back()[keyColumn].bytes;
            size_t end = rows.size();
            while (end > 0 && rows[end - 1][keyColumn].bytes == last)
                --end;
            if (end > 0) {
                rows.resize(end);
                break;
            }
        }
        // A set's columns are the same on every row of the step: read once,
        // and shared by the rows of the set.
        for (const SqlCapturedRow& row : rows) {
            const int64_t setId = setColumn < 0 || row[setColumn].isNull ? 0 : row[setColumn].integer;
            std::shared_ptr<const ZRRpc::CSqlEntitySet>& known = m_SetsOfStep[setId];
            if (!known) {
                std::shared_ptr<ZRRpc::CSqlEntitySet> set(CreateEntitySetObject());
                set->SetKey(setId);
                SqlLoad(*m_pDb, *set); // the join found it
                known = set;
            }
        }
    }
    const std::string* lastKey = nullptr;

    for (const SqlCapturedRow& row : rows) {
        const std::string& rowKey = row[keyColumn].bytes;
        if (lastKey == nullptr || *lastKey != rowKey)
            out.emplace_back(SqlCapturedText(row[keyColumn]), EntityInfoList());
        lastKey = &rowKey;
        SEntityInfo info;
        info.entity.reset(new ZRRpc::CSqlEntity);
        SqlLoadCaptured(row, columns, *info.entity);
        info.set = m_SetsOfStep[info.entity->GetAttributeInt("entitySetId")];
        out.back().second.push_back(std::move(info));
    }
    OnKeysReadAhead(out.cbegin() + static_cast<std::ptrdiff_t>(kept), out.cend());
    return out.size() - kept;
}

int CIntegrityScanThread::ColumnIndex(const std::vector<wxString>& columns, const char* name)
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].CmpNoCase(name) == 0)
            return static_cast<int>(i);
    return -1;
}

int CIntegrityScanThread::ReadRowsAfter(const wxString& after, int limit, std::vector<SqlCapturedRow>& out,
                                        std::vector<wxString>& columns)
{
    wxSQLite3Statement& batch = m_ScanKind == 0 ? *m_pBaselineBatch : *m_pBatch;
    batch.Bind(1, static_cast<wxLongLong>(m_StartingHighestEntityId));
    batch.Bind(2, after);
    batch.Bind(3, GetEntityType());
    batch.Bind(4, limit);
    size_t count = 0;
    wxSQLite3ResultSet rows = batch.ExecuteQuery();
    // The statement is reset while its result set lives: a result set that
    // ends first leaves the statement unusable.
    StatementScope reset{batch};
    while (rows.NextRow()) {
        if (count == 0 && columns.empty())
            columns = SqlColumnNames(rows);
        // The rows' value buffers are kept from one read to the next.
        if (out.size() <= count)
            out.emplace_back();
        SqlCaptureRow(rows, columns.size(), out[count++]);
    }
    out.resize(count);
    return static_cast<int>(count);
}

bool CIntegrityScanThread::OnGatherAttributeValues()
{
    DiscardKeysAhead();
    m_SetsOfStep.clear();
    // A baseline writes each key's rows on a writer thread while the next
    // keys are gathered; a scan for changes compares each key with what was
    // stored before it, so it writes as it goes.
    if (m_ScanKind == 0)
        m_pWriter.reset(new CIntegrityRowWriter(m_Connection));
    // The step's read of the next keys ends with it, before its writer.
    struct EndWriter
    {
        CIntegrityScanThread& scanner;
        ~EndWriter()
        {
            scanner.DiscardKeysAhead();
            scanner.m_pWriter.reset();
            scanner.m_WritesGiven.clear();
        }
    } endWriter{*this};
    uint32_t transactionStart = QvaCore::SystemTickCount();
    m_bInTransaction = false;
    int failures = 0;
    wxString failedKey; // the key of the last failure, redone after the rollback
    // A key given up after repeated failures. The rollback undid the keys
    // gathered before it since the last commit too: they are gathered again
    // from the committed checkpoint, and this key is passed over when the
    // gathering reaches it.
    wxString givenUpKey;
    // The row's checkpoint goes with each key's transaction; written once
    // before the commit, the committed row is the same as when written
    // after every key.
    bool checkpointUnwritten = false;
    auto commit = [&] {
        if (checkpointUnwritten)
            WriteSubscan();
        checkpointUnwritten = false;
        CommitTransaction();
    };
    for (;;) {
        if (ShouldShutdown()) {
            try {
                commit();
            } catch (wxSQLite3Exception& e) {
                // The committed checkpoint still matches the committed rows:
                // the next start goes on from there.
                wxLogError("!3010!%s scanner accessing si.db at its stop: %s", GetEntityType(), e.GetMessage());
                RollbackTransaction();
            }
            return true;
        }
        wxString key;
        try {
            EntityInfoList list;
            if (!GetSubscanEntitys(key, list)) {
                SetStep(ZRRpc::CSqlSubscan::STEP_POST_PROCESSING);
                CommitTransaction();
                return true;
            }
            if (!givenUpKey.empty() && key.compare(givenUpKey) >= 0) {
                const bool passOver = key == givenUpKey;
                givenUpKey.clear();
                if (passOver) {
                    BeginTransaction();
                    {
                        wxMutexLocker hold(m_SubscanMutex);
                        m_pSubscan->SetAttribute("checkpointInfo", key);
                    }
                    checkpointUnwritten = true;
                    continue;
                }
            }
            m_WrittenAttributes.clear();
            GatherAttributes(key, list);
            BeginTransaction();
            for (SEntityInfo& info : list) {
                SetAttributeHash(*info.entity);
                DoPerEntityIncrementalScanProcessing(*info.entity);
            }
            // While a failure is being redone, each key is written on its
            // own, so that a write that fails again is reported for its key.
            WriteKeyAhead(key, !failedKey.empty());
            {
                wxMutexLocker hold(m_SubscanMutex);
                m_pSubscan->SetAttribute("checkpointInfo", key);
            }
            checkpointUnwritten = true;
            // A key redone after a rollback does not clear the count; the
            // first key past the failing one does.
            if (failedKey.empty() || key.compare(failedKey) > 0) {
                // Only once the failing key is written: the writer may be
                // behind.
                if (!failedKey.empty())
                    DrainWriter();
                failures = 0;
                failedKey.clear();
            }
            if (m_bInTransaction && QvaCore::TickElapsed(transactionStart, QvaCore::SystemTickCount()) > m_CommitIntervalMsec) {
                commit();
                transactionStart = QvaCore::SystemTickCount();
            }
        } catch (wxSQLite3Exception& e) {
            checkpointUnwritten = false;
            // A write of the writer thread failed for a key gathered earlier.
            if (m_pWriter) {
                const wxString written = m_pWriter->TakeFailedKey();
                if (!written.empty())
                    key = written;
            }
            wxLogError("!3010!%s scanner accessing si.db for %s: %s", GetEntityType(), key, e.GetMessage());
            TestDestroy(500);
            ++failures;
            failedKey = key;
            RollbackTransaction();
            transactionStart = QvaCore::SystemTickCount();
            // The rollback undid every key since the last commit: go on from
            // the committed checkpoint, so that those keys are gathered again.
            ReloadSubscan();
            if (failures > kMaxConsecutiveFailures) {
                wxLogWarning("Giving up on %s '%s' after %d consecutive failures", GetEntityType(), key, failures);
                givenUpKey = key;
                failures = 0;
                failedKey.clear();
            }
        }
    }
}

// --- attributes ----------------------------------------------------------------

void CIntegrityScanThread::GatherAttributesOfEntity(const wxString& keyCanonical,
                                                    const QvaCore::MapStringToInt64Set& columns)
{
    ColumnList list;
    list.reserve(columns.size());
    for (const auto& entry : columns)
        list.emplace_back(&entry.first, &entry.second);
    GatherAttributesOfEntity(keyCanonical, list);
}

void CIntegrityScanThread::GatherAttributesOfEntity(const wxString& keyCanonical, const ColumnList& columns)
{
    BeginTransaction();
    m_PendingAttributeRows.clear();
    try {
        for (const auto& entry : columns) {
            // The clock is read only for the trace that uses it.
            const uint32_t start = m_bTraceStats ? QvaCore::SystemTickCount() : 0;
            RecordAttribute(keyCanonical, *entry.first, *entry.second);
            if (!m_bTraceStats)
                continue;
            const uint32_t ms = QvaCore::TickElapsed(start, QvaCore::SystemTickCount());
            if (ms > s_StatsMinMsec)
                QvaCore::LogTrace(s_TraceStats, "%u msec to record attribute %s of %s %s", ms, entry.first->Mid(7),
                                  GetEntityType(), keyCanonical);
        }
        InsertPendingAttributeRows();
    } catch (...) {
        m_PendingAttributeRows.clear();
        throw;
    }
}

void CIntegrityScanThread::WriteAttribute(const wxString& column, const wxString& value, const wxString& friendlyValue,
                                          const QvaCore::Int64Set& entityIds, const wxString& internalValue)
{
    WriteUtf8Attribute(column, value.utf8_str().data(), friendlyValue, entityIds, internalValue);
}

void CIntegrityScanThread::WriteUtf8Attribute(const wxString& column, std::string text, const wxString& friendlyValue,
                                              const QvaCore::Int64Set& entityIds, const wxString& internalValue)
{
    // The texts are converted once; the value is kept as the bytes that are
    // bound, which are also those of the attribute hash.
    std::string& name = m_AttributeNames[column];
    if (name.empty())
        name = TrimAttributeName(column).utf8_str().data();
    const std::string friendly = Utf8OrEmpty(friendlyValue), internal = Utf8OrEmpty(internalValue);
    for (auto id = entityIds.begin(); id != entityIds.end(); ++id) {
        // A baseline's rows are hashed from m_KeyWrites.
        if (!m_pWriter)
            m_WrittenAttributes[*id][name] = text;
        // The last row takes the text itself.
        m_PendingAttributeRows.push_back(SAttributeRow{
            *id, name, std::next(id) == entityIds.end() ? std::move(text) : text, friendly, internal});
    }
}

wxSQLite3Statement& CIntegrityScanThread::AttributeRowsInsert(size_t rows)
{
    std::unique_ptr<wxSQLite3Statement>& st = m_pInsertAttributeRows[rows - 1];
    if (!st) {
        // OR ROLLBACK: a statement that may fail after some of its rows
        // would otherwise keep a statement journal of every page it writes
        // (encrypted, on this store); every failure of an attribute insert
        // rolls the whole transaction back anyway.
        wxString sql("INSERT OR ROLLBACK INTO [Attributes] ([entityId],[name],[value],[friendlyValue],[internalValue]) "
                     "VALUES ");
        for (size_t i = 0; i < rows; ++i)
            sql += i == 0 ? "(?,?,?,?,?)" : ",(?,?,?,?,?)";
        st.reset(new wxSQLite3Statement(m_pDb->PrepareStatement(sql + ";")));
    }
    return *st;
}

void CIntegrityScanThread::InsertPendingAttributeRows()
{
    if (m_pWriter) {
        std::vector<SAttributeRow>& rows = m_KeyWrites.rows;
        if (rows.empty()) {
            rows.swap(m_PendingAttributeRows);
            m_PendingAttributeRows.reserve(rows.size());
        } else {
            rows.insert(rows.end(), std::make_move_iterator(m_PendingAttributeRows.begin()),
                        std::make_move_iterator(m_PendingAttributeRows.end()));
        }
    } else {
        InsertAttributeRows(m_PendingAttributeRows);
    }
    m_PendingAttributeRows.clear();
}

void CIntegrityScanThread::WriteKeyAhead(const wxString& key, bool alone)
{
    if (!m_pWriter)
        return;
    m_KeyWritesLastKey = key;
    if (alone || m_KeyWrites.rows.size() >= kRowsPerInsert)
        HandOverKeyWrites();
}

void CIntegrityScanThread::HandOverKeyWrites()
{
    if (m_KeyWritesLastKey.empty())
        return;
    FreeWrittenKeyWrites();
    auto writes = std::make_shared<SKeyWrites>(std::move(m_KeyWrites));
    m_KeyWrites = SKeyWrites();
    m_WritesGiven.push_back(writes);
    wxString key;
    key.swap(m_KeyWritesLastKey);
    // A failure of the job is reported for its last key: a redo from the
    // committed checkpoint then writes each key up to it on its own.
    m_pWriter->Add(key, [this, writes] {
        InsertAttributeRows(writes->rows);
        for (const SKeyWrites::SHash& h : writes->hashes)
            UpdateAttributeHash(h.entityId, h.made ? h.hash : StoredAttributeHash(h.entityId), h.whenScanned);
    });
}

bool CIntegrityScanThread::RowsHash(const std::vector<SAttributeRow>& rows, int64_t entityId, std::string& hash) const
{
    // HASH([value]) over the entity's rows in [name] order (byte order is
    // SQLite's binary collation; names are unique per entity).
    std::vector<const SAttributeRow*> own;
    for (const SAttributeRow& row : rows)
        if (row.entityId == entityId)
            own.push_back(&row);
    if (own.empty())
        return false;
    std::sort(own.begin(), own.end(), [](const SAttributeRow* a, const SAttributeRow* b) { return a->name < b->name; });
    std::vector<const std::string*> values;
    values.reserve(own.size());
    for (const SAttributeRow* row : own)
        values.push_back(&row->value);
    const wxMemoryBuffer made = HashTextValues(m_szAttributeHashAlgorithm, values);
    hash.assign(static_cast<const char*>(made.GetData()), made.GetDataLen());
    return true;
}

void CIntegrityScanThread::FreeWrittenKeyWrites()
{
    // Jobs run in order; one the writer has let go of is held here alone.
    while (!m_WritesGiven.empty() && m_WritesGiven.front().use_count() == 1)
        m_WritesGiven.pop_front();
}

std::string CIntegrityScanThread::StoredAttributeHash(int64_t entityId)
{
    wxMemoryBuffer hash;
    m_pAttributeHash->Bind(1, static_cast<wxLongLong>(entityId));
    wxSQLite3ResultSet r = m_pAttributeHash->ExecuteQuery();
    StatementScope reset{*m_pAttributeHash}; // while the result set lives
    if (r.NextRow() && !r.IsNull(0))
        r.GetBlob(0, hash);
    return std::string(static_cast<const char*>(hash.GetData()), hash.GetDataLen());
}

void CIntegrityScanThread::InsertAttributeRows(const std::vector<SAttributeRow>& pending)
{
    // Attribute rows are the bulk of what a scan writes: a statement per
    // entity instead of one per row. A multi-row insert adds its rows in
    // order, so they get the ids that one insert per row would give.
    for (size_t first = 0; first < pending.size(); first += kRowsPerInsert) {
        const size_t rows = std::min(kRowsPerInsert, pending.size() - first);
        wxSQLite3Statement& st = AttributeRowsInsert(rows);
        int at = 1;
        for (size_t i = first; i < first + rows; ++i) {
            const SAttributeRow& row = pending[i];
            st.Bind(at++, static_cast<wxLongLong>(row.entityId));
            st.Bind(at++, row.name.c_str());
            st.Bind(at++, row.value.c_str());
            if (row.friendlyValue.empty())
                st.BindNull(at++);
            else
                st.Bind(at++, row.friendlyValue.c_str());
            if (row.internalValue.empty())
                st.BindNull(at++);
            else
                st.Bind(at++, row.internalValue.c_str());
        }
        StatementResetScope reset{st};
        st.ExecuteUpdate();
    }
}

wxString CIntegrityScanThread::TrimAttributeName(const wxString& column)
{
    if (!column.StartsWith("monitor") || column.length() < 8)
        return column;
    wxString out = column.Mid(7);
    out[0] = wxString(out[0]).Lower()[0];
    return out;
}

void CIntegrityScanThread::SetAttributeHash(ZRRpc::CSqlEntity& entity, int64_t whenScanned)
{
    const int64_t entityId = entity.GetEntityId();
    if (m_pWriter) {
        // A baseline's record is dropped once the key is gathered: only the
        // stored row takes the hash, written by the writer with the key's
        // rows. The hash of the rows is made here, off the writer, whose
        // inserts are the longest work of a baseline.
        SKeyWrites::SHash h{entityId, whenScanned != 0 ? whenScanned : QvaCore::TimeNowMillis(), false, {}};
        h.made = RowsHash(m_KeyWrites.rows, entityId, h.hash);
        m_KeyWrites.hashes.push_back(std::move(h));
        return;
    }
    const uint32_t start = QvaCore::SystemTickCount();
    wxMemoryBuffer hash;
    const auto written = m_WrittenAttributes.find(entityId);
    std::string bytes;
    if (written != m_WrittenAttributes.end()) {
        // HASH([value]) over the rows in [name] order (the map's byte order
        // is SQLite's binary collation; names are unique per entity).
        std::vector<const std::string*> values;
        values.reserve(written->second.size());
        for (const auto& row : written->second)
            values.push_back(&row.second);
        hash = HashTextValues(m_szAttributeHashAlgorithm, values);
        bytes.assign(static_cast<const char*>(hash.GetData()), hash.GetDataLen());
        m_WrittenAttributes.erase(written);
    } else {
        CConnectionTurn::SScannerTurn connection(m_Connection);
        bytes = StoredAttributeHash(entityId);
        hash.AppendData(bytes.data(), bytes.size());
    }
    const int64_t now = whenScanned != 0 ? whenScanned : QvaCore::TimeNowMillis();
    if (hash.GetDataLen() == 0)
        entity.SetNull("attributeHash");
    else
        entity.SetBlob("attributeHash", hash);
    entity.SetAttributeInt("whenScanned", now);
    UpdateAttributeHash(entityId, bytes, now);
    const uint32_t ms = QvaCore::TickElapsed(start, QvaCore::SystemTickCount());
    if (ms > s_StatsMinMsec && m_bTraceStats)
        QvaCore::LogTrace(s_TraceStats, "%u msec to compute and set the %s of %s %lld with key '%s'", ms,
                          "attributeHash", GetEntityType(), static_cast<long long>(entity.GetEntityId()),
                          entity.GetAttribute("key"));
}

void CIntegrityScanThread::UpdateAttributeHash(int64_t entityId, const std::string& hash, int64_t whenScanned)
{
    wxSQLite3Statement& st = *m_pAttributeHashUpdate;
    if (hash.empty())
        st.BindNull(1);
    else
        st.Bind(1, reinterpret_cast<const unsigned char*>(hash.data()), static_cast<int>(hash.size()));
    st.Bind(2, static_cast<wxLongLong>(whenScanned));
    st.Bind(3, static_cast<wxLongLong>(entityId));
    StatementResetScope reset{st};
    st.ExecuteUpdate();
}

void CIntegrityScanThread::ClearEntityAttributeData()
{
    m_Created = m_LastModified = m_LastAccessed = 0;
    m_ContentSize = 0;
    m_Md5.Clear();
    m_Sha1.Clear();
    m_Sha256.Clear();
    for (wxString& t : m_Texts)
        t.clear();
}

// --- helpers ----------------------------------------------------------------------

int CIntegrityScanThread::CompareCheckpointInfoToEntity(int step, const ZRRpc::CSqlEntitySet& set,
                                                        const wxString& keyCanonical) const
{
    if (step != ZRRpc::CSqlSubscan::STEP_MATCH_ENTITIES)
        return 0;
    const wxString checkpoint = m_pSubscan->GetCheckpointInfo();
    if (checkpoint.empty())
        return -1;
    const long long id = atoll(checkpoint.utf8_str());
    if (id < 1)
        return 0;
    const long long setId = set.GetEntitySetId();
    if (id != setId)
        return id < setId ? -1 : 1; // the sign only: ids may lie far apart
    const size_t colon = checkpoint.find(':');
    if (colon == wxString::npos)
        return 0;
    return GetKeyMatcher().CompareKeys(checkpoint.Mid(colon + 1), keyCanonical);
}

void CIntegrityScanThread::SortKeys(wxArrayString& keys) const
{
    if (keys.size() > 1) {
        if (GetKeyMatcher().EntityKeysAreCaseSensitive())
            keys.Sort([](const wxString& a, const wxString& b) {
                return ZRRpc::CSystemIntegrityKeyMatch::CompareStringsCaseSensitive(a, b);
            });
        else
            keys.Sort([](const wxString& a, const wxString& b) {
                return ZRRpc::CSystemIntegrityKeyMatch::CompareStringsCaseInsensitive(a, b);
            });
    }
    keys.Shrink();
}

bool CIntegrityScanThread::ShouldDescend(const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns,
                                         const QvaCore::Int64Set& ids, const wxString& searchBase,
                                         const wxString& path) const
{
    if (features.empty() && patterns.empty())
        return true;
    const wxString relative = GetKeyMatcher().GetRelativeName(searchBase, path);
    for (int64_t id : ids)
        if (GetKeyMatcher().EntityPotentiallyMatchesAll(id, path, relative, features, patterns))
            return true;
    return false;
}

int CIntegrityScanThread::MaxKeyPathDepth(const ZRRpc::PatternList& patterns)
{
    const int unlimited = 2147483647;
    if (patterns.empty())
        return unlimited;
    int deepest = 0;
    for (const auto& p : patterns) {
        wxFileName dir = wxFileName::DirName(p->GetAttribute("pattern"), wxPATH_UNIX);
        int depth = 0;
        for (const wxString& c : dir.GetDirs()) {
            if (c == "**")
                return unlimited;
            if (!c.empty())
                ++depth;
        }
        if (depth > deepest)
            deepest = depth;
    }
    return deepest;
}

bool CIntegrityScanThread::GetIntegrityRule(wxSQLite3Database& db, int64_t ruleId, ZRRpc::CSqlIntegrityRule& rule)
{
    rule.SetKey(ruleId);
    return SqlLoad(db, rule);
}

} // namespace ZRAgent
