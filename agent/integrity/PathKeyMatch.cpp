#include "PathKeyMatch.h"

namespace ZRRpc {

namespace {

// The descriptor of the file being matched on this thread, for the
// executable test called from EntityMatchesFeature.
thread_local int t_matchedFd = -1;

class MatchedFdScope
{
public:
    explicit MatchedFdScope(int fd) : m_previous(t_matchedFd) { t_matchedFd = fd; }
    ~MatchedFdScope() { t_matchedFd = m_previous; }
    MatchedFdScope(const MatchedFdScope&) = delete;
    MatchedFdScope& operator=(const MatchedFdScope&) = delete;

private:
    int m_previous;
};

} // namespace

CDirectoryIntegrityKeyMatch::CDirectoryIntegrityKeyMatch(wxPathFormat format)
    : m_bCaseSensitive(wxFileName::IsCaseSensitive(format))
{
}

int CDirectoryIntegrityKeyMatch::CompareKeys(const wxString& a, const wxString& b) const
{
    const wxUniChar sep('/');
    size_t ia = 0, ib = 0;
    for (;;) {
        const bool endA = ia >= a.length(), endB = ib >= b.length();
        if (endA || endB)
            return endA && endB ? 0 : endA ? -1 : 1;
        size_t ea = a.find(sep, ia), eb = b.find(sep, ib);
        if (ea == wxString::npos)
            ea = a.length();
        if (eb == wxString::npos)
            eb = b.length();
        const wxString ca = a.substr(ia, ea - ia), cb = b.substr(ib, eb - ib);
        const int order = m_bCaseSensitive ? CompareStringsCaseSensitive(ca, cb) : CompareStringsCaseInsensitive(ca, cb);
        if (order != 0)
            return order;
        // The same component: a path that ends here comes before its own
        // extensions, including one that only adds a trailing separator.
        ia = ea + 1;
        ib = eb + 1;
        if (ea == a.length() || eb == b.length())
            return ea == a.length() && eb == b.length() ? 0 : ea == a.length() ? -1 : 1;
    }
}

CFileIntegrityKeyMatch::CFileIntegrityKeyMatch(ExecutableTest isExecutable, wxPathFormat format)
    : CDirectoryIntegrityKeyMatch(format), m_isExecutable(isExecutable)
{
}

bool CFileIntegrityKeyMatch::EntityMatches(const wxString& key, const wxString& relativeName, int fd,
                                           const FeatureList& features, const PatternList& patterns) const
{
    MatchedFdScope scope(fd);
    return CSystemIntegrityKeyMatch::EntityMatches(key, relativeName, features, patterns);
}

bool CFileIntegrityKeyMatch::EntityMatchesFeature(const wxString& key, const CIncludeExcludeFeature& feature) const
{
    if (feature.GetAttribute("name").CmpNoCase("executable") != 0 || m_isExecutable == nullptr)
        return false;
    const bool wanted = feature.GetAttribute("value").CmpNoCase("true") == 0;
    return m_isExecutable(key, t_matchedFd) == wanted;
}

} // namespace ZRRpc
