// ZRAgent::CIntegrityScanThread: the base of every integrity scanner thread.
//
// One scanner works on one Subscans row (one entity type of a scan) as a
// resumable step machine; the row's scanStep and checkpointInfo are written
// after every step and checkpoint, so a scanner stopped at any point is
// replaced by a new one that resumes where the row says:
//
//   0 init -> 100000 reset supersededBy -> 200000 match entities
//     -> 300000 gather attributes -> 400000 post-processing -> 999999999
//   (realtime scans: 0 -> 250000 -> 400000 -> 999999999)
//
// The entity-type subclasses supply the set tables, the key enumeration
// (MatchSet), the attribute gathering (GatherAttributes, RecordAttribute)
// and the key matcher. Subclasses register a maker per entity type
// (RegisterScanner); the factory finds it without regard to case.
#pragma once

#include "IntegrityKeyMatch.h"
#include "IntegrityRowWriter.h"
#include "SqlRecord.h"
#include "SqliteDatabase.h"

#include "qvacore/Runnable.h"
#include "qvacore/Text.h"
#include "rpc/IntegrityRecords.h"

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/filename.h>
#include <wx/thread.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZRAgent {

// One Entitys row of a key with the set it belongs to (the rows of one set
// may share its record; it is not changed once given).
struct SEntityInfo
{
    std::unique_ptr<ZRRpc::CSqlEntity> entity;
    std::shared_ptr<const ZRRpc::CSqlEntitySet> set;
};
typedef std::vector<SEntityInfo> EntityInfoList;
// Keys of step 300000 with their rows, in its order.
typedef std::deque<std::pair<wxString, EntityInfoList>> KeysAheadList;

class CIntegrityScanThread : public QvaCore::CRunnable
{
public:
    typedef CIntegrityScanThread* (*Maker)(ZRRpc::CSqlSubscan* subscan);

    // A scanner for the row's entity type (compared without case), owning
    // the row from then on; null (and the row deleted by nobody) for a type
    // without a scanner.
    static CIntegrityScanThread* CreateIntegrityScanThread(QvaCore::CRunnable* owner, ZRRpc::CSqlSubscan* subscan);
    // The types the factory serves, in its order of comparison.
    static const char* const s_EntityTypes[7];
    // Installs the maker of one entity type (one of s_EntityTypes); null
    // removes it. An installed maker goes before the agent's own scanner
    // of that type.
    static void RegisterScanner(const wxString& entityType, Maker maker);
    // The agent's own scanner of a type (compared without case), or null.
    static Maker BuiltInScanner(const wxString& entityType);

    explicit CIntegrityScanThread(ZRRpc::CSqlSubscan* subscan);
    ~CIntegrityScanThread() override;

    int64_t GetScanId() const;
    wxString GetEntityType() const;
    bool IsFinished() const { return m_bFinished; }
    int GetScanKind() const { return m_ScanKind; }

    static wxString TrimAttributeName(const wxString& column);
    static int MaxKeyPathDepth(const ZRRpc::PatternList& patterns);
    static bool GetIntegrityRule(wxSQLite3Database& db, int64_t ruleId, ZRRpc::CSqlIntegrityRule& rule);
    static wxPathFormat GetPathFormat() { return wxPATH_NATIVE; }
    // The one text form of a raw digest, stored as the attribute value and
    // compared when looking for content matches: upper-case hex.
    static wxString DigestText(const wxMemoryBuffer& digest);
    // Its bytes, made without a wide string.
    static std::string DigestUtf8(const wxMemoryBuffer& digest);

    // Thin wrappers of the host's file calls, on which the file scanner's
    // content reader is built. They report failures through their results
    // only (errno is left in place) and log nothing.
    static int FileOpenReadonly(const wxString& path, int flags);
    // No mapping object exists on this host: always -1, which callers take
    // as success (0 would be failure).
    static int FileCreateMemoryMapping(int fd);
    static void* FileMemoryMapRegion(int fd, int mapping, uint64_t offset, size_t length);
    static bool FileMemoryUnmapRegion(void* address, size_t length);
    // One read of at most `size` bytes; `bytesRead` is 0 at end of file.
    static bool FileRead(int fd, void* buffer, size_t size, ssize_t& bytesRead);
    static void FileClose(int fd);

    // The scan's limits of one entity type: the rule ids of the scan, and
    // its set ids (kind 1: those recorded for the type, kind 3: the type's
    // on-change sets). Empty means no limit.
    static void LoadScanFilters(wxSQLite3Database& db, int64_t scanId, int kind, const wxString& entityType,
                                const wxString& setTable, QvaCore::Int64Set& setIds,
                                QvaCore::Int64Set& ruleIds);
    // "AND [column] IN (ids)", empty without ids.
    static wxString IdFilter(const char* column, const QvaCore::Int64Set& ids);
    // Undoes what a subscan that will never be resumed left half done, so
    // that later scans compare against a sound baseline: the rows it wrote
    // whose attributes were never gathered (all of them for a rebuild) are
    // deleted, and the baseline rows it took as candidates, and its own
    // rename candidates, are current again. Realtime subscans leave nothing.
    static void AbandonSubscan(wxSQLite3Database& db, const ZRRpc::CSqlSubscan& subscan);

    // The shared "integrity" syslog sender: closed and forgotten.
    static void SyslogClose();

    static const char* const s_TraceStats; // "SysI-Stats"
    static const unsigned s_StatsMinMsec = 20;
    static const wxMemoryBuffer s_AttributeHashNull;

protected:
    void OnRun() override;
    void OnExit() override;

    // --- the virtual slots of the scanners -----------------------------
    virtual ZRRpc::CSqlEntitySet* CreateEntitySetObject() const = 0;
    virtual QvaCore::XMLObjectList* CreateEntitySetCollection() const = 0;
    virtual void GatherAttributes(const wxString& keyCanonical, EntityInfoList& entities) = 0;
    virtual bool MatchSet(QvaCore::XMLObjectList& sets, ZRRpc::CSqlEntitySet& set, const ZRRpc::FeatureList& features,
                          const ZRRpc::PatternList& patterns, const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                          const QvaCore::Int64Set& includeExcludeIds) = 0;
    virtual bool OnCustomStep(int step);
    virtual void OnEntityUnchanged(ZRRpc::CSqlEntity& current, ZRRpc::CSqlEntity& previous);
    virtual void OnError();
    virtual bool OnInit();
    virtual bool OnGatherAttributeValues();
    virtual bool OnMatchEntities();
    virtual bool OnProcessRealtimeChanges();
    virtual bool OnReadContentBegin(const wxString& path, void*& handle);
    virtual bool OnReadContent(const wxString& path, void* handle, int64_t offset, void*& data, size_t& length);
    virtual void OnReadContentEnd(const wxString& path, void* handle);
    virtual bool OnResetSupersededBy();
    virtual bool OnScanPostProcessing();

    // --- realtime changes (step 250000) ---------------------------------
    // integrityRuleId -> the rule's severity (absent: NULL).
    typedef std::map<int64_t, int64_t> SeverityMap;
    typedef std::vector<std::unique_ptr<ZRRpc::CSqlRealtimeChangeDetail>> RealtimeChangeList;
    // Applies and removes the change records of one key; false when its set
    // ids cannot be read (the records are removed unapplied), and when a
    // stop came while the key was redone after a database error (they stay
    // for the next scanner).
    bool ProcessRealtimeChanges(const ZRRpc::CSqlEntitySet& setShape, const wxString& keyCanonical,
                                const wxString& entitySetIds, SeverityMap& severities);
    // Merges each run of updates into its last record, and drops an update
    // after another change that names neither user nor process.
    void CondenseChangeRecords(RealtimeChangeList& records);
    // False when the key's transaction was rolled back and must be redone.
    bool ProcessRealtimeChange(const wxString& entityType, const wxString& keyCanonical,
                               const QvaCore::Int64Set& entitySetIds, QvaCore::XMLObjectList& sets,
                               const SeverityMap& severities, const ZRRpc::CSqlRealtimeChangeDetail& record,
                               bool isLast);
    // One new row per set of the key; false when the attribute phase failed
    // and the transaction was rolled back.
    bool CreateNewEntitiesForRealtimeChange(const wxString& entityType, const wxString& keyCanonical,
                                            QvaCore::XMLObjectList& sets, const SeverityMap& severities,
                                            const ZRRpc::CSqlRealtimeChangeDetail& record, bool gather,
                                            EntityInfoList& created);
    // Gives the current rows of the leaf type below `oldKey` copies below
    // `newKey`, with their attributes.
    void HandleRenamedEntity(const wxString& oldKey, const wxString& newKey,
                             const ZRRpc::CSqlRealtimeChangeDetail& record);
    // Step 300000's comparison of a row just hashed with the baseline.
    void DoPerEntityIncrementalScanProcessing(ZRRpc::CSqlEntity& entity);
    bool FindPreviousVersionOfEntity(const ZRRpc::CSqlEntity& entity, ZRRpc::CSqlEntity& previous);
    bool FindMatchingContentHash(const ZRRpc::CSqlEntity& entity, const char* name, const wxMemoryBuffer& digest,
                                 int64_t& entityId);
    // One IntegrityEvents row on the scanner's connection and its CEF line.
    // The line goes out once the transaction holding the row commits (at
    // once outside a transaction) and is dropped if it rolls back.
    void ReportIntegrityEvent(const ZRRpc::CSqlEntity* old, const ZRRpc::CSqlEntity* current, int status,
                              int64_t ruleId, int change, int64_t timeMs, const wxString& user,
                              const wxString& process);
    void GetUpdatedEventDescription(const ZRRpc::CSqlEntity& old, const ZRRpc::CSqlEntity& current,
                                    wxString& description, wxString& details);
    bool SyslogSend(const ZRRpc::CSqlEntity* old, const ZRRpc::CSqlEntity* current, int status, int64_t ruleId,
                    int change, const wxString& details, int64_t timeMs);
    bool SyslogFormat(const ZRRpc::CSqlEntity* old, const ZRRpc::CSqlEntity* current, int status, int64_t ruleId,
                      int change, const wxString& details, int format, std::string& out);
    virtual void RecordAttribute(const wxString& keyCanonical, const wxString& column,
                                 const QvaCore::Int64Set& entityIds) = 0;
    virtual const ZRRpc::CSystemIntegrityKeyMatch& GetKeyMatcher() const = 0;
    virtual wxString GetTraceMask() const = 0;
    virtual bool OnThreadStartup();
    virtual void ClearEntityAttributeData();
    // Releases a subclass's own statements; called before the connection
    // closes.
    virtual void ReleaseScannerStatements() {}
    // The keys step 300000 has just read ahead, in its order, before any of
    // them is gathered. Called one read at a time, in key order, on the
    // scanner's thread, but for a baseline (whose writer shares the
    // connection) on the thread of a read made while the scanner gathers
    // the keys before; the first read of the step is the scanner's.
    virtual void OnKeysReadAhead(KeysAheadList::const_iterator /*first*/, KeysAheadList::const_iterator /*last*/)
    {
    }

    // --- operations for the subclasses --------------------------------
    bool ShouldShutdown();
    void GatherAttributesOfEntity(const wxString& keyCanonical, const QvaCore::MapStringToInt64Set& columns);
    // The same over columns given in name order, each with its entity ids.
    typedef std::vector<std::pair<const wxString*, const QvaCore::Int64Set*>> ColumnList;
    void GatherAttributesOfEntity(const wxString& keyCanonical, const ColumnList& columns);
    void WriteAttribute(const wxString& column, const wxString& value, const wxString& friendlyValue,
                        const QvaCore::Int64Set& entityIds, const wxString& internalValue);
    // The same with the value as its UTF-8 bytes.
    void WriteUtf8Attribute(const wxString& column, std::string value, const wxString& friendlyValue,
                            const QvaCore::Int64Set& entityIds, const wxString& internalValue);
    // Computes and stores the row's attribute hash; the row's whenScanned
    // becomes `whenScanned` (0: now). With a baseline's writer the stored
    // row only: the record is dropped once its key is gathered.
    void SetAttributeHash(ZRRpc::CSqlEntity& entity, int64_t whenScanned = 0);
    // Feeds the content of `path`, read through the OnReadContent hooks in
    // one pass, to each requested digest and leaves the raw digests in
    // m_Md5, m_Sha1 and m_Sha256. False (all three emptied) when the content
    // cannot be opened, and when a read fails partway (a digest of part of
    // the content is never kept). The bytes read are left in m_ContentSize.
    bool HashContent(const wxString& path, bool md5, bool sha1, bool sha256);
    // HashContent's reading and digests, into `out` instead of the cache
    // (the file scanner also runs it on a second thread). `opened` tells
    // whether the content could be opened; a set `abort` ends the reading
    // as a failure.
    struct SContentDigests
    {
        wxMemoryBuffer md5, sha1, sha256;
        int64_t size = 0;
        bool opened = false;
    };
    bool DigestContent(const wxString& path, bool md5, bool sha1, bool sha256, SContentDigests& out,
                       const std::atomic<bool>* abort = nullptr);
    // Puts what DigestContent made (`ok` its answer) into the cache as
    // HashContent leaves it.
    void KeepDigests(const SContentDigests& digests, bool ok, bool md5, bool sha1, bool sha256);
    int CompareCheckpointInfoToEntity(int step, const ZRRpc::CSqlEntitySet& set, const wxString& keyCanonical) const;
    void SortKeys(wxArrayString& keys) const;
    bool ShouldDescend(const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns,
                       const QvaCore::Int64Set& ids, const wxString& searchBase, const wxString& path) const;
    // Inserts one Entitys row for a matching key (MatchSet's contract);
    // with a writer, the row is written with the next checkpoint.
    void InsertEntity(const ZRRpc::CSqlEntitySet& set, const ZRRpc::CSqlIntegrityRule& rule, const wxString& key);
    // Hands the walk's writes to a writer thread until EndWalkWriter: the
    // rows InsertEntity gives and the checkpoint of their directory
    // (SetCheckpointInfo) are written together, behind the walk. One walk
    // is of one set and rule.
    void StartWalkWriter();
    void EndWalkWriter();
    // Writes the Subscans row through the prepared update.
    void WriteSubscan();
    // Sets the row's checkpointInfo and writes the row (with a walk's
    // writer: hands the writer the rows given since, then the row).
    void SetCheckpointInfo(const wxString& checkpoint);
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    // Sends the lines of the events of the committed transaction.
    void SendPendingSyslogLines();
    // Moves to `step` with the checkpoint cleared, and writes the row.
    void SetStep(int step);

    CSqliteDatabase* Db() { return m_pDb.get(); }
    // Taken around the scanner's own statements in step 300000: a baseline
    // writes its attribute rows on a writer thread over the same connection.
    CConnectionTurn& Connection() { return m_Connection; }
    ZRRpc::CSqlSubscan& Subscan() { return *m_pSubscan; }

    bool m_bFinished = false;
    bool m_bTraceStats = false;
    bool m_bTrace = false;
    bool m_bInTransaction = false;
    const char* m_szAttributeHashAlgorithm = "sha1";
    wxMemoryBuffer m_AttributeHashNull;
    uint32_t m_CommitIntervalMsec = 3000;
    int64_t m_StartingHighestEntityId = 0;
    QvaCore::Int64Set m_EntitySetIds;
    QvaCore::Int64Set m_IntegrityRuleIds;
    int64_t m_MinContentHashMatchSize = 17;
    // Failed attribute phases of the realtime key being processed.
    int m_RealtimeFailures = 0;

    // The per-entity attribute cache of the file and directory scanners.
    int64_t m_Created = 0, m_LastModified = 0, m_LastAccessed = 0; // ns since 1970
    int64_t m_ContentSize = 0;
    wxMemoryBuffer m_Md5, m_Sha1, m_Sha256;
    wxString m_Texts[6];

private:
    bool OpenSystemIntegrityDb();
    void CloseSystemIntegrityDb();
    void PrepareStatements();
    bool RunStep(int step);
    // One batch of step 300000: the rows of the next key; false when none.
    bool GetSubscanEntitys(wxString& key, EntityInfoList& list);
    // Appends the rows of the keys after `after` to `out`, a few hundred
    // rows at a time, and passes them to OnKeysReadAhead; the number of keys
    // read. With a writer sharing the connection, run by the scanner only
    // when it holds no keys, else on a thread of its own (m_NextKeys) while
    // the scanner gathers those it holds: a key's rows change only while it
    // is gathered.
    size_t ReadKeysAfter(const wxString& after, KeysAheadList& out);
    // Empties m_KeysAhead and waits for the read of the next keys, whose
    // keys are dropped.
    void DiscardKeysAhead();
    // Reads up to `limit` rows of the keys after `after` into `out` (its
    // first rows' buffers reused), and the result's column names into an
    // empty `columns`; the number of rows read.
    int ReadRowsAfter(const wxString& after, int limit, std::vector<SqlCapturedRow>& out,
                      std::vector<wxString>& columns);
    // The index of a column by its name (compared without case), or -1.
    static int ColumnIndex(const std::vector<wxString>& columns, const char* name);
    // Reloads the committed Subscans row after a rollback.
    void ReloadSubscan();

    std::unique_ptr<CSqliteDatabase> m_pDb;
    QvaCore::CRunnable* m_pOwner = nullptr;
    std::unique_ptr<ZRRpc::CSqlSubscan> m_pSubscan;
    mutable wxMutex m_SubscanMutex;
    std::atomic<int> m_ScanKind{0}; // read by the controller's status

    // An event whose line waits for its transaction to commit.
    struct SPendingLine
    {
        std::unique_ptr<ZRRpc::CSqlEntity> old, current;
        int status, change;
        int64_t ruleId, timeMs;
        wxString details;
    };
    std::vector<SPendingLine> m_PendingLines;
    // The rows of step 300000's next keys, in its order, and the read of
    // the keys after them under way; emptied when a rollback takes the
    // checkpoint back.
    KeysAheadList m_KeysAhead;
    std::future<KeysAheadList> m_NextKeys;
    // Rows per read, and the keys left below which more are read.
    static constexpr int kKeysAheadRows = 256;
    static constexpr size_t kKeysAheadLow = 64;
    // The rows of the last read, kept for their buffers.
    std::vector<SqlCapturedRow> m_RowsAhead;
    // The set records step 300000 has read, by entitySetId.
    std::map<int64_t, std::shared_ptr<const ZRRpc::CSqlEntitySet>> m_SetsOfStep;
    // The attribute rows (name, value as stored, UTF-8) WriteAttribute has
    // written for each entity of the key being gathered, from which
    // SetAttributeHash computes the attribute hash without reading them back.
    std::map<int64_t, std::map<std::string, std::string>> m_WrittenAttributes;
    // The attribute rows WriteAttribute has given and not inserted yet, in
    // the order given; GatherAttributesOfEntity inserts them with few
    // multi-row statements (the same rows and ids as one insert per row).
    // Every text is the UTF-8 that is bound (an empty friendly or internal
    // value is bound as NULL).
    struct SAttributeRow
    {
        int64_t entityId;
        std::string name, value, friendlyValue, internalValue;
    };
    std::vector<SAttributeRow> m_PendingAttributeRows;
    // Attribute names (UTF-8) by monitor column, trimmed once.
    std::map<wxString, std::string> m_AttributeNames;
    // Inserts and forgets the pending rows; with a writer, they wait to be
    // written with the key's attribute hashes (m_KeyWrites).
    void InsertPendingAttributeRows();
    void InsertAttributeRows(const std::vector<SAttributeRow>& rows);
    // The attribute hash (raw bytes, empty for NULL) of `entityId` over its
    // rows among `rows` into `hash`; false when it has none there.
    bool RowsHash(const std::vector<SAttributeRow>& rows, int64_t entityId, std::string& hash) const;
    std::string StoredAttributeHash(int64_t entityId);
    // Writes the attribute hash (empty: NULL) and whenScanned of a row.
    void UpdateAttributeHash(int64_t entityId, const std::string& hash, int64_t whenScanned);
    // What a baseline's writer writes for the keys gathered since the last
    // hand-over: their rows, in one insert of up to kRowsPerInsert rows
    // where the keys have few, then their attribute hashes.
    struct SKeyWrites
    {
        std::vector<SAttributeRow> rows;
        // A row whose attribute hash is made from the key's rows: made by
        // the scanner when the key has rows of the entity, else read from
        // its stored rows by the writer.
        struct SHash
        {
            int64_t entityId;
            int64_t whenScanned;
            bool made;
            std::string hash; // when made
        };
        std::vector<SHash> hashes;
    };
    SKeyWrites m_KeyWrites;
    // The writes handed to the writer, in their order, each freed here once
    // the writer is done with it: the writer's time is a baseline's
    // longest, the scanner's less so.
    std::deque<std::shared_ptr<const SKeyWrites>> m_WritesGiven;
    void FreeWrittenKeyWrites();
    wxString m_KeyWritesLastKey; // the last key of m_KeyWrites, empty when it holds none
    // An Entitys row of the walk as InsertEntity binds it.
    struct SWalkRow
    {
        wxString entityType;
        int64_t entitySetId = 0, integrityRuleId = 0;
        bool hasSeverity = false;
        int64_t severity = 0;
        wxString keyCanonical, key;
        int64_t whenScanned = 0;
    };
    void InsertWalkRow(const SWalkRow& row);
    // The walk's rows not handed to its writer yet. A deque: a directory's
    // rows are added one by one, and a row (of texts without a move) is
    // never copied to make room.
    typedef std::deque<SWalkRow> WalkRowList;
    WalkRowList m_WalkRows;
    bool m_bWalkWriter = false;
    // The columns of the walk's set and rule, read at its first row.
    SWalkRow m_WalkTemplate;
    bool m_bWalkTemplate = false;
    // Adds what was gathered for `key` to m_KeyWrites, which goes to the
    // writer once it holds kRowsPerInsert rows, or at once when `alone`.
    void WriteKeyAhead(const wxString& key, bool alone);
    // Gives the writer the keys of m_KeyWrites as one job.
    void HandOverKeyWrites();
    // Hands the pending keys over and waits until the writer has written
    // everything (its failure thrown here); nothing without a writer.
    void DrainWriter();
    // The turn of the connection the writer shares with the scanner, and
    // the writer of step 300000 of a baseline (null otherwise).
    CConnectionTurn m_Connection;
    std::unique_ptr<CIntegrityRowWriter> m_pWriter;
    // The insert of `rows` attribute rows (1 .. kRowsPerInsert), prepared
    // when first needed.
    wxSQLite3Statement& AttributeRowsInsert(size_t rows);
    static constexpr size_t kRowsPerInsert = 32;
    std::unique_ptr<wxSQLite3Statement> m_pInsertAttributeRows[kRowsPerInsert];

    // Prepared statements.
    std::unique_ptr<wxSQLite3Statement> m_pAttributeHash, m_pCopyAttributes, m_pDeleteRealtimeChanges,
        m_pContentHashMatch, m_pPreviousVersion, m_pTwoEntitiesAttributes, m_pCurrentRowsOfKey, m_pRealtimeKeys,
        m_pRealtimeDetails, m_pBatch, m_pBaselineBatch, m_pAttributeHashUpdate, m_pInsertWalkEntity;
    std::unique_ptr<CRecordStatement> m_pDeleteEntity, m_pInsertEntity, m_pInsertEvent,
        m_pUpdateEntity, m_pUpdateSubscan;
};

} // namespace ZRAgent
