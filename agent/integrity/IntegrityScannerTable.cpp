// The entity types the agent scans itself, and the maker of each.
#include "FileIntegrityScanThread.h"
#include "HostMetaDataScanners.h"

namespace ZRAgent {

CIntegrityScanThread::Maker CIntegrityScanThread::BuiltInScanner(const wxString& entityType)
{
    static const struct {
        const char* type;
        Maker maker;
    } table[] = {
        {"File", &CFileIntegrityScanThread::Make},
        {"Directory", &CDirectoryIntegrityScanThread::Make},
        {"User", &CUserIntegrityScanThread::Make},
        {"Group", &CGroupIntegrityScanThread::Make},
        {"Process", &CProcessIntegrityScanThread::Make},
        {"Port", &CPortIntegrityScanThread::Make},
        {"InstalledSoftware", &CInstalledSoftwareIntegrityScanThread::Make},
    };
    for (const auto& row : table)
        if (entityType.CmpNoCase(row.type) == 0)
            return row.maker;
    return nullptr;
}

} // namespace ZRAgent
