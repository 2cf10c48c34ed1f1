#include "tempdir.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <stdlib.h>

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

TempDir::~TempDir() { RemoveTree(m_path); }

// A folder without write or search permission cannot be emptied, even by
// its owner: give every folder inside `dir` (links not followed) full
// owner permissions first.
static void MakeWritable(const fs::path& dir)
{
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind) && !it->is_symlink(kind))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, kind);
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
    MakeWritable(dir);
    fs::remove_all(dir, ec);
}

} // namespace qva::test
