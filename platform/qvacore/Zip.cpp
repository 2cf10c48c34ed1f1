#include "Zip.h"

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QvaCore {

namespace {

const size_t kChunk = 4096;

struct ZipWalk
{
    wxZipOutputStream& out;
    ZipFileCallback callback;
    void* user;
    bool flat;
};

bool AddFile(ZipWalk& walk, const std::string& path, const std::string& relative, const struct stat& st)
{
    const wxString shown = wxString::FromUTF8(("/" + relative).c_str());
    const ZRZipAction action = walk.callback != nullptr ? walk.callback(walk.user, shown) : ZRZipTake;
    if (action == ZRZipStop)
        return false;
    if (action == ZRZipSkip)
        return true;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string name = walk.flat ? relative.substr(relative.rfind('/') + 1) : relative;
    auto* entry = new wxZipEntry(wxString::FromUTF8(name.c_str()), wxDateTime(static_cast<time_t>(st.st_mtime)),
                                 static_cast<wxFileOffset>(st.st_size));
    entry->SetSystemMadeBy(wxZIP_SYSTEM_UNIX);
    entry->SetMode(st.st_mode & 0777);
    bool ok = walk.out.PutNextEntry(entry);
    char buffer[kChunk];
    ssize_t n;
    while (ok && (n = read(fd, buffer, sizeof buffer)) > 0)
        ok = walk.out.Write(buffer, static_cast<size_t>(n)).IsOk();
    ok = ok && n == 0 && walk.out.CloseEntry();
    close(fd);
    return ok;
}

bool AddTree(ZipWalk& walk, const std::string& directory, const std::string& prefix)
{
    DIR* d = opendir(directory.c_str());
    if (d == nullptr)
        return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name, relative = prefix + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && !AddTree(walk, path, relative + "/"))
            return false;
        if (S_ISREG(st.st_mode) && !AddFile(walk, path, relative, st))
            return false;
    }
    return true;
}

bool IsSafeName(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos)
        return false;
    size_t at = 0;
    while (at <= name.size()) {
        const size_t slash = name.find('/', at);
        const std::string part = name.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return true;
}

uint64_t Le(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

bool ReadAt(int fd, uint64_t offset, void* buffer, size_t length)
{
    return pread(fd, buffer, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

struct RawEntry
{
    std::string name;
    bool madeByUnix;
    uint32_t attributes;
};

// The entries as the archive's central directory records them, before any
// reader's clean-up of the names (a zip reader drops a leading "/", for
// one). False when the archive has no readable central directory.
bool ReadCentralDirectory(const std::string& path, std::vector<RawEntry>& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    std::vector<unsigned char> tail;
    bool ok = fstat(fd, &st) == 0 && st.st_size >= 22;
    const uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
    const uint64_t tailSize = size < 65557 ? size : 65557;
    tail.resize(tailSize);
    ok = ok && ReadAt(fd, size - tailSize, tail.data(), tailSize);
    size_t eocd = std::string::npos;
    for (size_t i = tailSize >= 22 ? tailSize - 22 + 1 : 0; ok && i-- > 0;)
        if (Le(&tail[i], 4) == 0x06054b50u) {
            eocd = i;
            break;
        }
    ok = ok && eocd != std::string::npos;
    uint64_t count = ok ? Le(&tail[eocd + 10], 2) : 0, cdSize = ok ? Le(&tail[eocd + 12], 4) : 0,
             cdOffset = ok ? Le(&tail[eocd + 16], 4) : 0;
    if (ok && (count == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu)) {
        // Zip64: the locator just before the end record names the zip64 end record.
        unsigned char locator[20], record[56];
        const uint64_t at = size - tailSize + eocd;
        ok = at >= 20 && ReadAt(fd, at - 20, locator, sizeof locator) && Le(locator, 4) == 0x07064b50u &&
             ReadAt(fd, Le(locator + 8, 8), record, sizeof record) && Le(record, 4) == 0x06064b50u;
        count = ok ? Le(record + 32, 8) : 0;
        cdSize = ok ? Le(record + 40, 8) : 0;
        cdOffset = ok ? Le(record + 48, 8) : 0;
    }
    ok = ok && cdOffset <= size && cdSize <= size - cdOffset && cdSize <= (1ull << 30);
    std::vector<unsigned char> cd(ok ? cdSize : 0);
    ok = ok && ReadAt(fd, cdOffset, cd.data(), cd.size());
    close(fd);
    size_t at = 0;
    for (uint64_t i = 0; ok && i < count; ++i) {
        ok = at + 46 <= cd.size() && Le(&cd[at], 4) == 0x02014b50u;
        if (!ok)
            break;
        const size_t nameLength = Le(&cd[at + 28], 2), extra = Le(&cd[at + 30], 2), comment = Le(&cd[at + 32], 2);
        ok = at + 46 + nameLength + extra + comment <= cd.size();
        if (!ok)
            break;
        out.push_back(RawEntry{std::string(reinterpret_cast<const char*>(&cd[at + 46]), nameLength),
                               cd[at + 5] == 3, static_cast<uint32_t>(Le(&cd[at + 38], 4))});
        at += 46 + nameLength + extra + comment;
    }
    return ok;
}

bool IsSafeEntry(const RawEntry& e)
{
    std::string name = e.name;
    const bool directory = !name.empty() && name.back() == '/';
    if (directory)
        name.pop_back();
    const mode_t type = e.madeByUnix ? (e.attributes >> 16) & S_IFMT : 0;
    return IsSafeName(name) && (type == 0 || type == S_IFREG || (directory && type == S_IFDIR));
}

// Makes the folders of `relative` below `root`; refuses a link or a file
// in the way.
bool MakeParents(const std::string& root, const std::string& relative, bool all)
{
    std::string path = root;
    size_t at = 0;
    for (;;) {
        const size_t slash = relative.find('/', at);
        if (slash == std::string::npos && !all)
            return true;
        const std::string part = relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash + 1;
        if (!part.empty() && part != ".") {
            path += "/" + part;
            struct stat st;
            if (lstat(path.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode))
                    return false;
            } else if (mkdir(path.c_str(), 0700) != 0) {
                return false;
            }
        }
        if (slash == std::string::npos)
            return true;
    }
}

bool ExtractFile(wxZipInputStream& in, const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    char buffer[kChunk];
    while (ok && !in.Eof()) {
        in.Read(buffer, sizeof buffer);
        const size_t n = in.LastRead();
        ok = in.GetLastError() == wxSTREAM_NO_ERROR || in.GetLastError() == wxSTREAM_EOF;
        ok = ok && (n == 0 || write(fd, buffer, n) == static_cast<ssize_t>(n));
    }
    ok = close(fd) == 0 && ok && in.GetLastError() == wxSTREAM_EOF;
    if (ok)
        chmod(path.c_str(), 0644);
    return ok;
}

} // namespace

bool Zip(const wxString& archive, const wxString& directory, ZipFileCallback callback, void* user, int level,
         bool flat)
{
    std::string root(directory.fn_str());
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    bool ok;
    {
        wxFFileOutputStream file(archive, "wb");
        if (!file.IsOk())
            return false;
        wxZipOutputStream out(file, level);
        ZipWalk walk{out, callback, user, flat};
        ok = AddTree(walk, root, "");
        ok = out.Close() && ok;
        ok = file.Close() && ok;
    }
    if (!ok)
        unlink(std::string(archive.fn_str()).c_str());
    return ok;
}

bool Unzip(const wxString& archive, const wxString& directory, UnzipEntryCallback callback, void* user)
{
    std::string root(directory.fn_str());
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::vector<RawEntry> raw;
    if (!ReadCentralDirectory(std::string(archive.fn_str()), raw) || raw.empty())
        return false;
    for (const RawEntry& e : raw)
        if (!IsSafeEntry(e))
            return false;
    wxFFileInputStream file(archive, "rb");
    if (!file.IsOk())
        return false;
    wxZipInputStream in(file);
    if (!in.IsOk())
        return false;
    size_t entries = 0;
    for (std::unique_ptr<wxZipEntry> entry(in.GetNextEntry()); entry; entry.reset(in.GetNextEntry())) {
        ++entries;
        const std::string name(entry->GetInternalName().utf8_str());
        const bool madeByUnix = entry->GetSystemMadeBy() == wxZIP_SYSTEM_UNIX;
        const mode_t type = madeByUnix ? (entry->GetExternalAttributes() >> 16) & S_IFMT : 0;
        const bool directoryEntry = entry->IsDir();
        if (!IsSafeName(name) || (type != 0 && type != S_IFREG && !(directoryEntry && type == S_IFDIR)))
            return false;
        if (callback != nullptr && !callback(user, wxString::FromUTF8(name.c_str())))
            return false;
        if (!MakeParents(root, name, directoryEntry))
            return false;
        if (!directoryEntry && !ExtractFile(in, root + "/" + name))
            return false;
    }
    return entries == raw.size() && in.GetLastError() == wxSTREAM_EOF;
}

} // namespace QvaCore
