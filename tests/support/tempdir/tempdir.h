// A temporary folder for one test or benchmark: a fresh, uniquely named
// folder under the system's temporary directory, removed with everything
// in it when the object goes. Removal never follows a symbolic link out of
// the folder: a link is removed, not what it points to.
#pragma once

#include <string>

namespace qva::test {

class TempDir
{
public:
    // "<tmp>/<prefix>XXXXXX"; throws std::runtime_error when it cannot be made.
    explicit TempDir(const std::string& prefix = "qva-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // `name` inside the folder.
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Removes `dir` and all it holds; links are not followed. When that fails,
// read-only folders are made writable and immutable or append-only files
// released, and the removal is tried once more. Quiet: whatever cannot be
// removed stays.
void RemoveTree(const std::string& dir);

} // namespace qva::test
