#include "QvmComponentsArchive.h"

#include "qvacore/Zip.h"

#include <wx/log.h>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace ZRAgent {

bool WriteQvmComponentsArchive(const wxString& componentsDirectory, const wxString& archive, const wxString& tmp)
{
    if (!QvaCore::Zip(tmp, componentsDirectory, nullptr, nullptr, 9, true)) {
        unlink(std::string(tmp.fn_str()).c_str());
        wxLogError("Failed to package the manager components into %s", archive);
        return false;
    }
    if (rename(std::string(tmp.fn_str()).c_str(), std::string(archive.fn_str()).c_str()) != 0) {
        wxLogSysError("Failed to replace %s", archive);
        unlink(std::string(tmp.fn_str()).c_str());
        return false;
    }
    return true;
}

} // namespace ZRAgent
