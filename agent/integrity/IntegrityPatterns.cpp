// Wildcard patterns and search bases of file and directory sets: the
// translation of the path wildcard language into anchored regular
// expressions, and the split of a set's base directory into the directory
// where the walk starts and the expression its wild tail must match.
#include "SystemIntegrityThread.h"

#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/regex.h>

#include <cstdlib>
#include <vector>

namespace ZRAgent {

const wxString s_PathSep = wxFileName::GetPathSeparator(wxPATH_UNIX);

namespace {

// Characters that stand for themselves in a pattern but are operators in
// a regular expression.
const wxString kRegExSpecials = "$().[]^{}";

wxString TranslateComponent(const wxString& component, const wxString& sep)
{
    wxString out;
    for (size_t i = 0; i < component.length(); ++i) {
        const wxUniChar c = component[i];
        if (c == '*') {
            out += "([^" + sep + "]*)";
        } else if (c == '?') {
            out += "([^" + sep + "]{1})";
        } else if (c == '\\') {
            if (i + 1 < component.length()) {
                out += '\\';
                out += component[++i];
            }
        } else {
            if (kRegExSpecials.find(c) != wxString::npos)
                out += '\\';
            out += c;
        }
    }
    return out;
}

struct SuffixRule
{
    const char* ending;
    const char* tail;
};

// Whether a base-directory component holds an unescaped wildcard.
bool IsWildComponent(const wxString& component)
{
    static wxRegEx wild("(^[*?])|([^\\\\]+[*?])", wxRE_EXTENDED);
    return wild.Matches(component);
}

// The component with its escape backslashes taken out, as the walk opens it.
wxString Unescaped(const wxString& component)
{
    wxString out;
    for (size_t i = 0; i < component.length(); ++i) {
        if (component[i] == '\\' && i + 1 < component.length())
            ++i;
        out += component[i];
    }
    return out;
}

wxString DisplayDirectory(const wxString& baseDir)
{
    wxString out = QvaCore::ReplaceBars(baseDir);
    out.Replace("${", wxString("$") + wxUniChar(0xA0) + "{");
    return out.empty() ? wxString(" ") : out;
}

} // namespace

wxString CSystemIntegrityThread::PatternToRegEx(const wxString& pattern, wxPathFormat format, bool searchBase,
                                                bool wanted) const
{
    if (!wanted)
        return wxString();
    const wxString sep = wxFileName::GetPathSeparator(format);
    if (pattern.empty() || pattern == sep)
        return "^$";
    if (pattern == "**" || pattern == "**" + sep + "*" || pattern == "*" + sep + "**")
        return ".*";
    if (pattern == "**" + sep)
        return "^([^" + sep + "]*" + sep + ")*$";
    QvaCore::LogTrace(s_Trace, "PatternToRegEx() - pattern is '%s'", pattern);

    wxString rest = pattern;
    const wxString doubled = "**" + sep + "**";
    while (rest.Replace(doubled, "**") > 0) {
    }
    while (rest.StartsWith(sep))
        rest.erase(0, sep.length());

    const wxString anyDirs = "([^" + sep + "]*" + sep + ")";
    const struct {
        wxString ending;
        wxString tail;
    } suffixes[] = {
        {"*" + sep + "**", ".*"},
        {sep + "**", "(" + sep + ".*)*"},
        {sep + "**" + sep + "*", "(" + sep + ".*)*"},
        {sep + "**" + sep, anyDirs + "+"},
        {sep + "**" + sep + "*" + sep, anyDirs + "+"},
    };
    wxString tail;
    for (const auto& s : suffixes) {
        if (rest.EndsWith(s.ending)) {
            rest.erase(rest.length() - s.ending.length());
            tail = s.tail;
            break;
        }
    }

    wxString body;
    bool previousWasAnyDirs = false;
    size_t start = 0;
    while (start <= rest.length()) {
        size_t cut = rest.find(sep, start);
        const wxString component = rest.Mid(start, cut == wxString::npos ? wxString::npos : cut - start);
        start = cut == wxString::npos ? rest.length() + 1 : cut + sep.length();
        if (component.empty())
            continue;
        if (!body.empty() && !previousWasAnyDirs)
            body += sep;
        if (component == "**") {
            body += anyDirs + "*";
            previousWasAnyDirs = true;
        } else {
            body += TranslateComponent(component, sep);
            previousWasAnyDirs = false;
        }
    }

    if (searchBase) {
        body += "(" + sep + ".+)?";
        if (!body.StartsWith(sep))
            body = sep + body;
    } else if (rest.EndsWith(sep)) {
        body += sep;
    }
    // A vertical bar stays an operator of the expression; grouping keeps
    // both of its sides anchored.
    const wxString regex =
        pattern.Contains("|") ? "^(" + body + tail + ")$" : "^" + body + tail + "$";
    QvaCore::LogTrace(s_Trace, "                   regex is '%s'", regex);
    return regex;
}

bool CSystemIntegrityThread::PopulateSearchBaseInfo(const ZRRpc::CIntegrityRule& rule, const wxString& baseDir,
                                                    bool absolute, bool report, ZRRpc::CSqlDirectoryEntitySet& set,
                                                    DirectorySetter setDirectory, DirectorySetter setSearchBase,
                                                    DirectorySetter setRegEx)
{
    (set.*setDirectory)(baseDir);
    const wxString ruleName = QvaCore::ReplaceBars(rule.GetName());
    const long long ruleId = static_cast<long long>(rule.GetId());
    auto unusable = [&]() {
        if (report) {
            m_bProblemsReported = true;
            wxLogMessage("8004|%lld|%s|%s", ruleId, ruleName, DisplayDirectory(baseDir));
        }
        return false;
    };

    // Environment references, at most 32 passes; each pass starts again at
    // the beginning, so values holding references are expanded later.
    wxString expanded = baseDir;
    static wxRegEx reference("\\$\\{([^{}]+)}", wxRE_EXTENDED);
    for (int pass = 0; pass < 32 && reference.Matches(expanded); ++pass) {
        size_t at = 0, length = 0;
        reference.GetMatch(&at, &length, 0);
        const wxString name = reference.GetMatch(expanded, 1);
        wxString value;
        if (name.StartsWith("env.")) {
            const wxString variable = name.Mid(4);
            const char* found = getenv(variable.utf8_str());
            if (found == nullptr) {
                if (report) {
                    m_bProblemsReported = true;
                    wxLogMessage("8003|%lld|%s|%s", ruleId, ruleName, QvaCore::ReplaceBars(variable));
                }
                return false;
            }
            value = wxString::FromUTF8(found);
        }
        expanded = expanded.Left(at) + value + expanded.Mid(at + length);
    }

    if (expanded.empty())
        return unusable();
    wxFileName path = wxFileName::DirName(expanded, wxPATH_UNIX);
    if (!path.IsAbsolute(wxPATH_UNIX))
        return unusable();
    // Normalise "." and ".." by hand: a ".." above the root is an error.
    std::vector<wxString> components;
    for (const wxString& c : path.GetDirs()) {
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            if (components.empty())
                return unusable();
            components.pop_back();
            continue;
        }
        components.push_back(c);
    }
    if (absolute && !expanded.StartsWith("/"))
        return unusable();

    wxString accumulated = "/";
    wxString searchBase;
    bool wild = false;
    for (const wxString& c : components) {
        if (!accumulated.EndsWith("/"))
            accumulated += "/";
        accumulated += c;
        if (IsWildComponent(c)) {
            wild = true;
            continue;
        }
        if (wild)
            return unusable();
        searchBase += "/" + Unescaped(c);
    }
    (set.*setSearchBase)(searchBase.empty() ? wxString("/") : searchBase);
    if (wild)
        (set.*setRegEx)(PatternToRegEx(accumulated, GetPathFormat(), true, true));
    return true;
}

} // namespace ZRAgent
