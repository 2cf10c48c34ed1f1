// ZRAgent::CDirectoryIntegrityScanThread and its subclass
// ZRAgent::CFileIntegrityScanThread: the scanners of the entity types
// "Directory" and "File", whose keys are full paths.
//
// Step 200000 walks the tree below each set's search base depth first,
// subdirectories in the key matcher's order, and records one Entitys row
// per entry the set includes. One directory's rows and the checkpoint
// "<setId>:<directory>" are one transaction, so a walk stopped anywhere
// resumes without recording a directory twice. Step 300000 reads what the
// sets of a key monitor (status, ownership, link target, content digests,
// growth) and writes it as Attributes rows.
#pragma once

#include "FileColumns.h"
#include "IntegrityScanThread.h"
#include "PathKeyMatch.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ZRAgent {

class CSecurityTextCache;

class CDirectoryIntegrityScanThread : public CIntegrityScanThread
{
public:
    explicit CDirectoryIntegrityScanThread(ZRRpc::CSqlSubscan* subscan);
    wxString GetThreadName() const override { return "CDirectoryIntegrityScanThread"; }

    static CIntegrityScanThread* Make(ZRRpc::CSqlSubscan* subscan);
    static const ZRRpc::CDirectoryIntegrityKeyMatch s_KeyMatch;

protected:
    ZRRpc::CSqlEntitySet* CreateEntitySetObject() const override;
    QvaCore::XMLObjectList* CreateEntitySetCollection() const override;
    void GatherAttributes(const wxString& keyCanonical, EntityInfoList& entities) override;
    bool MatchSet(QvaCore::XMLObjectList& sets, ZRRpc::CSqlEntitySet& set, const ZRRpc::FeatureList& features,
                  const ZRRpc::PatternList& patterns, const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                  const QvaCore::Int64Set& includeExcludeIds) override;
    void RecordAttribute(const wxString& keyCanonical, const wxString& column,
                         const QvaCore::Int64Set& entityIds) override;
    const ZRRpc::CSystemIntegrityKeyMatch& GetKeyMatcher() const override { return s_KeyMatch; }
    wxString GetTraceMask() const override { return "SysI-Dir"; }
    void ClearEntityAttributeData() override;

    // Whether matching needs each file open (a feature "executable").
    virtual bool FeaturesRequireFileOpen(const ZRRpc::FeatureList& features) const;
    virtual bool WantDirectories() const { return true; }
    virtual bool WantFiles() const { return false; }
    // Whether `key` is included by the set; `fd` is the open file for the
    // "executable" feature, -1 without one.
    virtual bool KeyMatches(const wxString& searchBase, const wxString& key, int fd,
                            const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns) const;

    bool MatchSet(const ZRRpc::CSqlDirectoryEntitySet& set, const ZRRpc::FeatureList& features,
                  const ZRRpc::PatternList& patterns, const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                  const QvaCore::Int64Set& includeExcludeIds);
    // One directory of the walk, then (depth > 1) its subdirectories.
    bool MatchDir(const ZRRpc::CSqlDirectoryEntitySet& set, const ZRRpc::CSqlIntegrityRule& rule,
                  const ZRRpc::FeatureList& features, bool openFiles, const ZRRpc::PatternList& patterns,
                  const QvaCore::Int64Set& includeExcludeIds, const wxString& searchBase, const wxString& directory,
                  int depth);
    // The link target of the path last read with lstat into m_Status;
    // false when it is no link or cannot be read ("readlink(%s)").
    bool GetSymlinkPath(const wxString& path);
    // The target of the link `path` ("readlink(%s)" logged when it cannot
    // be read).
    static bool ReadLinkTarget(const wxString& path, wxString& target);
    // What the sets of a key ask to be read.
    struct SColumnNeeds
    {
        bool status = false, ownership = false, link = false, growth = false;
    };
    // The first `count` monitor columns (FileColumns ids) that the sets of
    // the key's rows switch on, each with the rows' entity ids, in the
    // order of their names (the columns' id sets are the scanner's own,
    // kept until the next key).
    void CollectColumns(EntityInfoList& entities, int count, bool stopOnRequest, ColumnList& columns,
                        SColumnNeeds& needs);
    // Adds to `needs` what reading the first `count` monitor columns that
    // `set` switches on needs.
    static void AddColumnNeeds(const ZRRpc::CSqlEntitySet& set, int count, SColumnNeeds& needs);
    // The first `count` monitor columns a set switches on, and what reading
    // them needs.
    struct SSetColumns
    {
        std::vector<int> ids; // FileColumns ids
        SColumnNeeds needs;
    };
    static void ReadSetColumns(const ZRRpc::CSqlEntitySet& set, int count, SSetColumns& out);
    // What the cache holds of a path: status and times, ownership, link
    // target. Read without the scanner's state, so that the file scanner's
    // hashing thread can read them ahead.
    struct SPathFacts
    {
        bool haveStatus = false;
        struct stat status = {};
        int64_t accessed = 0, modified = 0, created = 0;
        wxString texts[6];
        wxString symlinkPath;
    };
    // `texts` keeps the ownership texts of the owners, groups and ACLs seen
    // before (a cache of the calling thread), or is null.
    static void ReadPathFacts(const wxString& key, bool status, bool ownership, bool link, SPathFacts& out,
                              CSecurityTextCache* texts = nullptr);
    // Fills the cache for the columns asked: status and times, ownership,
    // link target.
    void ReadPathFacts(const wxString& key, bool status, bool ownership, bool link);
    // Puts facts read by the static ReadPathFacts into the cache.
    void KeepPathFacts(SPathFacts& facts);

    struct stat m_Status;
    bool m_bHaveStatus = false;
    wxString m_SymlinkPath;

private:
    // MatchSet's walk of one set; MatchSet commits what it left open.
    bool WalkSet(const ZRRpc::CSqlDirectoryEntitySet& set, const ZRRpc::FeatureList& features,
                 const ZRRpc::PatternList& patterns, const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                 const QvaCore::Int64Set& includeExcludeIds);

    std::vector<std::pair<dev_t, ino_t>> m_WalkPath; // device and inode of the walk's open directories
    // The columns of step 300000's sets by entitySetId (they do not change
    // during the step).
    std::map<int64_t, SSetColumns> m_ColumnsOfSets;
    // The entity ids of each column of the key being gathered.
    QvaCore::Int64Set m_KeyColumnIds[FileColumns::COUNT];
    uint32_t m_WalkTransactionStart = 0;
};

class CFileIntegrityScanThread : public CDirectoryIntegrityScanThread
{
public:
    explicit CFileIntegrityScanThread(ZRRpc::CSqlSubscan* subscan);
    ~CFileIntegrityScanThread() override;
    wxString GetThreadName() const override { return "CFileIntegrityScanThread"; }

    static CIntegrityScanThread* Make(ZRRpc::CSqlSubscan* subscan);
    static const ZRRpc::CFileIntegrityKeyMatch s_KeyMatch;

protected:
    void OnExit() override;
    bool OnThreadStartup() override;
    void ReleaseScannerStatements() override;
    void OnKeysReadAhead(KeysAheadList::const_iterator first, KeysAheadList::const_iterator last) override;
    ZRRpc::CSqlEntitySet* CreateEntitySetObject() const override;
    QvaCore::XMLObjectList* CreateEntitySetCollection() const override;
    void GatherAttributes(const wxString& keyCanonical, EntityInfoList& entities) override;
    void OnEntityUnchanged(ZRRpc::CSqlEntity& current, ZRRpc::CSqlEntity& previous) override;
    bool OnReadContentBegin(const wxString& path, void*& handle) override;
    bool OnReadContent(const wxString& path, void* handle, int64_t offset, void*& data, size_t& length) override;
    void OnReadContentEnd(const wxString& path, void* handle) override;
    void RecordAttribute(const wxString& keyCanonical, const wxString& column,
                         const QvaCore::Int64Set& entityIds) override;
    const ZRRpc::CSystemIntegrityKeyMatch& GetKeyMatcher() const override { return s_KeyMatch; }
    wxString GetTraceMask() const override { return "SysI-File"; }
    void ClearEntityAttributeData() override;

    bool FeaturesRequireFileOpen(const ZRRpc::FeatureList& features) const override;
    bool WantDirectories() const override { return false; }
    bool WantFiles() const override { return true; }
    bool KeyMatches(const wxString& searchBase, const wxString& key, int fd, const ZRRpc::FeatureList& features,
                    const ZRRpc::PatternList& patterns) const override;

private:
    class CHashAhead;
    struct SDigestChoice
    {
        bool md5 = false, sha1 = false, sha256 = false;
        bool Any() const { return md5 || sha1 || sha256; }
        // The digests of both.
        SDigestChoice With(const SDigestChoice& other) const
        {
            return SDigestChoice{md5 || other.md5, sha1 || other.sha1, sha256 || other.sha256};
        }
    };

    // The size recorded by the newest earlier version of the key, or -1.
    int64_t ReadPreviousSize(const wxString& key);
    void UpdateGrowth(int64_t entityId, const char* name, int64_t size);
    // The cache's path facts and digests of `key`: those the worker
    // threads read ahead when they have them, else read and hashed here.
    void ReadFactsAndContent(const wxString& key, const SColumnNeeds& needs, const SDigestChoice& follow,
                             const SDigestChoice& plain);
    // The digests GatherAttributes makes of a path whose status is `facts`:
    // a link only those of the sets that follow links, anything else those
    // of every set.
    static SDigestChoice DigestsToMake(const SPathFacts& facts, const SDigestChoice& follow,
                                       const SDigestChoice& plain);
    // What the sets of a step need read, by entitySetId, for the workers.
    struct SSetNeeds
    {
        SColumnNeeds needs;
        bool followLinks = false;
        SDigestChoice digests;
    };
    const SSetNeeds& NeedsOfSet(const ZRRpc::CSqlEntitySet& set);
    static void ReadSetNeeds(const ZRRpc::CSqlEntitySet& set, SSetNeeds& out);
    std::mutex m_NeedsLock;
    std::map<int64_t, SSetNeeds> m_NeedsOfSets; // [m_NeedsLock]

    int64_t m_PreviousSize = -1;
    std::unique_ptr<wxSQLite3Statement> m_pPreviousSize, m_pGrowthUpdate;
    std::unique_ptr<CHashAhead> m_pHashAhead;
    wxString m_LastKeyAhead; // the last key given to the hashing thread
};

} // namespace ZRAgent
