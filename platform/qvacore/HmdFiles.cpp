// The file providers: getFileInfo, getFileContents, getDirectoryListing.
// Each takes the path in its first argument and reads only what the path
// rule of ResolveHmdPath lets through.
#include "qvacore/HmdProviders.h"

#include "qvacore/Bytes.h"
#include "qvacore/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace QvaCore {

namespace {

bool ResolvedArgument(int argumentCount, const wxString* arguments, wxString& resolved)
{
    return argumentCount > 0 && ResolveHmdPath(arguments[0], resolved);
}

wxString TypeName(mode_t mode)
{
    if (S_ISREG(mode))
        return "file";
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISLNK(mode))
        return "symlink";
    return "other";
}

wxString Number(long long value)
{
    return wxString::Format("%lld", value);
}

// Reads at most `limit` bytes of a regular file; `truncated` when more were
// there. Opened without following a link and without blocking, so a path
// replaced after it was resolved cannot make the read wait or leave the
// resolved name.
bool ReadRegularFile(const wxString& path, size_t limit, std::string& bytes, bool& truncated)
{
    int fd = open(ToBytes(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > limit)
            break;
    }
    close(fd);
    truncated = bytes.size() > limit;
    if (truncated)
        bytes.resize(limit);
    return ok;
}

} // namespace

bool GetHmdFileInfo(CHostMetaDataQueryResult& result, int argumentCount, const wxString* arguments)
{
    wxString path;
    struct stat st;
    if (!ResolvedArgument(argumentCount, arguments, path) || lstat(ToBytes(path).c_str(), &st) != 0)
        return false;
    CHostMetaData record("fileInfo", path);
    record.AddAttribute("type", {TypeName(st.st_mode)});
    record.AddAttribute("size", {Number(st.st_size)});
    record.AddAttribute("mode", {wxString::Format("%o", static_cast<unsigned>(st.st_mode & 07777))});
    record.AddAttribute("uid", {Number(st.st_uid)});
    record.AddAttribute("gid", {Number(st.st_gid)});
    record.AddAttribute("mtime", {Number(st.st_mtime)});
    record.AddAttribute("ctime", {Number(st.st_ctime)});
    result.AddChild(record);
    return true;
}

bool GetHmdFileContents(CHostMetaDataQueryResult& result, int argumentCount, const wxString* arguments)
{
    wxString path;
    std::string bytes;
    bool truncated = false;
    if (!ResolvedArgument(argumentCount, arguments, path) ||
        !ReadRegularFile(path, kHmdMaxFileBytes, bytes, truncated))
        return false;
    CHostMetaData record("fileContents", path);
    record.AddAttribute("size", {Number(static_cast<long long>(bytes.size()))});
    record.AddAttribute("truncated", {truncated ? "true" : "false"});
    record.AddAttribute("data", {toBase64String(bytes)});
    result.AddChild(record);
    return true;
}

bool GetHmdDirectoryListing(CHostMetaDataQueryResult& result, int argumentCount, const wxString* arguments)
{
    wxString path;
    if (!ResolvedArgument(argumentCount, arguments, path))
        return false;
    int fd = open(ToBytes(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    const wxString base = path == "/" ? wxString() : path;
    int64_t count = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (static_cast<size_t>(count++) >= kHmdMaxDirectoryEntries)
            continue;
        wxString text = FromBytes(name);
        struct stat st;
        wxString type = fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? TypeName(st.st_mode) : "other";
        CHostMetaData record("directoryEntry", base + "/" + text);
        record.AddAttribute("name", {text});
        record.AddAttribute("type", {type});
        result.AddChild(record);
    }
    closedir(dir);
    result.SetValue(count);
    return true;
}

} // namespace QvaCore
