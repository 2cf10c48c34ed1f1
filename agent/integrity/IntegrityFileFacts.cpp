#include "IntegrityFileFacts.h"

#include "HostServices.h"

#include "qvacore/Bytes.h"

#include <dirent.h>

#include <unistd.h>

#include <cstring>

namespace ZRAgent {
namespace IntegrityFileFacts {

namespace {

int64_t Nanoseconds(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

unsigned Field16(const unsigned char* p, bool bigEndian)
{
    return bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
}

} // namespace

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

bool GetFileTimestamps(const wxString& path, int64_t* accessed, int64_t* modified, int64_t* changed, int64_t* size,
                       struct stat* status)
{
    struct stat local;
    struct stat& st = status ? *status : local;
    if (::lstat(PathBytes(path).c_str(), &st) != 0)
        return false;
    if (accessed)
        *accessed = Nanoseconds(st.st_atim);
    if (modified)
        *modified = Nanoseconds(st.st_mtim);
    if (changed)
        *changed = Nanoseconds(st.st_ctim);
    if (size)
        *size = static_cast<int64_t>(st.st_size);
    return true;
}

bool FileGetSecurityInfo(const wxString& path, wxString& ownerId, wxString& ownerName, wxString& groupId,
                         wxString& groupName, wxString& permissions, wxString& friendlyPermissions)
{
    struct stat st;
    if (::lstat(PathBytes(path).c_str(), &st) != 0)
        return false;
    ownerName.clear();
    groupName.clear();
    LookupUserId(wxString(), static_cast<unsigned long>(st.st_uid), ownerId, ownerName);
    LookupGroupId(wxString(), static_cast<unsigned long>(st.st_gid), groupId, groupName);
    permissions = wxString::Format("%#lo", static_cast<unsigned long>(st.st_mode));
    friendlyPermissions.clear();
    return true;
}

bool FileIsExecutable(const wxString&, int fd)
{
    unsigned char header[52];
    if (fd == -1 || ::lseek(fd, 0, SEEK_SET) != 0)
        return false;
    size_t got = 0;
    while (got < sizeof header) {
        const ssize_t n = ::read(fd, header + got, sizeof header - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof header || header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return false;
    if (header[4] != 1 && header[4] != 2)
        return false;
    if (header[5] != 1 && header[5] != 2)
        return false;
    const bool bigEndian = header[5] == 2;
    return Field16(header + 16, bigEndian) <= 4 && Field16(header + 18, bigEndian) <= 94;
}

} // namespace IntegrityFileFacts
} // namespace ZRAgent
