#include "EntityTypeInfo.h"

#include "SqlRecord.h"

#include <wx/regex.h>

namespace ZRRpc {

namespace {

// The search base as a directory path without trailing "/" ("/" for the
// root).
wxString BasePath(const wxString& searchBase)
{
    wxString base = searchBase;
    while (base.length() > 1 && base.EndsWith("/"))
        base.RemoveLast();
    return base;
}

// Whether `path` lies strictly below directory `base`.
bool IsBelow(const wxString& base, const wxString& path)
{
    const wxString prefix = base.EndsWith("/") ? base : base + "/";
    return path.length() > prefix.length() && path.StartsWith(prefix);
}

std::unique_ptr<CSqlEntitySet> NewSetRecord(const QvaCore::XMLObjectList& collection)
{
    std::unique_ptr<QvaCore::XMLObject> item = collection.CreateChild(collection.GetItemName());
    CSqlEntitySet* set = dynamic_cast<CSqlEntitySet*>(item.get());
    if (set == nullptr)
        return nullptr;
    item.release();
    return std::unique_ptr<CSqlEntitySet>(set);
}

} // namespace

CEntityTypeInfo::CEntityTypeInfo(QvaCore::XMLObjectList* sets, CSystemIntegrityKeyMatch* matcher)
    : m_Collection(sets), m_Matcher(matcher)
{
    std::unique_ptr<CSqlEntitySet> shape = NewSetRecord(*m_Collection);
    if (shape) {
        m_EntityType = shape->EntityType();
        m_SetTable = shape->GetSqlTable();
    }
}

void CEntityTypeInfo::Init(wxSQLite3Database& db, bool onChangeOnly)
{
    m_Sets.clear();
    if (m_SetTable.empty())
        return;
    // The table name comes from the record class, never from outside.
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT * FROM [" + m_SetTable + "]" +
                                              (onChangeOnly ? " WHERE [onChange]=1" : "") + " ORDER BY [entitySetId];");
    while (rows.NextRow()) {
        std::unique_ptr<CEntitySetInfo> info(new CEntitySetInfo);
        info->set = NewSetRecord(*m_Collection);
        ZRAgent::SqlLoadRow(rows, *info->set);
        m_Sets.push_back(std::move(info));
    }
    rows.Finalize();
    for (auto& info : m_Sets) {
        CSystemIntegrityKeyMatch::GetPatterns(db, m_EntityType, info->set->GetEntitySetId(), info->patterns);
        CSystemIntegrityKeyMatch::GetFeatures(db, m_EntityType, info->set->GetEntitySetId(), info->features);
    }
}

bool CEntityTypeInfo::IsIncluded(const wxString& key, uintptr_t context, QvaCore::Int64Set& setIds) const
{
    m_Matcher->SetMatchingContext(context);
    bool included = false;
    for (const auto& info : m_Sets)
        if (SetIncludes(*info, key)) {
            setIds.insert(info->set->GetEntitySetId());
            included = true;
        }
    m_Matcher->SetMatchingContext(0);
    return included;
}

bool CEntityTypeInfo::SetIncludes(const CEntitySetInfo& info, const wxString& key) const
{
    wxString relative = key;
    if (info.set->PatternsNeedRegEx()) {
        wxString searchBase;
        if (!PathSearchBase(*info.set, key, searchBase))
            return false;
        relative = m_Matcher->GetRelativeName(searchBase, key);
    }
    return m_Matcher->EntityMatches(key, relative, info.features, info.patterns);
}

bool CEntityTypeInfo::PathSearchBase(const CSqlEntitySet& set, const wxString& key, wxString& searchBase) const
{
    const wxString base = BasePath(set.GetAttribute("directorySearchBase"));
    if (base.empty() || !IsBelow(base, key))
        return false;
    const wxString regexText = set.GetAttribute("directoryRegEx");
    if (regexText.empty()) {
        searchBase = base;
        return true;
    }
    // A wildcard base directory: the walk starts in each directory right
    // below the base that the expression accepts.
    const size_t start = base == "/" ? 1 : base.length() + 1;
    const size_t end = key.find('/', start);
    if (end == wxString::npos)
        return false;
    const wxString root = key.Left(end);
    wxRegEx regex(regexText, wxRE_EXTENDED | wxRE_NOSUB);
    if (!regex.IsValid() || !regex.Matches(root))
        return false;
    searchBase = root;
    return true;
}

} // namespace ZRRpc
