// ZRRpc::CDirectoryIntegrityKeyMatch and ZRRpc::CFileIntegrityKeyMatch: the
// key matchers of the directory and file scanners, whose keys are full
// paths.
//
// Keys are ordered in the order in which the directory walk visits them:
// component by component, each pair of components compared as sibling
// names are sorted, and a path before everything below it. A plain
// comparison of the whole texts would not give that order, because names
// may hold characters that sort below "/" ("-", "."): "/a/b-c" < "/a/b/c"
// as text, yet the walk visits "/a/b/c" (below "/a/b") first. The resume of
// a walk from its checkpoint relies on this order.
#pragma once

#include "IntegrityKeyMatch.h"

#include <wx/filename.h>

namespace ZRRpc {

class CDirectoryIntegrityKeyMatch : public CSystemIntegrityKeyMatch
{
public:
    explicit CDirectoryIntegrityKeyMatch(wxPathFormat format = wxPATH_NATIVE);

    bool EntityKeysAreCaseSensitive() const override { return m_bCaseSensitive; }
    int CompareKeys(const wxString& a, const wxString& b) const override;
    // Directories hold files: a renamed directory moves the files below it.
    wxString GetEntityLeafType() const override { return "File"; }

private:
    bool m_bCaseSensitive;
};

class CFileIntegrityKeyMatch : public CDirectoryIntegrityKeyMatch
{
public:
    // Whether the file at `path` is an executable; `fd` is its open
    // read-only descriptor, or -1 when the caller has none.
    typedef bool (*ExecutableTest)(const wxString& path, int fd);

    explicit CFileIntegrityKeyMatch(ExecutableTest isExecutable, wxPathFormat format = wxPATH_NATIVE);

    // EntityMatches with the file's open descriptor (-1: none) handed to the
    // executable test of the "executable" feature.
    bool EntityMatches(const wxString& key, const wxString& relativeName, int fd, const FeatureList& features,
                       const PatternList& patterns) const;
    using CSystemIntegrityKeyMatch::EntityMatches;
    // Files hold nothing below them.
    wxString GetEntityLeafType() const override { return wxString(); }

    // "executable" holds when its value ("true" or "false", without case)
    // equals the executable test's answer; other features never hold.
    bool EntityMatchesFeature(const wxString& key, const CIncludeExcludeFeature& feature) const override;

private:
    ExecutableTest m_isExecutable;
};

} // namespace ZRRpc
