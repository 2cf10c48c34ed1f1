// The host-metadata queries this platform answers, with their argument
// counts, for the manager's capability request.
#include "qvacore/HmdProviders.h"

#include <iterator>

namespace QvaCore {

bool GetHmdQueryCapabilities(CHostMetaDataQueryCapabilitys& capabilities)
{
    static const CHostMetaDataQueryCapability s_Table[] = {
        {"getEnvironment", 0, 1},      {"getFileInfo", 1, 1},         {"getInstalledSoftware", 0, 0},
        {"getListenPorts", 0, 0},      {"getRunningProcesses", 0, 2}, {"getFileContents", 1, 1},
        {"getDirectoryListing", 1, 1}, {"getUsers", 0, 0},            {"getGroups", 0, 0},
    };
    capabilities.assign(std::begin(s_Table), std::end(s_Table));
    return true;
}

} // namespace QvaCore
