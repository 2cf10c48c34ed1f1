// The five host-metadata scanners: one entity type each, its set table,
// its host query, and the features its key matcher answers from the record.
//
//   type               query (options)                 record features
//   User               users                           group (its name), any other by its own name
//   Group              groups                          none
//   Process            processes ("integrityFormat")   user, group (names); commandLine, path
//   Port               listening ports ("detailed")    user, group (names); path, process
//   InstalledSoftware  installed software              manufacturer, name
//
// Process and port records name their ids userId/groupId and the names
// user/group; for integrity the ids are "user" and "group" and the names
// their "Friendly" companions. Every key is case-sensitive.
#pragma once

#include "HostMetaDataScanThread.h"

namespace ZRAgent {

// Declares one scanner class with its nested matcher.
#define QVA_HMD_SCANNER(Class)                                                                                         \
    class Class : public CHostMetaDataIntegrityScanThread                                                              \
    {                                                                                                                  \
    public:                                                                                                            \
        class CKeyMatch : public CHostMetaDataIntegrityScanThread::CKeyMatch                                           \
        {                                                                                                              \
        public:                                                                                                        \
            explicit CKeyMatch(const Class& scanner);                                                                  \
            /* Without a scanner: features from the matching context. */                                              \
            CKeyMatch();                                                                                               \
        };                                                                                                             \
        explicit Class(ZRRpc::CSqlSubscan* subscan);                                                                   \
        static CIntegrityScanThread* Make(ZRRpc::CSqlSubscan* subscan) { return new Class(subscan); }                  \
        wxString GetThreadName() const override;                                                                       \
                                                                                                                       \
    protected:                                                                                                         \
        ZRRpc::CSqlEntitySet* CreateEntitySetObject() const override;                                                  \
        QvaCore::XMLObjectList* CreateEntitySetCollection() const override;                                            \
        const CHostMetaDataIntegrityScanThread::CKeyMatch& GetHmdKeyMatcher() const override { return m_matcher; }     \
        wxString GetTraceMask() const override;                                                                        \
        bool GetHmdResult(QvaCore::CHostMetaDataQueryResult& result) const override;                                   \
                                                                                                                       \
    private:                                                                                                           \
        CKeyMatch m_matcher;                                                                                           \
    };

QVA_HMD_SCANNER(CUserIntegrityScanThread)
QVA_HMD_SCANNER(CGroupIntegrityScanThread)
QVA_HMD_SCANNER(CProcessIntegrityScanThread)
QVA_HMD_SCANNER(CPortIntegrityScanThread)
QVA_HMD_SCANNER(CInstalledSoftwareIntegrityScanThread)

#undef QVA_HMD_SCANNER

} // namespace ZRAgent
