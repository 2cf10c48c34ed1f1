#include "IntegrityFileFacts.h"

#include "qvacore/Bytes.h"

#include <dirent.h>

#include <unistd.h>

#include <cstring>

namespace ZRAgent {
namespace IntegrityFileFacts {

std::string PathBytes(const wxString& path)
{
    return QvaCore::ToBytes(path);
}

wxString PathText(const char* bytes)
{
    return QvaCore::FromBytes(bytes, strlen(bytes));
}

bool ListDirectory(const wxString& directory, std::vector<wxString>& files, std::vector<wxString>& directories)
{
    const std::string base = PathBytes(directory);
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return false;
    const std::string prefix = base == "/" ? base : base + "/";
    while (const struct dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDirectory = ::stat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        (isDirectory ? directories : files).push_back(PathText(name));
    }
    ::closedir(dir);
    return true;
}

} // namespace IntegrityFileFacts
} // namespace ZRAgent
