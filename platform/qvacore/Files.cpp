#include "qvacore/Files.h"

#include "qvacore/Bytes.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QvaCore {

namespace {

bool SecurePath(const std::string& path, bool recursive)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return true; // links are left alone; their targets are secured by path
    bool isDir = S_ISDIR(st.st_mode);
    if (geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0))
        (void)lchown(path.c_str(), 0, 0);
    if (chmod(path.c_str(), isDir ? 0700 : 0600) != 0)
        return false;
    if (!isDir || !recursive)
        return true;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    bool ok = true;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        ok = SecurePath(path + "/" + e->d_name, true) && ok;
    }
    closedir(dir);
    return ok;
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    close(in);
    if (close(out) != 0)
        ok = false;
    return ok;
}

bool CopyLink(const std::string& from, const std::string& to)
{
    char target[4096];
    ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    if (unlink(to.c_str()) != 0 && errno != ENOENT)
        return false;
    return symlink(target, to.c_str()) == 0;
}

bool CopyTree(const std::string& to, const std::string& from);

bool CopyOne(const std::string& from, const std::string& to)
{
    struct stat es;
    if (lstat(from.c_str(), &es) != 0)
        return false;
    if (S_ISDIR(es.st_mode))
        return CopyTree(to, from);
    if (S_ISLNK(es.st_mode))
        return CopyLink(from, to);
    if (S_ISREG(es.st_mode)) {
        struct stat ts;
        if (lstat(to.c_str(), &ts) == 0 && S_ISLNK(ts.st_mode) && unlink(to.c_str()) != 0)
            return false; // never write through a link
        return CopyFile(from, to, es.st_mode);
    }
    return false;
}

// Removes the entry `name` of the directory `dirFd` and, for a directory,
// everything in it first; links are unlinked, never followed.
bool RemoveAt(int dirFd, const char* name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (!RemoveAt(fd, e->d_name)) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok && (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool CopyTree(const std::string& to, const std::string& from)
{
    struct stat st;
    if (stat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (mkdir(to.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST)
        return false;
    DIR* dir = opendir(from.c_str());
    if (dir == nullptr)
        return false;
    bool ok = true;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string src = from + "/" + e->d_name;
        std::string dst = to + "/" + e->d_name;
        struct stat es;
        if (lstat(src.c_str(), &es) != 0) {
            ok = false;
            break;
        }
        if (S_ISDIR(es.st_mode) || S_ISLNK(es.st_mode) || S_ISREG(es.st_mode))
            ok = CopyOne(src, dst);
        if (!ok)
            break;
    }
    closedir(dir);
    return ok;
}

} // namespace

bool SecureFileOrDirectory(const wxString& path, bool recursive)
{
    if (path.empty())
        return false;
    return SecurePath(ToBytes(path), recursive);
}

bool CopyDirectory(const wxString& destination, const wxString& source)
{
    if (destination.empty() || source.empty())
        return false;
    return CopyTree(ToBytes(destination), ToBytes(source));
}

bool CopyEntry(const wxString& destination, const wxString& source)
{
    if (destination.empty() || source.empty())
        return false;
    return CopyOne(ToBytes(source), ToBytes(destination));
}

bool RemoveDirectory(const wxString& path)
{
    if (path.empty())
        return false;
    std::string p = ToBytes(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p == "/")
        return false;
    return RemoveAt(AT_FDCWD, p.c_str());
}

wxString ErrnoToString(int err)
{
    char buf[256];
    const char* text = strerror_r(err, buf, sizeof buf);
    return FromBytes(text, strlen(text));
}

bool CMappedFile::Create(const wxString& path)
{
    Release();
    int fd = open(ToBytes(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    size_t length = static_cast<size_t>(st.st_size);
    if (length > 0) {
        void* base = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (base == MAP_FAILED) {
            close(fd);
            return false;
        }
        m_base = base;
    }
    m_length = length;
    close(fd);
    return true;
}

void CMappedFile::Release()
{
    if (m_base != nullptr)
        munmap(m_base, m_length);
    m_base = nullptr;
    m_length = 0;
}

} // namespace QvaCore
