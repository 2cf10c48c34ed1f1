#include "IntegrityKeyMatch.h"

#include "SqlRecord.h"

#include <wx/filefn.h>
#include <wx/regex.h>

#include <map>

namespace ZRRpc {

namespace {

// The rows of one view for a set, with the element's exclude flag.
template <typename Row>
void LoadRows(wxSQLite3Database& db, const char* view, const wxString& entityType, int64_t entitySetId,
              std::vector<std::unique_ptr<Row>>& out)
{
    out.clear();
    wxSQLite3Statement st = db.PrepareStatement(wxString::Format(
        "SELECT * FROM [%s] WHERE [entityType]=?1 AND [entitySetId]=?2 ORDER BY [includeExcludeId];", view));
    st.Bind(1, entityType);
    st.Bind(2, static_cast<wxLongLong>(entitySetId));
    wxSQLite3ResultSet rows = st.ExecuteQuery();
    while (rows.NextRow()) {
        std::unique_ptr<Row> row(new Row);
        ZRAgent::SqlLoadRow(rows, *row);
        row->SetAttributeInt("exclude", rows.GetInt64("exclude", 0).GetValue());
        out.push_back(std::move(row));
    }
}

} // namespace

const wxRegEx* CIncludeExcludePattern::Compiled(bool caseSensitive) const
{
    const int slot = caseSensitive ? 1 : 0;
    if (!m_tried[slot]) {
        m_tried[slot] = true;
        std::unique_ptr<wxRegEx> re(new wxRegEx(GetAttribute("regExPattern"),
                                                wxRE_EXTENDED | wxRE_NOSUB | (caseSensitive ? 0 : wxRE_ICASE)));
        if (re->IsValid())
            m_compiled[slot] = std::move(re);
    }
    return m_compiled[slot].get();
}

void CSystemIntegrityKeyMatch::GetPatterns(wxSQLite3Database& db, const wxString& entityType, int64_t entitySetId,
                                           PatternList& out)
{
    LoadRows(db, "IncludeExcludePatterns", entityType, entitySetId, out);
}

void CSystemIntegrityKeyMatch::GetFeatures(wxSQLite3Database& db, const wxString& entityType, int64_t entitySetId,
                                           FeatureList& out)
{
    LoadRows(db, "IncludeExcludeFeatures", entityType, entitySetId, out);
}

QvaCore::Int64Set CSystemIntegrityKeyMatch::GetUniqueIncludeExcludeIds(const FeatureList& features,
                                                                      const PatternList& patterns)
{
    QvaCore::Int64Set ids;
    for (const auto& f : features)
        ids.insert(f->GetIncludeExcludeId());
    for (const auto& p : patterns)
        ids.insert(p->GetIncludeExcludeId());
    return ids;
}

int CSystemIntegrityKeyMatch::CompareKeys(const wxString& a, const wxString& b) const
{
    return EntityKeysAreCaseSensitive() ? CompareStringsCaseSensitive(a, b) : CompareStringsCaseInsensitive(a, b);
}

wxString CSystemIntegrityKeyMatch::GetRelativeName(const wxString& searchBase, const wxString& path) const
{
    const wxString sep = GetEntityKeySeparator();
    if (searchBase.empty())
        return path;
    wxString base = searchBase;
    if (!base.EndsWith(sep))
        base += sep;
    if (path.StartsWith(base))
        return path.Mid(base.length());
    return path;
}

bool CSystemIntegrityKeyMatch::PatternMatches(const CIncludeExcludePattern& pattern, const wxString& relativeName) const
{
    const int caseSensitive = static_cast<int>(pattern.GetAttributeInt("caseSensitive", 2));
    const bool sensitive = caseSensitive == 2 ? EntityKeysAreCaseSensitive() : caseSensitive == 1;
    const wxString regex = pattern.GetAttribute("regExPattern");
    if (regex.empty()) {
        // Keys that are no paths: the pattern's own wildcards * and ?.
        const wxString text = pattern.GetAttribute("pattern");
        return sensitive ? wxMatchWild(text, relativeName, false) : wxMatchWild(text.Lower(), relativeName.Lower(), false);
    }
    const wxRegEx* re = pattern.Compiled(sensitive);
    return re != nullptr && re->Matches(relativeName);
}

bool CSystemIntegrityKeyMatch::ElementMatches(int64_t id, const wxString& key, const wxString& relativeName,
                                              const FeatureList& features, const PatternList& patterns) const
{
    bool hasPattern = false, patternMatched = false;
    for (const auto& p : patterns) {
        if (p->GetIncludeExcludeId() != id)
            continue;
        hasPattern = true;
        if (!patternMatched && PatternMatches(*p, relativeName))
            patternMatched = true;
    }
    if (hasPattern && !patternMatched)
        return false;
    for (const auto& f : features)
        if (f->GetIncludeExcludeId() == id && !EntityMatchesFeature(key, *f))
            return false;
    return true;
}

bool CSystemIntegrityKeyMatch::EntityMatches(const wxString& key, const wxString& relativeName,
                                             const FeatureList& features, const PatternList& patterns) const
{
    std::map<int64_t, bool> elements; // id -> exclude
    for (const auto& f : features)
        elements[f->GetIncludeExcludeId()] = f->IsExclude();
    for (const auto& p : patterns)
        elements[p->GetIncludeExcludeId()] = p->IsExclude();
    bool hasInclude = false, included = false;
    for (const auto& e : elements) {
        const bool matches = ElementMatches(e.first, key, relativeName, features, patterns);
        if (e.second) {
            if (matches)
                return false;
        } else {
            hasInclude = true;
            included = included || matches;
        }
    }
    return !hasInclude || included;
}

bool CSystemIntegrityKeyMatch::EntityMatchesFeature(const wxString&, const CIncludeExcludeFeature&) const
{
    return false;
}

bool CSystemIntegrityKeyMatch::EntityPotentiallyMatchesAll(int64_t, const wxString&, const wxString&,
                                                           const FeatureList&, const PatternList&) const
{
    return true;
}

int CSystemIntegrityKeyMatch::CompareStringsCaseSensitive(const wxString& a, const wxString& b)
{
    return a.compare(b);
}

int CSystemIntegrityKeyMatch::CompareStringsCaseInsensitive(const wxString& a, const wxString& b)
{
    return a.CmpNoCase(b);
}

} // namespace ZRRpc
