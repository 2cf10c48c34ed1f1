// The five host-metadata scanners (see HostMetaDataScanners.h).
#include "HostMetaDataScanners.h"

#include "HostDataSource.h"

#include "qvacore/ListenPorts.h"

namespace ZRAgent {

namespace {

typedef CHostMetaDataIntegrityScanThread::SRecordFeature Feature;

const Feature kUserFeatures[] = {{"group", true}, {nullptr, false}};
const Feature kProcessFeatures[] = {
    {"user", true}, {"group", true}, {"commandLine", false}, {"path", false}, {nullptr, false}};
const Feature kPortFeatures[] = {
    {"user", true}, {"group", true}, {"path", false}, {"process", false}, {nullptr, false}};
const Feature kSoftwareFeatures[] = {{"manufacturer", false}, {"name", false}, {nullptr, false}};

// The port query's option, kept for the life of the program.
const wxString& DetailedOption()
{
    static const wxString option("detailed");
    return option;
}

} // namespace

// Defines a scanner's members. Query: the statement that fills `result`.
#define QVA_HMD_SCANNER_DEFINE(Class, SetRecord, Type, TraceArea, Features, AnswersAll, RenameIds, Query)              \
    Class::CKeyMatch::CKeyMatch(const Class& scanner)                                                                  \
        : CHostMetaDataIntegrityScanThread::CKeyMatch(&scanner, Type, Features, AnswersAll, RenameIds)                 \
    {}                                                                                                                 \
    Class::CKeyMatch::CKeyMatch()                                                                                      \
        : CHostMetaDataIntegrityScanThread::CKeyMatch(nullptr, Type, Features, AnswersAll, RenameIds)                  \
    {}                                                                                                                 \
    Class::Class(ZRRpc::CSqlSubscan* subscan) : CHostMetaDataIntegrityScanThread(subscan), m_matcher(*this) {}         \
    wxString Class::GetThreadName() const                                                                              \
    {                                                                                                                  \
        return #Class;                                                                                                 \
    }                                                                                                                  \
    ZRRpc::CSqlEntitySet* Class::CreateEntitySetObject() const                                                         \
    {                                                                                                                  \
        return new ZRRpc::SetRecord;                                                                                   \
    }                                                                                                                  \
    QvaCore::XMLObjectList* Class::CreateEntitySetCollection() const                                                   \
    {                                                                                                                  \
        return new ZRRpc::SetRecord##s;                                                                                \
    }                                                                                                                  \
    wxString Class::GetTraceMask() const                                                                               \
    {                                                                                                                  \
        return TraceArea;                                                                                              \
    }                                                                                                                  \
    bool Class::GetHmdResult(QvaCore::CHostMetaDataQueryResult& result) const                                          \
    {                                                                                                                  \
        return Query;                                                                                                  \
    }

QVA_HMD_SCANNER_DEFINE(CUserIntegrityScanThread, CSqlUserEntitySet, "User", "SysI-User", kUserFeatures, true, false,
                       ReadHostUsers(CurrentHostDataSource(), result))
QVA_HMD_SCANNER_DEFINE(CGroupIntegrityScanThread, CSqlGroupEntitySet, "Group", "SysI-Group", nullptr, false, false,
                       ReadHostGroups(CurrentHostDataSource(), result))
QVA_HMD_SCANNER_DEFINE(CProcessIntegrityScanThread, CSqlProcessEntitySet, "Process", "SysI-Proc", kProcessFeatures,
                       false, true, ReadProcesses(CurrentHostDataSource(), false, true, result))
QVA_HMD_SCANNER_DEFINE(CPortIntegrityScanThread, CSqlPortEntitySet, "Port", "SysI-Port", kPortFeatures, false, true,
                       QvaCore::GetHmdListenPorts(result, 1, &DetailedOption()))
QVA_HMD_SCANNER_DEFINE(CInstalledSoftwareIntegrityScanThread, CSqlInstalledSoftwareEntitySet, "InstalledSoftware",
                       "SysI-InstSW", kSoftwareFeatures, false, false,
                       ReadInstalledSoftware(CurrentHostDataSource(), result))

#undef QVA_HMD_SCANNER_DEFINE

} // namespace ZRAgent
