#include "FileIntegrityScanThread.h"

#include "AgentApp.h"

#include "FileColumns.h"
#include "FileContentReader.h"
#include "IntegrityFileFacts.h"
#include "SecurityTextCache.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ZRAgent {

namespace {

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

// The workers that read ahead.
const int kAheadWorkers = 3;

} // namespace

// The path facts and digests of the keys step 300000 gathers next, read on
// worker threads while the scanner writes the keys before them, so that
// neither the host's file calls nor hashing wait on the database. The
// workers read through the scanner's content hooks, which keep no state of
// their own. Keys come in the scanner's order; a key taken before its work
// was begun is read by the scanner itself.
class CFileIntegrityScanThread::CHashAhead
{
public:
    struct SJob
    {
        wxString key;
        SColumnNeeds needs;
        SDigestChoice follow, plain;
    };
    struct SResult
    {
        SColumnNeeds asked; // status: read for the columns or the digests
        SPathFacts facts;
        SDigestChoice made;
        SContentDigests digests;
        bool ok = false;
    };

    CHashAhead(CFileIntegrityScanThread& scanner, int workers) : m_Scanner(scanner)
    {
        for (int i = 0; i < workers; ++i)
            m_Threads.emplace_back([this] { Run(); });
    }
    ~CHashAhead()
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_bStop = true;
        }
        m_bAbort = true; // a file being hashed is given up, not read to its end
        m_Wake.notify_all();
        for (std::thread& t : m_Threads)
            t.join();
    }

    void Add(std::vector<SJob>& jobs)
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            for (SJob& job : jobs)
                m_Queue.push_back(std::move(job));
        }
        m_Wake.notify_all();
    }

    // Keys queued, being read or read and not taken yet.
    size_t Left()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Queue.size() + m_Done.size() + m_Running.size();
    }

    // What was read for `key` (waiting while it is being read); false when
    // the scanner must read it. Keys up to `key` still queued are given up:
    // the scanner is past them.
    bool Take(const wxString& key, SResult& out)
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        while (!m_Queue.empty() && m_Queue.front().key.compare(key) <= 0)
            m_Queue.pop_front();
        m_Done.erase(m_Done.begin(), m_Done.lower_bound(key));
        m_Wake.wait(hold, [&] { return m_Running.count(key) == 0; });
        const auto done = m_Done.find(key);
        if (done == m_Done.end())
            return false;
        out = std::move(done->second);
        m_Done.erase(done);
        return true;
    }

private:
    void Run()
    {
        // Messages of the host's file calls take wx's path for threads other
        // than the main one (held and passed on by the main thread): the
        // main log target need not be safe for calls from several threads.
        //
        // The owner, group and permission texts are shared by most files:
        // each worker makes those of an owner, group and ACL once a step.
        CSecurityTextCache texts;
        std::unique_lock<std::mutex> hold(m_Lock);
        for (;;) {
            m_Wake.wait(hold, [&] { return m_bStop || !m_Queue.empty(); });
            if (m_bStop)
                break;
            SJob job = std::move(m_Queue.front());
            m_Queue.pop_front();
            m_Running.insert(job.key);
            hold.unlock();
            SResult result;
            const bool digests = job.follow.Any() || job.plain.Any();
            result.asked = job.needs;
            result.asked.status = job.needs.status || digests;
            ReadPathFacts(job.key, result.asked.status, job.needs.ownership, job.needs.link, result.facts, &texts);
            result.made = DigestsToMake(result.facts, job.follow, job.plain);
            if (result.made.Any())
                result.ok = m_Scanner.DigestContent(job.key, result.made.md5, result.made.sha1, result.made.sha256,
                                                    result.digests, &m_bAbort);
            hold.lock();
            m_Running.erase(job.key);
            m_Done[job.key] = std::move(result);
            m_Wake.notify_all();
        }
        hold.unlock();
    }

    CFileIntegrityScanThread& m_Scanner;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<SJob> m_Queue;
    std::map<wxString, SResult> m_Done;
    std::set<wxString> m_Running;
    bool m_bStop = false;
    std::atomic<bool> m_bAbort{false};
    std::vector<std::thread> m_Threads; // last: started once the rest is in place
};

const ZRRpc::CFileIntegrityKeyMatch CFileIntegrityScanThread::s_KeyMatch(&CAgentApp::FileIsExecutable,
                                                                         wxPATH_NATIVE);

CFileIntegrityScanThread::CFileIntegrityScanThread(ZRRpc::CSqlSubscan* subscan) : CDirectoryIntegrityScanThread(subscan)
{
}

CFileIntegrityScanThread::~CFileIntegrityScanThread()
{
    ReleaseScannerStatements();
}

CIntegrityScanThread* CFileIntegrityScanThread::Make(ZRRpc::CSqlSubscan* subscan)
{
    return new CFileIntegrityScanThread(subscan);
}

ZRRpc::CSqlEntitySet* CFileIntegrityScanThread::CreateEntitySetObject() const
{
    return new ZRRpc::CSqlFileEntitySet;
}

QvaCore::XMLObjectList* CFileIntegrityScanThread::CreateEntitySetCollection() const
{
    return new ZRRpc::CSqlFileEntitySets;
}

bool CFileIntegrityScanThread::FeaturesRequireFileOpen(const ZRRpc::FeatureList& features) const
{
    return std::any_of(features.begin(), features.end(),
                       [](const auto& f) { return f->GetAttribute("name").CmpNoCase("executable") == 0; });
}

bool CFileIntegrityScanThread::KeyMatches(const wxString& searchBase, const wxString& key, int fd,
                                          const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns) const
{
    return s_KeyMatch.EntityMatches(key, s_KeyMatch.GetRelativeName(searchBase, key), fd, features, patterns);
}

// --- statements ----------------------------------------------------------------------

bool CFileIntegrityScanThread::OnThreadStartup()
{
    if (CSqliteDatabase* db = Db()) {
        m_pPreviousSize.reset(new wxSQLite3Statement(db->PrepareStatement(wxString::Format(
            "SELECT [%s],[%s] FROM [%s] WHERE [%s]<?1 AND [%s]=?2 AND [%s]=?3 AND [%s] IN ('%s','%s','%s') AND "
            "([%s]=0 OR [%s] ISNULL) LIMIT 1;",
            "value", "internalValue", "EntityAttributes", "entityId", "entityType", "keyCanonical", "name", "size",
            "growing", "shrinking", "supercededBy", "supercededBy"))));
        m_pGrowthUpdate.reset(new wxSQLite3Statement(db->PrepareStatement(
            wxString::Format("UPDATE [%s] SET [%s]=?1 WHERE [%s]=?2 AND [%s]=?3;", "Attributes", "internalValue",
                             "entityId", "name"))));
    }
    return CDirectoryIntegrityScanThread::OnThreadStartup();
}

void CFileIntegrityScanThread::ReleaseScannerStatements()
{
    m_pHashAhead.reset();
    m_LastKeyAhead.clear();
    m_pPreviousSize.reset();
    m_pGrowthUpdate.reset();
    m_NeedsOfSets.clear();
}

void CFileIntegrityScanThread::OnExit()
{
    QvaCore::LogTrace(GetTraceMask(), "CFileIntegrityScanThread::OnExit()");
    QvaCore::LogTrace(GetTraceMask(), "CFileIntegrityScanThread::OnExit %s", GetCPUTimeStr());
    ReleaseScannerStatements();
    CDirectoryIntegrityScanThread::OnExit();
}

// --- attributes ----------------------------------------------------------------------

void CFileIntegrityScanThread::ClearEntityAttributeData()
{
    m_PreviousSize = -1;
    CDirectoryIntegrityScanThread::ClearEntityAttributeData();
}

void CFileIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& entities)
{
    if (m_bTrace)
        QvaCore::LogTrace(GetTraceMask(), "Gathering attributes for %s '%s' which appears in %llu entity sets",
                          GetEntityType(), key, static_cast<unsigned long long>(entities.size()));
    ColumnList columns;
    SColumnNeeds needs;
    CollectColumns(entities, FileColumns::COUNT, false, columns, needs);
    SDigestChoice follow, plain;
    const bool sameSets = Subscan().GetScanStep() == ZRRpc::CSqlSubscan::STEP_GATHER_ATTRIBUTES;
    for (SEntityInfo& info : entities) {
        SSetNeeds read;
        if (!sameSets)
            ReadSetNeeds(*info.set, read);
        const SSetNeeds& set = sameSets ? NeedsOfSet(*info.set) : read;
        SDigestChoice& digests = set.followLinks ? follow : plain;
        digests = digests.With(set.digests);
    }
    ClearEntityAttributeData();
    ReadFactsAndContent(key, needs, follow, plain);
    if (GetScanKind() != 0 && needs.growth)
        m_PreviousSize = ReadPreviousSize(key);
    GatherAttributesOfEntity(key, columns);
}

CFileIntegrityScanThread::SDigestChoice CFileIntegrityScanThread::DigestsToMake(const SPathFacts& facts,
                                                                                const SDigestChoice& follow,
                                                                                const SDigestChoice& plain)
{
    if (facts.haveStatus && S_ISLNK(facts.status.st_mode))
        return follow;
    return follow.With(plain);
}

void CFileIntegrityScanThread::ReadFactsAndContent(const wxString& key, const SColumnNeeds& needs,
                                                   const SDigestChoice& follow, const SDigestChoice& plain)
{
    const bool status = needs.status || follow.Any() || plain.Any();
    CHashAhead::SResult ahead;
    if (m_pHashAhead && m_pHashAhead->Take(key, ahead)) {
        // The workers read what the key's sets asked when it was looked
        // ahead; were they asked otherwise since, the scanner reads again.
        const SDigestChoice made = DigestsToMake(ahead.facts, follow, plain);
        const SDigestChoice& had = ahead.made;
        const SColumnNeeds& asked = ahead.asked;
        if (made.md5 == had.md5 && made.sha1 == had.sha1 && made.sha256 == had.sha256 && asked.status == status &&
            asked.ownership == needs.ownership && asked.link == needs.link) {
            KeepPathFacts(ahead.facts);
            if (made.Any())
                KeepDigests(ahead.digests, ahead.ok, made.md5, made.sha1, made.sha256);
            return;
        }
    }
    SPathFacts facts;
    ReadPathFacts(key, status, needs.ownership, needs.link, facts);
    const SDigestChoice made = DigestsToMake(facts, follow, plain);
    KeepPathFacts(facts);
    if (made.Any())
        HashContent(key, made.md5, made.sha1, made.sha256);
}

const CFileIntegrityScanThread::SSetNeeds& CFileIntegrityScanThread::NeedsOfSet(const ZRRpc::CSqlEntitySet& set)
{
    // Asked by the scanner and by the thread reading the next keys; an
    // entry, once made, stays where it is.
    std::lock_guard<std::mutex> hold(m_NeedsLock);
    const auto known = m_NeedsOfSets.find(set.GetEntitySetId());
    if (known != m_NeedsOfSets.end())
        return known->second;
    SSetNeeds& needs = m_NeedsOfSets[set.GetEntitySetId()];
    ReadSetNeeds(set, needs);
    return needs;
}

void CFileIntegrityScanThread::ReadSetNeeds(const ZRRpc::CSqlEntitySet& set, SSetNeeds& needs)
{
    AddColumnNeeds(set, FileColumns::COUNT, needs.needs);
    needs.followLinks = set.GetAttributeInt("followLinks") != 0;
    needs.digests.md5 = set.GetAttributeInt(FileColumns::Name(FileColumns::MD5)) != 0;
    needs.digests.sha1 = set.GetAttributeInt(FileColumns::Name(FileColumns::SHA1)) != 0;
    needs.digests.sha256 = set.GetAttributeInt(FileColumns::Name(FileColumns::SHA256)) != 0;
}

void CFileIntegrityScanThread::OnKeysReadAhead(KeysAheadList::const_iterator first,
                                               KeysAheadList::const_iterator last)
{
    // Made at the step's first read, which runs on the scanner's thread.
    if (!m_pHashAhead)
        m_pHashAhead.reset(new CHashAhead(*this, kAheadWorkers));
    std::vector<CHashAhead::SJob> jobs;
    for (; first != last; ++first) {
        // Keys read again after a rollback were given to the workers once.
        if (first->first.compare(m_LastKeyAhead) <= 0)
            continue;
        jobs.emplace_back();
        CHashAhead::SJob& job = jobs.back();
        job.key = first->first;
        for (const SEntityInfo& info : first->second) {
            const SSetNeeds& set = NeedsOfSet(*info.set);
            job.needs.status = job.needs.status || set.needs.status;
            job.needs.ownership = job.needs.ownership || set.needs.ownership;
            job.needs.link = job.needs.link || set.needs.link;
            SDigestChoice& digests = set.followLinks ? job.follow : job.plain;
            digests = digests.With(set.digests);
        }
    }
    if (!jobs.empty())
        m_LastKeyAhead = jobs.back().key;
    m_pHashAhead->Add(jobs);
}

int64_t CFileIntegrityScanThread::ReadPreviousSize(const wxString& key)
{
    if (!m_pPreviousSize)
        return -1;
    CConnectionTurn::SScannerTurn connection(Connection());
    wxSQLite3Statement& st = *m_pPreviousSize;
    st.Bind(1, static_cast<wxLongLong>(m_StartingHighestEntityId));
    st.Bind(2, GetEntityType());
    st.Bind(3, key);
    int64_t size = -1;
    {
        wxSQLite3ResultSet row = st.ExecuteQuery();
        if (row.NextRow()) {
            const int column = row.IsNull(1) ? 0 : 1;
            long long value = 0;
            if (!row.IsNull(column) && row.GetAsString(column).ToLongLong(&value))
                size = value;
        }
    }
    st.Reset();
    st.ClearBindings();
    return size;
}

void CFileIntegrityScanThread::RecordAttribute(const wxString& key, const wxString& column,
                                               const QvaCore::Int64Set& ids)
{
    const int64_t size = static_cast<int64_t>(m_Status.st_size);
    auto digest = [&](const wxMemoryBuffer& d) {
        if (d.GetDataLen() != 0)
            WriteUtf8Attribute(column, DigestUtf8(d), wxString(), ids, wxString());
    };
    switch (FileColumns::Find(column)) {
    case FileColumns::SIZE: WriteUtf8Attribute(column, QvaCore::DecimalBytes(size), wxString(), ids, wxString()); break;
    case FileColumns::MD5: digest(m_Md5); break;
    case FileColumns::SHA1: digest(m_Sha1); break;
    case FileColumns::SHA256: digest(m_Sha256); break;
    case FileColumns::GROWING:
        WriteAttribute(column, BoolText(m_PreviousSize < 0 || size >= m_PreviousSize), wxString(), ids,
                       QvaCore::DecimalString(size));
        break;
    case FileColumns::SHRINKING:
        WriteAttribute(column, BoolText(m_PreviousSize < 0 || size <= m_PreviousSize), wxString(), ids,
                       QvaCore::DecimalString(size));
        break;
    case FileColumns::BLOCKS_ALLOCATED:
        if (m_Status.st_blocks != 0)
            WriteUtf8Attribute(column, QvaCore::DecimalBytes(static_cast<int64_t>(m_Status.st_blocks)), wxString(), ids,
                               wxString());
        break;
    default: CDirectoryIntegrityScanThread::RecordAttribute(key, column, ids); break;
    }
}

void CFileIntegrityScanThread::OnEntityUnchanged(ZRRpc::CSqlEntity&, ZRRpc::CSqlEntity& previous)
{
    const int64_t size = static_cast<int64_t>(m_Status.st_size);
    if (m_PreviousSize < 0 || m_PreviousSize == size)
        return;
    UpdateGrowth(previous.GetEntityId(), "growing", size);
    UpdateGrowth(previous.GetEntityId(), "shrinking", size);
}

void CFileIntegrityScanThread::UpdateGrowth(int64_t entityId, const char* name, int64_t size)
{
    if (!m_pGrowthUpdate)
        return;
    wxSQLite3Statement& st = *m_pGrowthUpdate;
    st.Bind(1, wxString::Format("%lld", static_cast<long long>(size)));
    st.Bind(2, static_cast<wxLongLong>(entityId));
    st.Bind(3, name);
    st.ExecuteUpdate();
    st.Reset();
    st.ClearBindings();
}

// --- the content reader ----------------------------------------------------------------

bool CFileIntegrityScanThread::OnReadContentBegin(const wxString& path, void*& handle)
{
    CFileContextInfo* context = nullptr;
    const bool ok = CFileContextInfo::Open(path, context);
    handle = context;
    return ok;
}

bool CFileIntegrityScanThread::OnReadContent(const wxString& path, void* handle, int64_t offset, void*& data,
                                             size_t& length)
{
    return CFileContextInfo::Read(path, static_cast<CFileContextInfo*>(handle), offset, data, length);
}

void CFileIntegrityScanThread::OnReadContentEnd(const wxString&, void* handle)
{
    CFileContextInfo::Close(static_cast<CFileContextInfo*>(handle));
}

} // namespace ZRAgent
