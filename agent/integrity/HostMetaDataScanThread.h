// ZRAgent::CHostMetaDataIntegrityScanThread: the base of the scanners whose
// entities are host-metadata records (users, groups, processes, listening
// ports, installed software) rather than files.
//
// The type's host query runs once per scanner thread (an empty result is
// not kept, so the next need queries again). Matching (step 200000) writes
// one Entitys row per record whose key the set accepts, one transaction per
// set; gathering (step 300000) finds each key's record and writes every
// monitored attribute from it with its "Friendly" companion (the user name
// beside a numeric user id).
//
// The key matcher answers feature conditions from the record being matched
// or gathered (the scanner's current record), through a per-type table of
// the features it answers itself.
#pragma once

#include "IntegrityScanThread.h"

#include "qvacore/HostMetaData.h"

#include <unordered_map>

namespace ZRAgent {

class CHostMetaDataIntegrityScanThread : public CIntegrityScanThread
{
public:
    // A feature the type answers from the record: through the attribute's
    // companion ("user" matches the user name) or the attribute itself.
    struct SRecordFeature
    {
        const char* name; // compared without case
        bool friendly;
    };

    class CKeyMatch : public ZRRpc::CSystemIntegrityKeyMatch
    {
    public:
        // `features`: the features answered from the record (a null-named
        // row ends the table); with `answersAll` every other feature is
        // matched against the record attribute of its own name, else it
        // gets the base matcher's answer. `renameIds` gives the process and
        // port names (userId -> user, user -> userFriendly, likewise group).
        // A null scanner: features are answered from the matching context
        // only (the on-change thread's matcher).
        CKeyMatch(const CHostMetaDataIntegrityScanThread* scanner, const wxString& entityType,
                  const SRecordFeature* features, bool answersAll, bool renameIds);

        wxString GetEntityKeySeparator() const override { return wxString(); }
        bool EntityMatchesFeature(const wxString& key, const ZRRpc::CIncludeExcludeFeature& feature) const override;
        const wxString& GetEntityType() const { return m_entityType; }
        // The integrity name of a host-metadata attribute name.
        virtual wxString MapHmdAttrToSiAttr(const wxString& name) const;
        // Whether the record's attribute `name` (found without case; with
        // `friendly` its companion's value instead) matches the wildcard
        // pattern; false without a record or such an attribute.
        bool AttributeValueMatches(const wxString& name, const wxString& pattern, bool wildcard, bool friendly,
                                   bool caseSensitive, const QvaCore::CHostMetaData* context) const;
        // The companion's value: the first attribute, in the whole record,
        // whose integrity name is `name` + "Friendly".
        bool FindCompanion(const QvaCore::CHostMetaData& record, const wxString& name, wxString& value) const;
        // The record features are answered from instead of the scanner's
        // current one (a const QvaCore::CHostMetaData*; 0: the scanner's).
        void SetMatchingContext(uintptr_t context) const override
        {
            m_pContext = reinterpret_cast<const QvaCore::CHostMetaData*>(context);
        }

    private:
        const QvaCore::CHostMetaData* MatchedRecord() const;

        const CHostMetaDataIntegrityScanThread* m_scanner;
        mutable const QvaCore::CHostMetaData* m_pContext = nullptr;
        const wxString m_entityType;
        const SRecordFeature* m_features;
        const bool m_answersAll;
        const bool m_renameIds;
    };

    explicit CHostMetaDataIntegrityScanThread(ZRRpc::CSqlSubscan* subscan);

    const QvaCore::CHostMetaData* GetCurrentRecord() const { return m_pCurrent; }
    // The values of an attribute as one text.
    static wxString JoinValues(const QvaCore::CHostMetaDataAttribute& attribute);

protected:
    bool OnGatherAttributeValues() override;
    bool MatchSet(QvaCore::XMLObjectList& sets, ZRRpc::CSqlEntitySet& set, const ZRRpc::FeatureList& features,
                  const ZRRpc::PatternList& patterns, const ZRRpc::CSqlIntegrityRule& rule, int maxDepth,
                  const QvaCore::Int64Set& includeExcludeIds) override;
    void GatherAttributes(const wxString& keyCanonical, EntityInfoList& entities) override;
    void RecordAttribute(const wxString& keyCanonical, const wxString& column,
                         const QvaCore::Int64Set& entityIds) override;

    virtual wxString GetEntityKeySeparator() const { return wxString(); }
    // Runs the type's host query.
    virtual bool GetHmdResult(QvaCore::CHostMetaDataQueryResult& result) const = 0;
    // Adds the entity's id under each monitor column its set row has at 1.
    virtual void PopulateAttributesOfInterest(const ZRRpc::CSqlEntity& entity, const ZRRpc::CSqlEntitySet& set,
                                              QvaCore::MapStringToInt64Set& columns) const;
    virtual const CKeyMatch& GetHmdKeyMatcher() const = 0;
    const ZRRpc::CSystemIntegrityKeyMatch& GetKeyMatcher() const override { return GetHmdKeyMatcher(); }

    bool GetHmdResultIfNecessary();
    // Makes the record of the key current; false (and a warning) without one.
    bool SetCurrentEntity(const wxString& keyCanonical);

private:
    wxString Canonical(const wxString& key) const;
    // Whether this scan already holds the set's rows (a resumed matching step).
    bool SetAlreadyMatched(const ZRRpc::CSqlEntitySet& set);

    QvaCore::CHostMetaDataQueryResult m_HmdResult;
    const QvaCore::CHostMetaData* m_pCurrent = nullptr;
    // Canonical key -> the first record with it, built with the result.
    std::unordered_map<std::wstring, size_t> m_RecordIndex;
};

} // namespace ZRAgent
