// Helpers shared by the update-client and relay libraries: wide and UTF-8
// texts, folders, the library's own directory and the signed index of a
// source checked against the trust key installed beside the library.
#pragma once

#include "UdlFetch.h"
#include "UdlIndex.h"

#include <string>

namespace qvudl {

// The trust key (PEM public key) beside the library.
extern const char kTrustKeyName[];

std::string ToUtf8(const wchar_t* text);
std::wstring FromUtf8(const std::string& text);

// mkdir -p with mode 0755 for the folders it makes.
bool MakeDirectories(const std::string& path);
// Removes a file or a folder with everything below it; never follows links.
void RemoveTree(const std::string& path);
std::string ParentOf(const std::string& path);
// The folder of the shared object that holds this code.
std::string LibraryDirectory();

enum class SignedIndexError { None, Fetch, TooLarge, Trust, Signature, Index };

// Fetches "index" and "index.sig" from `source`, checks the signature with
// the trust key and reads the index. On a fetch error `fetchError` says why.
SignedIndexError FetchSignedIndex(const Source& source, std::string& text, std::string& signature, Index& index,
                                  FetchError& fetchError);

} // namespace qvudl
