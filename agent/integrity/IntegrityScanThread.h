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

#include <cstdint>
#include <memory>
#include <vector>

namespace ZRAgent {

// One Entitys row of a key with the set it belongs to.
struct SEntityInfo
{
    std::unique_ptr<ZRRpc::CSqlEntity> entity;
    std::unique_ptr<ZRRpc::CSqlEntitySet> set;
};
typedef std::vector<SEntityInfo> EntityInfoList;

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
    // removes it.
    static void RegisterScanner(const wxString& entityType, Maker maker);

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
    virtual void RecordAttribute(const wxString& keyCanonical, const wxString& column,
                                 const QvaCore::Int64Set& entityIds) = 0;
    virtual const ZRRpc::CSystemIntegrityKeyMatch& GetKeyMatcher() const = 0;
    virtual wxString GetTraceMask() const = 0;
    virtual bool OnThreadStartup();
    virtual void ClearEntityAttributeData();

    // --- operations for the subclasses --------------------------------
    bool ShouldShutdown();
    void GatherAttributesOfEntity(const wxString& keyCanonical, const QvaCore::MapStringToInt64Set& columns);
    void WriteAttribute(const wxString& column, const wxString& value, const wxString& friendlyValue,
                        const QvaCore::Int64Set& entityIds, const wxString& internalValue);
    void SetAttributeHash(ZRRpc::CSqlEntity& entity);
    // Feeds the content of `path`, read through the OnReadContent hooks in
    // one pass, to each requested digest and leaves the raw digests in
    // m_Md5, m_Sha1 and m_Sha256. False (all three emptied) when the content
    // cannot be opened; a read error ends the pass early, the digests then
    // cover the bytes read so far and the result is still true.
    bool HashContent(const wxString& path, bool md5, bool sha1, bool sha256);
    int CompareCheckpointInfoToEntity(int step, const ZRRpc::CSqlEntitySet& set, const wxString& keyCanonical) const;
    void SortKeys(wxArrayString& keys) const;
    bool ShouldDescend(const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns,
                       const QvaCore::Int64Set& ids, const wxString& searchBase, const wxString& path) const;
    // Inserts one Entitys row for a matching key (MatchSet's contract).
    void InsertEntity(const ZRRpc::CSqlEntitySet& set, const ZRRpc::CSqlIntegrityRule& rule, const wxString& key);
    // Writes the Subscans row through the prepared update.
    void WriteSubscan();
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    // Moves to `step` with the checkpoint cleared, and writes the row.
    void SetStep(int step);

    CSqliteDatabase* Db() { return m_pDb.get(); }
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
    // Reloads the committed Subscans row after a rollback.
    void ReloadSubscan();

    std::unique_ptr<CSqliteDatabase> m_pDb;
    QvaCore::CRunnable* m_pOwner = nullptr;
    std::unique_ptr<ZRRpc::CSqlSubscan> m_pSubscan;
    mutable wxMutex m_SubscanMutex;
    int m_ScanKind = 0;

    // Prepared statements.
    std::unique_ptr<wxSQLite3Statement> m_pAttributeHash, m_pCopyAttributes, m_pDeleteRealtimeChanges,
        m_pContentHashMatch, m_pPreviousVersion, m_pTwoEntitiesAttributes, m_pCurrentRowsOfKey, m_pRealtimeKeys,
        m_pRealtimeDetails, m_pBatch, m_pAttributeHashUpdate;
    std::unique_ptr<CRecordStatement> m_pDeleteEntity, m_pInsertAttribute, m_pInsertEntity, m_pInsertEvent,
        m_pUpdateEntity, m_pUpdateSubscan;
};

} // namespace ZRAgent
