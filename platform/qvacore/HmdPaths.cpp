// The path rule of the file providers: absolute paths, resolved before use,
// never under a refused prefix.
#include "qvacore/HmdProviders.h"

#include "qvacore/Bytes.h"

#include <climits>
#include <cstdlib>
#include <mutex>

namespace QvaCore {

namespace {

std::mutex s_refusedLock;

std::vector<wxString>& Refused()
{
    static std::vector<wxString> prefixes = {
        "/proc", "/sys", "/dev", "/etc/shadow", "/etc/shadow-", "/etc/gshadow", "/etc/gshadow-", "/etc/ssh",
    };
    return prefixes;
}

// realpath(3) of the path; false when it does not resolve.
bool RealPath(const wxString& path, wxString& resolved)
{
    std::string bytes = ToBytes(path);
    if (bytes.find('\0') != std::string::npos)
        return false;
    char buffer[PATH_MAX];
    if (realpath(bytes.c_str(), buffer) == nullptr)
        return false;
    resolved = FromBytes(buffer, std::char_traits<char>::length(buffer));
    return true;
}

// `path` is `prefix` itself or lies below it.
bool IsUnder(const wxString& path, const wxString& prefix)
{
    if (prefix == "/")
        return true;
    return path == prefix || (path.StartsWith(prefix) && path[prefix.length()] == '/');
}

} // namespace

void AddHmdRefusedPaths(const std::vector<wxString>& prefixes)
{
    std::lock_guard<std::mutex> hold(s_refusedLock);
    for (const wxString& prefix : prefixes) {
        if (prefix.empty() || prefix[0] != '/')
            continue;
        wxString resolved;
        Refused().push_back(RealPath(prefix, resolved) ? resolved : prefix);
    }
}

bool ResolveHmdPath(const wxString& path, wxString& resolved)
{
    if (path.empty() || path[0] != '/' || !RealPath(path, resolved))
        return false;
    std::lock_guard<std::mutex> hold(s_refusedLock);
    for (const wxString& prefix : Refused())
        if (IsUnder(resolved, prefix))
            return false;
    return true;
}

} // namespace QvaCore
