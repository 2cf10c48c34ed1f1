// ZRRpc::CEntityTypeInfo: the entity sets of one entity type, loaded once,
// and which of them include a single key.
//
// The on-change thread asks it about the entities a change notice names:
// a key is included by a set when the type's key matcher accepts it with
// the set's include/exclude patterns and features; file and directory keys
// must also lie below the set's search base (a wildcard base directory:
// below a directory the set's expression accepts).
#pragma once

#include "IntegrityKeyMatch.h"

#include "rpc/IntegrityRecords.h"

#include "qvacore/Text.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ZRRpc {

// One loaded set with its patterns and features.
struct CEntitySetInfo
{
    CSqlEntitySetPtr set;
    PatternList patterns;
    FeatureList features;
};
typedef std::vector<std::unique_ptr<CEntitySetInfo>> CEntitySetInfoPtrList;

class CEntityTypeInfo
{
public:
    // Takes over an empty set collection of the type (CSqlProcessEntitySets,
    // ...) and the type's key matcher.
    CEntityTypeInfo(QvaCore::XMLObjectList* sets, CSystemIntegrityKeyMatch* matcher);

    const wxString& GetEntityType() const { return m_EntityType; }
    // Loads the sets of the type with their patterns and features; with
    // `onChangeOnly` only the sets marked for on-change monitoring (onChange
    // = 1, written only for rules that allow it). Loading again replaces
    // what was loaded. Database errors are thrown.
    void Init(wxSQLite3Database& db, bool onChangeOnly);
    const CEntitySetInfoPtrList& GetSets() const { return m_Sets; }
    size_t GetSetCount() const { return m_Sets.size(); }

    // True when at least one loaded set includes `key`; the ids of all the
    // including sets are added to `setIds`. `context` is handed to the key
    // matcher before matching (the record a process matcher answers
    // features from, or 0).
    bool IsIncluded(const wxString& key, uintptr_t context, QvaCore::Int64Set& setIds) const;

private:
    bool SetIncludes(const CEntitySetInfo& info, const wxString& key) const;
    // The search base a path key is matched under, or false when the key
    // lies outside the set's base directory.
    bool PathSearchBase(const CSqlEntitySet& set, const wxString& key, wxString& searchBase) const;

    std::unique_ptr<QvaCore::XMLObjectList> m_Collection;
    std::unique_ptr<CSystemIntegrityKeyMatch> m_Matcher;
    wxString m_EntityType;
    wxString m_SetTable;
    CEntitySetInfoPtrList m_Sets;
};

} // namespace ZRRpc
