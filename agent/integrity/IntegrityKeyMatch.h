// ZRRpc::CSystemIntegrityKeyMatch: how the keys of one entity type are
// matched against the include and exclude elements of an entity set, and
// how they are ordered. The base serves every type whose keys are plain
// names; the file and directory matchers refine the walk order and the
// pruning of directories.
//
// An include/exclude element (an IncludeExcludes row) matches a key when
// one of its patterns matches the key relative to the set's search base
// (an element without patterns matches every key) and every one of its
// features holds for the entity. A set accepts a key that no exclude
// element matches and that an include element matches (a set without
// include elements includes every key).
#pragma once

#include "rpc/IntegrityRecords.h"

#include "qvacore/Text.h"

#include <memory>

#include <wx/arrstr.h>
#include <wx/regex.h>
#include <wx/wxsqlite3.h>

namespace ZRRpc {

// The patterns and features of one set, each row joined with its element
// (includeExcludeId, entityType, entitySetId, exclude).
class CIncludeExcludePattern : public CSqlIncludeExcludePattern
{
public:
    bool IsExclude() const { return GetAttributeBool("exclude"); }
    int64_t GetIncludeExcludeId() const { return GetAttributeInt("includeExcludeId"); }
    // The row's expression compiled once (per case mode) for all the keys
    // matched against it; null when it does not compile.
    const wxRegEx* Compiled(bool caseSensitive) const;

private:
    mutable std::unique_ptr<wxRegEx> m_compiled[2]; // [case-insensitive, case-sensitive]
    mutable bool m_tried[2] = {false, false};
};
class CIncludeExcludeFeature : public CSqlIncludeExcludeFeature
{
public:
    bool IsExclude() const { return GetAttributeBool("exclude"); }
    int64_t GetIncludeExcludeId() const { return GetAttributeInt("includeExcludeId"); }
};
typedef std::vector<std::unique_ptr<CIncludeExcludePattern>> PatternList;
typedef std::vector<std::unique_ptr<CIncludeExcludeFeature>> FeatureList;

class CSystemIntegrityKeyMatch
{
public:
    virtual ~CSystemIntegrityKeyMatch() = default;

    // The rows of the set's elements, in element order.
    static void GetPatterns(wxSQLite3Database& db, const wxString& entityType, int64_t entitySetId, PatternList& out);
    static void GetFeatures(wxSQLite3Database& db, const wxString& entityType, int64_t entitySetId, FeatureList& out);
    static QvaCore::Int64Set GetUniqueIncludeExcludeIds(const FeatureList& features, const PatternList& patterns);

    virtual bool EntityKeysAreCaseSensitive() const { return true; }
    virtual wxString GetEntityKeySeparator() const { return "/"; }
    virtual wxString GetEntityLeafType() const { return wxString(); }
    // The order of keys in a walk: <0, 0 or >0.
    virtual int CompareKeys(const wxString& a, const wxString& b) const;
    // `path` relative to `searchBase` (no leading separator); `path` when it
    // does not lie below it.
    virtual wxString GetRelativeName(const wxString& searchBase, const wxString& path) const;

    // Whether the set accepts the entity (see the file comment).
    bool EntityMatches(const wxString& key, const wxString& relativeName, const FeatureList& features,
                       const PatternList& patterns) const;
    // Whether one element matches.
    bool ElementMatches(int64_t includeExcludeId, const wxString& key, const wxString& relativeName,
                        const FeatureList& features, const PatternList& patterns) const;
    // Whether a feature holds for the entity; the base knows none.
    virtual bool EntityMatchesFeature(const wxString& key, const CIncludeExcludeFeature& feature) const;
    // Whether a key below `path` could still be accepted through element
    // `includeExcludeId`; the base never prunes.
    virtual bool EntityPotentiallyMatchesAll(int64_t includeExcludeId, const wxString& path,
                                             const wxString& relativeName, const FeatureList& features,
                                             const PatternList& patterns) const;
    // What the next matches answer features from, for matchers used outside
    // a scanner (a host-metadata record's address, or 0 for none); the base
    // answers features from the key alone and ignores it.
    virtual void SetMatchingContext(uintptr_t /*context*/) const {}

    static int CompareStringsCaseSensitive(const wxString& a, const wxString& b);
    static int CompareStringsCaseInsensitive(const wxString& a, const wxString& b);

protected:
    // Whether a pattern row matches a relative name: its regular expression
    // when it has one, else the pattern text with its wildcards * and ?
    // (case per the row: 0 without, 1 with, 2 the type's default).
    bool PatternMatches(const CIncludeExcludePattern& pattern, const wxString& relativeName) const;
};

} // namespace ZRRpc
