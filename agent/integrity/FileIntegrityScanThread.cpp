#include "FileIntegrityScanThread.h"

#include "AgentApp.h"

#include "FileColumns.h"
#include "FileContentReader.h"
#include "IntegrityFileFacts.h"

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
#include <thread>

namespace ZRAgent {

namespace {

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

// Look-ahead rows per query, and the number of keys left to the hashing
// thread below which it is given more.
const int kLookAheadRows = 256;
const size_t kHashAheadLow = 32;

} // namespace

// Digests of the keys step 300000 gathers next, made on a second thread
// while the scanner writes the keys before them, so that hashing does not
// wait on the database. The thread reads through the scanner's content
// hooks, which keep no state of their own. Keys come in the scanner's
// order; a key taken before its digests were begun, or asked for with other
// digests, is hashed by the scanner itself.
class CFileIntegrityScanThread::CHashAhead
{
public:
    struct SJob
    {
        wxString key;
        SDigestChoice follow, plain;
    };

    explicit CHashAhead(CFileIntegrityScanThread& scanner) : m_Scanner(scanner), m_Thread([this] { Run(); }) {}
    ~CHashAhead()
    {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_bStop = true;
        }
        m_Wake.notify_all();
        m_Thread.join();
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

    // Keys queued, being hashed or hashed and not taken yet.
    size_t Left()
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Queue.size() + m_Done.size() + (m_bRunning ? 1 : 0);
    }

    // The digests made for `key` when they are `wanted` (waiting while they
    // are being made); false when the scanner must hash it. Keys up to
    // `key` still queued are given up: the scanner is past them.
    bool Take(const wxString& key, const SDigestChoice& wanted, SContentDigests& out, bool& ok)
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        while (!m_Queue.empty() && m_Queue.front().key.compare(key) <= 0)
            m_Queue.pop_front();
        m_Done.erase(m_Done.begin(), m_Done.lower_bound(key));
        m_Wake.wait(hold, [&] { return !(m_bRunning && m_RunningKey == key); });
        const auto done = m_Done.find(key);
        if (done == m_Done.end())
            return false;
        const SResult result = std::move(done->second);
        m_Done.erase(done);
        const SDigestChoice& made = result.made;
        if (made.md5 != wanted.md5 || made.sha1 != wanted.sha1 || made.sha256 != wanted.sha256)
            return false;
        out = result.digests;
        ok = result.ok;
        return true;
    }

private:
    struct SResult
    {
        SDigestChoice made;
        SContentDigests digests;
        bool ok = false;
    };

    void Run()
    {
        std::unique_lock<std::mutex> hold(m_Lock);
        for (;;) {
            m_Wake.wait(hold, [&] { return m_bStop || !m_Queue.empty(); });
            if (m_bStop)
                return;
            SJob job = std::move(m_Queue.front());
            m_Queue.pop_front();
            m_bRunning = true;
            m_RunningKey = job.key;
            hold.unlock();
            SResult result;
            result.made = Choose(job);
            if (result.made.Any())
                result.ok = m_Scanner.DigestContent(job.key, result.made.md5, result.made.sha1, result.made.sha256,
                                                    result.digests, &m_bAbort);
            hold.lock();
            m_bRunning = false;
            m_Done[job.key] = std::move(result);
            m_Wake.notify_all();
        }
    }

    // What GatherAttributes hashes for the key: a link only for the sets
    // that follow links, anything else for every set.
    static SDigestChoice Choose(const SJob& job)
    {
        struct stat st;
        if (::lstat(IntegrityFileFacts::PathBytes(job.key).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return job.follow;
        return job.follow.With(job.plain);
    }

    CFileIntegrityScanThread& m_Scanner;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    std::deque<SJob> m_Queue;
    std::map<wxString, SResult> m_Done;
    bool m_bRunning = false;
    wxString m_RunningKey;
    bool m_bStop = false;
    std::atomic<bool> m_bAbort{false};
    std::thread m_Thread; // last: started once the rest is in place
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
        // The keys of step 300000 after ?2, in its order, with what their
        // sets hash.
        m_pLookAhead.reset(new wxSQLite3Statement(db->PrepareStatement(wxString::Format(
            "SELECT [keyCanonical],[followLinks],[%s],[%s],[%s] FROM [Entitys] NATURAL JOIN [FileSets] WHERE "
            "[entityId]>?1 AND [keyCanonical]>?2 AND [entityType]=?3 ORDER BY [keyCanonical] LIMIT ?4;",
            FileColumns::Name(FileColumns::SHA1), FileColumns::Name(FileColumns::SHA256),
            FileColumns::Name(FileColumns::MD5)))));
    }
    return CDirectoryIntegrityScanThread::OnThreadStartup();
}

void CFileIntegrityScanThread::ReleaseScannerStatements()
{
    m_pHashAhead.reset();
    m_LastKeyAhead.clear();
    m_pPreviousSize.reset();
    m_pGrowthUpdate.reset();
    m_pLookAhead.reset();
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
    QvaCore::MapStringToInt64Set columns;
    SColumnNeeds needs;
    CollectColumns(entities, FileColumns::COUNT, false, columns, needs);
    SDigestChoice follow, plain;
    for (SEntityInfo& info : entities) {
        const ZRRpc::CSqlEntitySet& set = *info.set;
        SDigestChoice& digests = set.GetAttributeInt("followLinks") != 0 ? follow : plain;
        digests.md5 = digests.md5 || set.GetAttributeInt(FileColumns::Name(FileColumns::MD5)) != 0;
        digests.sha1 = digests.sha1 || set.GetAttributeInt(FileColumns::Name(FileColumns::SHA1)) != 0;
        digests.sha256 = digests.sha256 || set.GetAttributeInt(FileColumns::Name(FileColumns::SHA256)) != 0;
    }
    ClearEntityAttributeData();
    ReadPathFacts(key, needs.status || follow.Any() || plain.Any(), needs.ownership, needs.link);

    if (follow.Any() || plain.Any())
        HashAheadOf(key);
    if (m_bHaveStatus && S_ISLNK(m_Status.st_mode)) {
        if (follow.Any())
            HashContentOf(key, follow);
    } else if (follow.Any() || plain.Any()) {
        HashContentOf(key, follow.With(plain));
    }
    if (GetScanKind() != 0 && needs.growth)
        m_PreviousSize = ReadPreviousSize(key);
    GatherAttributesOfEntity(key, columns);
}

void CFileIntegrityScanThread::HashAheadOf(const wxString& key)
{
    if (!m_pLookAhead || Subscan().GetScanStep() != ZRRpc::CSqlSubscan::STEP_GATHER_ATTRIBUTES)
        return;
    if (!m_pHashAhead)
        m_pHashAhead.reset(new CHashAhead(*this));
    if (m_pHashAhead->Left() >= kHashAheadLow)
        return;
    wxSQLite3Statement& st = *m_pLookAhead;
    st.Bind(1, static_cast<wxLongLong>(m_StartingHighestEntityId));
    st.Bind(2, m_LastKeyAhead.compare(key) > 0 ? m_LastKeyAhead : key);
    st.Bind(3, GetEntityType());
    st.Bind(4, kLookAheadRows);
    std::vector<CHashAhead::SJob> jobs;
    int rows = 0;
    {
        wxSQLite3ResultSet r = st.ExecuteQuery();
        while (r.NextRow()) {
            ++rows;
            const wxString rowKey = r.GetAsString(0);
            if (jobs.empty() || jobs.back().key != rowKey) {
                jobs.emplace_back();
                jobs.back().key = rowKey;
            }
            SDigestChoice& choice = r.GetInt(1) != 0 ? jobs.back().follow : jobs.back().plain;
            choice.sha1 = choice.sha1 || r.GetInt(2) != 0;
            choice.sha256 = choice.sha256 || r.GetInt(3) != 0;
            choice.md5 = choice.md5 || r.GetInt(4) != 0;
        }
    }
    st.Reset();
    st.ClearBindings();
    // The rows of the last key may go on past the limit.
    if (rows == kLookAheadRows && jobs.size() > 1)
        jobs.pop_back();
    if (!jobs.empty())
        m_LastKeyAhead = jobs.back().key;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [](const CHashAhead::SJob& j) { return !j.follow.Any() && !j.plain.Any(); }),
               jobs.end());
    m_pHashAhead->Add(jobs);
}

void CFileIntegrityScanThread::HashContentOf(const wxString& key, const SDigestChoice& digests)
{
    SContentDigests made;
    bool ok = false;
    if (!m_pHashAhead || !m_pHashAhead->Take(key, digests, made, ok)) {
        HashContent(key, digests.md5, digests.sha1, digests.sha256);
        return;
    }
    KeepDigests(made, ok, digests.md5, digests.sha1, digests.sha256);
}

int64_t CFileIntegrityScanThread::ReadPreviousSize(const wxString& key)
{
    if (!m_pPreviousSize)
        return -1;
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
    const wxString sizeText = wxString::Format("%lld", static_cast<long long>(size));
    auto digest = [&](const wxMemoryBuffer& d) {
        if (d.GetDataLen() != 0)
            WriteAttribute(column, DigestText(d), wxString(), ids, wxString());
    };
    switch (FileColumns::Find(column)) {
    case FileColumns::SIZE: WriteAttribute(column, sizeText, wxString(), ids, wxString()); break;
    case FileColumns::MD5: digest(m_Md5); break;
    case FileColumns::SHA1: digest(m_Sha1); break;
    case FileColumns::SHA256: digest(m_Sha256); break;
    case FileColumns::GROWING:
        WriteAttribute(column, BoolText(m_PreviousSize < 0 || size >= m_PreviousSize), wxString(), ids, sizeText);
        break;
    case FileColumns::SHRINKING:
        WriteAttribute(column, BoolText(m_PreviousSize < 0 || size <= m_PreviousSize), wxString(), ids, sizeText);
        break;
    case FileColumns::BLOCKS_ALLOCATED:
        if (m_Status.st_blocks != 0)
            WriteAttribute(column, wxString::Format("%lld", static_cast<long long>(m_Status.st_blocks)), wxString(),
                           ids, wxString());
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
