// Files and folders as tests use them: whole files read or written in one
// call, as bytes.
#pragma once

#include <string>

namespace qva::test {

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// Replaces the file's content with `bytes`, creating it and the folders it
// needs when they do not exist; throws std::runtime_error when it cannot.
void WriteFile(const std::string& path, const std::string& bytes);

// Makes `dir` and the folders above it that are missing (mode 0755 less the
// umask); throws std::runtime_error when `dir` is not a folder afterwards.
void MakeFolders(const std::string& dir);

// True when the path names anything, a dangling symbolic link included.
bool PathExists(const std::string& path);

} // namespace qva::test
