#include "FileIntegrityScanThread.h"

#include "AgentApp.h"

#include "FileColumns.h"
#include "FileContentReader.h"
#include "IntegrityFileFacts.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"
#include "qvacore/Time.h"
#include "qvacore/Trace.h"

#include <wx/log.h>
#include <wx/regex.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace ZRAgent {

namespace {

const size_t kLinkMax = 1024;

// `directory` + "/" + `name`, without doubling the root's separator (made
// in one allocation: the walk joins every entry it lists).
wxString JoinPath(const wxString& directory, const wxString& name)
{
    const bool root = directory.length() == 1 && directory[0] == wxUniChar('/');
    wxString path;
    path.reserve(directory.length() + 1 + name.length());
    path += directory;
    if (!root)
        path += wxUniChar('/');
    path += name;
    return path;
}

// The search base as a directory path without trailing "/" ("/" for the
// root).
wxString BasePath(const wxString& searchBase)
{
    wxString base = searchBase;
    while (base.length() > 1 && base.EndsWith("/"))
        base.RemoveLast();
    return base;
}

} // namespace

const ZRRpc::CDirectoryIntegrityKeyMatch CDirectoryIntegrityScanThread::s_KeyMatch(wxPATH_NATIVE);

CDirectoryIntegrityScanThread::CDirectoryIntegrityScanThread(ZRRpc::CSqlSubscan* subscan)
    : CIntegrityScanThread(subscan)
{
    memset(&m_Status, 0, sizeof m_Status);
}

CIntegrityScanThread* CDirectoryIntegrityScanThread::Make(ZRRpc::CSqlSubscan* subscan)
{
    return new CDirectoryIntegrityScanThread(subscan);
}

ZRRpc::CSqlEntitySet* CDirectoryIntegrityScanThread::CreateEntitySetObject() const
{
    return new ZRRpc::CSqlDirectoryEntitySet;
}

QvaCore::XMLObjectList* CDirectoryIntegrityScanThread::CreateEntitySetCollection() const
{
    return new ZRRpc::CSqlDirectoryEntitySets;
}

bool CDirectoryIntegrityScanThread::FeaturesRequireFileOpen(const ZRRpc::FeatureList&) const
{
    return false;
}

bool CDirectoryIntegrityScanThread::KeyMatches(const wxString& searchBase, const wxString& key, int,
                                               const ZRRpc::FeatureList& features,
                                               const ZRRpc::PatternList& patterns) const
{
    return GetKeyMatcher().EntityMatches(key, GetKeyMatcher().GetRelativeName(searchBase, key), features, patterns);
}

// --- step 200000: the walk ---------------------------------------------------------

bool CDirectoryIntegrityScanThread::MatchSet(QvaCore::XMLObjectList&, ZRRpc::CSqlEntitySet& set,
                                             const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns,
                                             const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                                             const QvaCore::Int64Set& includeExcludeIds)
{
    const auto* typed = dynamic_cast<const ZRRpc::CSqlDirectoryEntitySet*>(&set);
    return typed != nullptr && MatchSet(*typed, features, patterns, rule, maxDepth, includeExcludeIds);
}

bool CDirectoryIntegrityScanThread::MatchSet(const ZRRpc::CSqlDirectoryEntitySet& set,
                                             const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns,
                                             const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                                             const QvaCore::Int64Set& ids)
{
    m_WalkTransactionStart = QvaCore::SystemTickCount();
    // Each directory's rows and checkpoint are written on a writer thread
    // while the walk lists and matches the next ones.
    StartWalkWriter();
    struct EndWriter
    {
        CDirectoryIntegrityScanThread& scanner;
        ~EndWriter() { scanner.EndWalkWriter(); }
    } endWriter{*this};
    const bool ok = WalkSet(set, features, patterns, rule, maxDepth, ids);
    CommitTransaction();
    return ok;
}

bool CDirectoryIntegrityScanThread::WalkSet(const ZRRpc::CSqlDirectoryEntitySet& set,
                                            const ZRRpc::FeatureList& features, const ZRRpc::PatternList& patterns,
                                            const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                                            const QvaCore::Int64Set& ids)
{
    const bool openFiles = FeaturesRequireFileOpen(features);
    QvaCore::LogTrace(GetTraceMask(), "MatchSet(): IntegrityRule {%lld:%s} %sSet {%lld:%s}",
                      static_cast<long long>(rule.GetIntegrityRuleId()), rule.GetAttribute("name"), GetEntityType(),
                      static_cast<long long>(set.GetEntitySetId()), set.GetAttribute("directory"));
    const wxString base = BasePath(set.GetAttribute("directorySearchBase"));
    const wxString regexText = set.GetAttribute("directoryRegEx");
    if (regexText.empty())
        return MatchDir(set, rule, features, openFiles, patterns, ids, base, base, maxDepth);

    wxRegEx regex(regexText, wxRE_EXTENDED | wxRE_NOSUB);
    if (!regex.IsValid()) {
        wxLogError("8050|%d|%s|%s|%s", static_cast<int>(rule.GetIntegrityRuleId()),
                   QvaCore::ReplaceBars(rule.GetAttribute("name")), QvaCore::ReplaceBars(rule.GetAttribute("identifier")),
                   QvaCore::ReplaceBars(regexText));
        return false;
    }
    QvaCore::LogTrace(GetTraceMask(), "Opening base directory %s", base);
    std::vector<wxString> files, directories;
    if (!IntegrityFileFacts::ListDirectory(base, files, directories))
        return true;
    wxArrayString roots;
    for (const wxString& name : directories) {
        const wxString path = JoinPath(base, name);
        const bool matched = regex.Matches(path);
        QvaCore::LogTrace(GetTraceMask(), "Directory '%s' did%s match regex %s", path, matched ? "" : " not",
                          regexText);
        if (matched)
            roots.Add(path);
    }
    SortKeys(roots);
    for (const wxString& root : roots)
        if (!MatchDir(set, rule, features, openFiles, patterns, ids, root, root, maxDepth))
            return false;
    return true;
}

bool CDirectoryIntegrityScanThread::MatchDir(const ZRRpc::CSqlDirectoryEntitySet& set,
                                             const ZRRpc::CSqlIntegrityRule& rule, const ZRRpc::FeatureList& features,
                                             bool openFiles, const ZRRpc::PatternList& patterns,
                                             const QvaCore::Int64Set& ids, const wxString& searchBase,
                                             const wxString& directory, int depth)
{
    if (ShouldShutdown()) {
        CommitTransaction();
        return true;
    }
    const bool skipping =
        CompareCheckpointInfoToEntity(ZRRpc::CSqlSubscan::STEP_MATCH_ENTITIES, set, directory) >= 0;
    if (m_bTrace)
        QvaCore::LogTrace(GetTraceMask(), "MatchDir(): Depth %lld %sSet {%lld:%s} Skipping=%d Directory=%s",
                          static_cast<long long>(depth), GetEntityType(), static_cast<long long>(set.GetEntitySetId()),
                          set.GetAttribute("directory"), skipping ? 1 : 0, directory);
    std::vector<wxString> files, directories;
    struct stat self;
    if (::stat(IntegrityFileFacts::PathBytes(directory).c_str(), &self) != 0 ||
        !IntegrityFileFacts::ListDirectory(directory, files, directories))
        return true;
    // The directories from the search base down to this one, so that a
    // followed link back to one of them is not walked again.
    m_WalkPath.emplace_back(self.st_dev, self.st_ino);
    struct PopOnReturn
    {
        std::vector<std::pair<dev_t, ino_t>>& path;
        ~PopOnReturn() { path.pop_back(); }
    } pop{m_WalkPath};

    if (!skipping) {
        BeginTransaction();
        auto record = [&](const wxString& path) {
            if (m_bTrace)
                QvaCore::LogTrace(GetTraceMask(), "Including %s", path);
            InsertEntity(set, rule, path);
        };
        if (WantFiles()) {
            for (const wxString& name : files) {
                const wxString path = JoinPath(directory, name);
                const int fd = openFiles ? CFileContextInfo::OpenRegularFile(path) : -1;
                const bool matched = KeyMatches(searchBase, path, fd, features, patterns);
                FileClose(fd);
                if (matched)
                    record(path);
            }
        }
        if (WantDirectories())
            for (const wxString& name : directories) {
                const wxString path = JoinPath(directory, name);
                if (KeyMatches(searchBase, path, -1, features, patterns))
                    record(path);
            }
        SetCheckpointInfo(wxString::Format("%lld:%s", static_cast<long long>(set.GetEntitySetId()), directory));
        // Directories are committed in groups, each with the checkpoint of
        // its last one: a resume skips exactly what is committed.
        const uint32_t now = QvaCore::SystemTickCount();
        if (QvaCore::TickElapsed(m_WalkTransactionStart, now) > m_CommitIntervalMsec) {
            CommitTransaction();
            m_WalkTransactionStart = now;
        }
    }

    if (depth <= 1)
        return true;
    wxArrayString names;
    for (const wxString& name : directories)
        names.Add(name);
    SortKeys(names);
    const bool followLinks = set.GetAttributeInt("followLinks") != 0;
    for (const wxString& name : names) {
        const wxString path = JoinPath(directory, name);
        struct stat st;
        const std::string bytes = IntegrityFileFacts::PathBytes(path);
        if (!followLinks && ::lstat(bytes.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            continue;
        if (::stat(bytes.c_str(), &st) != 0 ||
            std::find(m_WalkPath.begin(), m_WalkPath.end(), std::make_pair(st.st_dev, st.st_ino)) != m_WalkPath.end())
            continue;
        if (!ShouldDescend(features, patterns, ids, searchBase, path))
            continue;
        if (!MatchDir(set, rule, features, openFiles, patterns, ids, searchBase, path, depth - 1))
            return false;
    }
    return true;
}

// --- step 300000: attributes ----------------------------------------------------------

void CDirectoryIntegrityScanThread::ClearEntityAttributeData()
{
    memset(&m_Status, 0, sizeof m_Status);
    m_bHaveStatus = false;
    m_SymlinkPath.clear();
    CIntegrityScanThread::ClearEntityAttributeData();
}

void CDirectoryIntegrityScanThread::ReadPathFacts(const wxString& key, bool status, bool ownership, bool link,
                                                  SPathFacts& out, CSecurityTextCache* texts)
{
    if (status)
        out.haveStatus =
            CAgentApp::GetFileTimestamps(key, &out.accessed, &out.modified, &out.created, nullptr, &out.status);
    // The status just read is the lstat the ownership texts are made from.
    if (ownership && out.haveStatus)
        CAgentApp::FileGetSecurityInfo(key, out.status, texts, out.texts[0], out.texts[1], out.texts[2],
                                       out.texts[3], out.texts[4], out.texts[5]);
    else if (ownership)
        CAgentApp::FileGetSecurityInfo(key, out.texts[0], out.texts[1], out.texts[2], out.texts[3], out.texts[4],
                                       out.texts[5]);
    if (link && out.haveStatus && S_ISLNK(out.status.st_mode))
        ReadLinkTarget(key, out.symlinkPath);
}

void CDirectoryIntegrityScanThread::ReadPathFacts(const wxString& key, bool status, bool ownership, bool link)
{
    SPathFacts facts;
    ReadPathFacts(key, status, ownership, link, facts);
    KeepPathFacts(facts);
}

void CDirectoryIntegrityScanThread::KeepPathFacts(SPathFacts& facts)
{
    m_bHaveStatus = facts.haveStatus;
    m_Status = facts.status;
    m_LastAccessed = facts.accessed;
    m_LastModified = facts.modified;
    m_Created = facts.created;
    for (size_t i = 0; i < sizeof m_Texts / sizeof m_Texts[0]; ++i)
        m_Texts[i].swap(facts.texts[i]);
    m_SymlinkPath.swap(facts.symlinkPath);
}

void CDirectoryIntegrityScanThread::AddColumnNeeds(const ZRRpc::CSqlEntitySet& set, int count, SColumnNeeds& needs)
{
    for (int i = 0; i < count; ++i) {
        const auto id = static_cast<FileColumns::Id>(i);
        if (set.GetAttributeInt(FileColumns::Name(id)) == 0)
            continue;
        needs.status = needs.status || FileColumns::NeedsStatus(id);
        needs.ownership = needs.ownership || FileColumns::NeedsOwnership(id);
        needs.link = needs.link || id == FileColumns::SYMLINK_PATH;
        needs.growth = needs.growth || id == FileColumns::GROWING || id == FileColumns::SHRINKING;
    }
}

void CDirectoryIntegrityScanThread::ReadSetColumns(const ZRRpc::CSqlEntitySet& set, int count, SSetColumns& out)
{
    for (int i = 0; i < count; ++i)
        if (set.GetAttributeInt(FileColumns::Name(static_cast<FileColumns::Id>(i))) != 0)
            out.ids.push_back(i);
    AddColumnNeeds(set, count, out.needs);
}

void CDirectoryIntegrityScanThread::CollectColumns(EntityInfoList& entities, int count, bool stopOnRequest,
                                                   ColumnList& columns, SColumnNeeds& needs)
{
    for (QvaCore::Int64Set& ids : m_KeyColumnIds)
        ids.clear();
    const bool sameSets = Subscan().GetScanStep() == ZRRpc::CSqlSubscan::STEP_GATHER_ATTRIBUTES;
    for (SEntityInfo& info : entities) {
        if (stopOnRequest && TestDestroy(0))
            break;
        SSetColumns read;
        const SSetColumns* set = &read;
        if (sameSets) {
            const int64_t setId = info.set->GetEntitySetId();
            auto known = m_ColumnsOfSets.find(setId);
            if (known == m_ColumnsOfSets.end()) {
                known = m_ColumnsOfSets.emplace(setId, SSetColumns()).first;
                ReadSetColumns(*info.set, count, known->second);
            }
            set = &known->second;
        } else {
            ReadSetColumns(*info.set, count, read);
        }
        const int64_t entityId = info.entity->GetEntityId();
        for (int id : set->ids)
            m_KeyColumnIds[id].insert(entityId);
        needs.status = needs.status || set->needs.status;
        needs.ownership = needs.ownership || set->needs.ownership;
        needs.link = needs.link || set->needs.link;
        needs.growth = needs.growth || set->needs.growth;
    }
    columns.clear();
    for (FileColumns::Id id : FileColumns::ByName())
        if (!m_KeyColumnIds[id].empty())
            columns.emplace_back(&FileColumns::Name(id), &m_KeyColumnIds[id]);
}

void CDirectoryIntegrityScanThread::GatherAttributes(const wxString& key, EntityInfoList& entities)
{
    if (m_bTrace)
        QvaCore::LogTrace(GetTraceMask(), "Gathering attributes for %s '%s' which appears in %llu entity sets",
                          GetEntityType(), key, static_cast<unsigned long long>(entities.size()));
    ColumnList columns;
    SColumnNeeds needs;
    CollectColumns(entities, FileColumns::kDirectoryCount, true, columns, needs);
    ClearEntityAttributeData();
    ReadPathFacts(key, needs.status, needs.ownership, needs.link);
    GatherAttributesOfEntity(key, columns);
}

bool CDirectoryIntegrityScanThread::GetSymlinkPath(const wxString& path)
{
    m_SymlinkPath.clear();
    if (!m_bHaveStatus || !S_ISLNK(m_Status.st_mode))
        return false;
    return ReadLinkTarget(path, m_SymlinkPath);
}

bool CDirectoryIntegrityScanThread::ReadLinkTarget(const wxString& path, wxString& target)
{
    char bytes[kLinkMax];
    const ssize_t n = ::readlink(IntegrityFileFacts::PathBytes(path).c_str(), bytes, sizeof bytes);
    if (n < 0) {
        wxLogSysError("readlink(%s)", path);
        return false;
    }
    target = QvaCore::FromBytes(bytes, static_cast<size_t>(n));
    return true;
}

void CDirectoryIntegrityScanThread::RecordAttribute(const wxString&, const wxString& column,
                                                    const QvaCore::Int64Set& ids)
{
    // A number of zero, and an empty text, is no value.
    auto number = [&](int64_t value) {
        if (value != 0)
            WriteUtf8Attribute(column, QvaCore::DecimalBytes(value), wxString(), ids, wxString());
    };
    auto text = [&](const wxString& value, const wxString& friendly) {
        if (!value.empty())
            WriteAttribute(column, value, friendly, ids, wxString());
    };
    switch (FileColumns::Find(column)) {
    case FileColumns::CREATED: number(m_Created); break;
    case FileColumns::LAST_MODIFIED: number(m_LastModified); break;
    case FileColumns::LAST_ACCESSED: number(m_LastAccessed); break;
    case FileColumns::OWNER: text(m_Texts[0], m_Texts[1]); break;
    case FileColumns::GROUP: text(m_Texts[2], m_Texts[3]); break;
    case FileColumns::PERMISSIONS: text(m_Texts[4], m_Texts[5]); break;
    case FileColumns::SYMLINK_PATH: text(m_SymlinkPath, wxString()); break;
    case FileColumns::INODE_NUMBER: number(static_cast<int64_t>(m_Status.st_ino)); break;
    case FileColumns::DEVICE_NUMBER: number(static_cast<int64_t>(m_Status.st_dev)); break;
    default: break; // inodeGenerationNumber has no value on this host
    }
}

} // namespace ZRAgent
