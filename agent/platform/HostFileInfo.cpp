// The file helpers of the host platform: times and size, owner, group and
// permissions, and the test for an executable (ELF) file.
#include "AgentApp.h"
#include "HostAcl.h"
#include "SecurityTextCache.h"

#include "qvacore/Bytes.h"

#include <wx/log.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest permission and ACL text.
const size_t kAclTextSize = 4096;
// The part of an ELF header the test reads.
const size_t kElfHeaderBytes = 52;
const unsigned kElfLargestType = 4, kElfLargestMachine = 94;

int64_t Nanoseconds(const struct timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

uint16_t Half(const unsigned char* p, bool bigEndian)
{
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

} // namespace

bool CAgentApp::GetFileTimestamps(const wxString& path, int64_t* accessed, int64_t* modified, int64_t* changed,
                                  int64_t* size, struct stat* status)
{
    struct stat local;
    struct stat* st = status != nullptr ? status : &local;
    if (lstat(QvaCore::ToBytes(path).c_str(), st) != 0)
        return false;
    if (accessed != nullptr)
        *accessed = Nanoseconds(st->st_atim);
    if (modified != nullptr)
        *modified = Nanoseconds(st->st_mtim);
    if (changed != nullptr)
        *changed = Nanoseconds(st->st_ctim);
    if (size != nullptr)
        *size = static_cast<int64_t>(st->st_size);
    return true;
}

bool CAgentApp::FileGetSecurityInfo(const wxString& path, wxString& userId, wxString& userName, wxString& groupId,
                                    wxString& groupName, wxString& permissions, wxString& acl)
{
    struct stat st;
    if (lstat(QvaCore::ToBytes(path).c_str(), &st) != 0)
        return false;
    return FileGetSecurityInfo(path, st, nullptr, userId, userName, groupId, groupName, permissions, acl);
}

bool CAgentApp::FileGetSecurityInfo(const wxString& path, const struct stat& st, ZRAgent::CSecurityTextCache* cache,
                                    wxString& userId, wxString& userName, wxString& groupId, wxString& groupName,
                                    wxString& permissions, wxString& acl)
{
    // A symbolic link has no ACL of its own: reading one would report its
    // target's.
    std::vector<ZRAgent::SAclEntry> entries;
    if (!S_ISLNK(st.st_mode)) {
        if (!ZRAgent::GetAclReader()(QvaCore::ToBytes(path), st, entries)) {
            wxLogSysError("Error getting acl for %s", path);
            entries.clear();
        }
    }
    // The texts of entries are those of the same owner, group and entries
    // before; without entries the permission text is the mode's.
    if (cache != nullptr && !entries.empty()) {
        if (const ZRAgent::CSecurityTextCache::STexts* known = cache->Find(st.st_uid, st.st_gid, entries)) {
            userId = known->userId;
            userName = known->userName;
            groupId = known->groupId;
            groupName = known->groupName;
            permissions = known->permissions;
            if (known->aclSet)
                acl = known->acl;
            return true;
        }
    }

    ZRAgent::CHostDataSource source = ZRAgent::CurrentHostDataSource();
    if (!source.groupName || !source.groupName(st.st_gid, groupId, groupName))
        groupId = wxString::Format("%lu", static_cast<unsigned long>(st.st_gid));
    if (!source.userName || !source.userName(st.st_uid, userId, userName))
        userId = wxString::Format("%lu", static_cast<unsigned long>(st.st_uid));

    char text[kAclTextSize];
    int count = static_cast<int>(entries.size());
    if (ZRAgent::getFormattedAcl(source, entries.data(), count, text, sizeof text, false)) {
        permissions = QvaCore::FromBytes(text);
        const bool aclSet = ZRAgent::getFormattedAcl(source, entries.data(), count, text, sizeof text, true);
        if (aclSet)
            acl = wxString::FromUTF8(text);
        if (cache != nullptr)
            cache->Keep(st.st_uid, st.st_gid, entries,
                        ZRAgent::CSecurityTextCache::STexts{userId, userName, groupId, groupName, permissions, acl,
                                                            aclSet});
        return true;
    }
    permissions += wxString::Format("%#lo", static_cast<unsigned long>(st.st_mode));
    return true;
}

bool CAgentApp::FileIsExecutable(const wxString& /*path*/, int fd)
{
    return isExecutable(fd);
}

bool CAgentApp::isExecutable(int fd)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return false;
    unsigned char h[kElfHeaderBytes];
    size_t got = 0;
    while (got < sizeof h) {
        ssize_t n = read(fd, h + got, sizeof h - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    if (memcmp(h,
               "\x7f"
               "ELF",
               4) != 0 ||
        (h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2))
        return false;
    bool bigEndian = h[5] == 2;
    return Half(h + 16, bigEndian) <= kElfLargestType && Half(h + 18, bigEndian) <= kElfLargestMachine;
}
