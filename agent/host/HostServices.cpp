// Host questions answered by the application (see HostServices.h).
#include "HostServices.h"

#include "AgentApp.h"
#include "LogReaderThread.h"
#include "SSLCertThread.h"

#include "qvacore/Bytes.h"
#include "qvacore/Host.h"

#include <wx/filefn.h>

#include <fstream>
#include <string>

namespace ZRAgent {

namespace {

const uint64_t kLargestGroups = 64;
const uint64_t kLargestUsers = 256;
// 1970-01-01 in 100-ns units since 1601-01-01.
const uint64_t kWindowsEpochOffset = 116444736000000000ull;

} // namespace

bool LookupGroupFile(const wxString& path, const wxString& gidText, wxString& name)
{
    unsigned long id = 0;
    if (gidText.empty() || !gidText.ToULong(&id))
        return false;
    std::ifstream in(path.empty() ? std::string("/etc/group") : QvaCore::ToBytes(path));
    std::string line;
    while (std::getline(in, line)) {
        // name:password:gid:members
        size_t c1 = line.find(':');
        size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
        size_t c3 = c2 == std::string::npos ? c2 : line.find(':', c2 + 1);
        if (c2 == std::string::npos || c1 == 0)
            continue;
        std::string gid = line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
        if (gid.empty() || gid.size() > 10 || gid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (std::stoull(gid) == id) {
            name = QvaCore::FromBytes(line.substr(0, c1));
            return true;
        }
    }
    return false;
}

CHostCredCache& GroupNameCache()
{
    static CHostCredCache cache(kLargestGroups, &CAgentApp::LookupGID);
    return cache;
}

CHostCredCache& UserNameCache()
{
    static CHostCredCache cache(kLargestUsers, &QvaCore::LookupUID);
    return cache;
}

bool LookupUserId(const wxString& path, const wxString& uidText, wxString& name)
{
    return UserNameCache().LookupId(path, uidText, name);
}

bool LookupGroupId(const wxString& path, const wxString& gidText, wxString& name)
{
    return GroupNameCache().LookupId(path, gidText, name);
}

bool LookupUserId(const wxString& path, unsigned long uid, wxString& uidText, wxString& name)
{
    if (!CAgentApp::HostCredToString(static_cast<uint32_t>(uid), uidText))
        return false;
    return LookupUserId(path, uidText, name);
}

bool LookupGroupId(const wxString& path, unsigned long gid, wxString& gidText, wxString& name)
{
    if (!CAgentApp::HostCredToString(static_cast<uint32_t>(gid), gidText))
        return false;
    return LookupGroupId(path, gidText, name);
}

bool PerformCacheMaintenance(const CAgentApp& app)
{
    bool logReader = true, sslCert = true;
    if (CLogReaderThread* t = app.GetLogReaderThread())
        logReader = t->PerformCacheMaintenance();
    if (CSSLCertThread* t = app.GetSSLCertThread())
        sslCert = t->CacheMaintenance();
    GroupNameCache().Cull();
    UserNameCache().Cull();
    return logReader && sslCert;
}

wxString FormatHmdProcessIdentifier(bool withName, unsigned long pid, const wxString& name)
{
    if (withName)
        return wxString::Format("%s%c%lu", name, static_cast<char>(wxFILE_SEP_PATH), pid);
    return wxString::Format("%lu", pid);
}

bool FileGetAlternateStreamInfo(const wxString& path, uint64_t& count, uint64_t& bytes)
{
    (void)path;
    (void)count;
    (void)bytes;
    return false;
}

bool FileGetAlternateStreams(const wxString& path, std::vector<wxString>& names)
{
    (void)path;
    names.clear();
    return true;
}

int64_t FileTimestampToJTimeUnix(uint64_t timestamp)
{
    return static_cast<int64_t>(timestamp / 1000000u);
}

int64_t FileTimestampToJTime(uint64_t timestamp)
{
    return FileTimestampToJTimeUnix(timestamp);
}

int64_t FileTimestampToJTimeWindows(uint64_t timestamp)
{
    if (timestamp < kWindowsEpochOffset)
        return 0;
    return static_cast<int64_t>((timestamp - kWindowsEpochOffset) / 10000u);
}

} // namespace ZRAgent

// Clears the group cache, then the user cache (at exit).
void CAgentApp::ClearGroupAndUserLookupCache()
{
    ZRAgent::GroupNameCache().Clear();
    ZRAgent::UserNameCache().Clear();
}
