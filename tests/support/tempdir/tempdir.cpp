#include "tempdir.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qva::test {

TempDir::TempDir(const std::string& prefix)
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        base = "/tmp";
    std::string tmpl = (base / (prefix + "XXXXXX")).string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder from " + tmpl);
    m_path = buf.data();
}

TempDir::~TempDir()
{
    RemoveTree(m_path);
}

// Clears the immutable and append-only attributes of `path`, which keep
// even root from removing it (a test may have set them with chattr).
static void ClearLockFlags(const fs::path& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
        flags &= ~(FS_IMMUTABLE_FL | FS_APPEND_FL);
        (void)ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    close(fd);
}

// What keeps a tree from being removed: a folder without write or search
// permission (even for its owner) and the attributes above. Lifts both on
// everything inside `dir`, links not followed.
static void Unlock(const fs::path& dir)
{
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    ClearLockFlags(dir);
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_symlink(kind))
            continue;
        if (it->is_directory(kind))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, kind);
        ClearLockFlags(it->path());
    }
}

void RemoveTree(const std::string& dir)
{
    if (dir.empty())
        return;
    std::error_code ec;
    if (fs::symlink_status(dir, ec).type() != fs::file_type::directory) {
        fs::remove(dir, ec);
        return;
    }
    if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec)
        return;
    Unlock(dir);
    fs::remove_all(dir, ec);
}

} // namespace qva::test
