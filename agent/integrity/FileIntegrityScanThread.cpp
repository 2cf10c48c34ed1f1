#include "FileIntegrityScanThread.h"

#include "AgentApp.h"

#include "FileColumns.h"
#include "FileContentReader.h"
#include "IntegrityFileFacts.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/log.h>

#include <algorithm>

namespace ZRAgent {

namespace {

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

// The digests one set of a key asks for.
struct DigestChoice
{
    bool md5 = false, sha1 = false, sha256 = false;
    bool Any() const { return md5 || sha1 || sha256; }
};

} // namespace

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
    m_pPreviousSize.reset();
    m_pGrowthUpdate.reset();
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
    DigestChoice follow, plain;
    for (SEntityInfo& info : entities) {
        const ZRRpc::CSqlEntitySet& set = *info.set;
        DigestChoice& digests = set.GetAttributeInt("followLinks") != 0 ? follow : plain;
        digests.md5 = digests.md5 || set.GetAttributeInt(FileColumns::Name(FileColumns::MD5)) != 0;
        digests.sha1 = digests.sha1 || set.GetAttributeInt(FileColumns::Name(FileColumns::SHA1)) != 0;
        digests.sha256 = digests.sha256 || set.GetAttributeInt(FileColumns::Name(FileColumns::SHA256)) != 0;
    }
    ClearEntityAttributeData();
    ReadPathFacts(key, needs.status || follow.Any() || plain.Any(), needs.ownership, needs.link);

    if (m_bHaveStatus && S_ISLNK(m_Status.st_mode)) {
        if (follow.Any())
            HashContent(key, follow.md5, follow.sha1, follow.sha256);
    } else if (follow.Any() || plain.Any()) {
        HashContent(key, follow.md5 || plain.md5, follow.sha1 || plain.sha1, follow.sha256 || plain.sha256);
    }
    if (GetScanKind() != 0 && needs.growth)
        m_PreviousSize = ReadPreviousSize(key);
    GatherAttributesOfEntity(key, columns);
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
