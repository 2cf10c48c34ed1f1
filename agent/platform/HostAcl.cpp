// File ACLs through libacl, and their permission text (see HostAcl.h).
#include "HostAcl.h"

#include "qvacore/Bytes.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ZRAgent {

namespace {

// Longest text of one entry.
const size_t kPieceSize = 2048;

std::atomic<AclReader> s_aclReader{nullptr};

bool AppendEntries(acl_t acl, int typeOffset, const struct stat& status, std::vector<SAclEntry>& entries)
{
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
        int got = acl_get_entry(acl, which, &entry);
        if (got <= 0)
            return got == 0;
        acl_tag_t tag;
        acl_permset_t permset;
        if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &permset) != 0)
            return false;
        SAclEntry e{tag + typeOffset, 0, 0};
        if (tag == ACL_USER_OBJ)
            e.id = status.st_uid;
        else if (tag == ACL_GROUP_OBJ)
            e.id = status.st_gid;
        else if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = acl_get_qualifier(entry);
            if (qualifier == nullptr)
                return false;
            e.id = *static_cast<id_t*>(qualifier);
            acl_free(qualifier);
        }
        e.perm = static_cast<uint16_t>((acl_get_perm(permset, ACL_READ) == 1 ? 4 : 0) |
                                       (acl_get_perm(permset, ACL_WRITE) == 1 ? 2 : 0) |
                                       (acl_get_perm(permset, ACL_EXECUTE) == 1 ? 1 : 0));
        entries.push_back(e);
    }
}

bool AppendAcl(const std::string& path, acl_type_t type, int typeOffset, const struct stat& status,
               std::vector<SAclEntry>& entries)
{
    acl_t acl = acl_get_file(path.c_str(), type);
    if (acl == nullptr)
        return false;
    bool ok = AppendEntries(acl, typeOffset, status, entries);
    int saved = errno;
    acl_free(acl);
    errno = saved;
    return ok;
}

// Whether `path` keeps the ACL attribute `name` (as libacl reads it):
// libacl makes the ACL from the mode when the attribute is absent or empty.
// Unknown when the look-up fails otherwise (no support, no access, ...).
enum class EAclAttribute { kAbsent, kPresent, kUnknown };
EAclAttribute AclAttribute(const std::string& path, const char* name)
{
    const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
    if (size > 0)
        return EAclAttribute::kPresent;
    if (size == 0 || errno == ENODATA)
        return EAclAttribute::kAbsent;
    return EAclAttribute::kUnknown;
}

// The entries libacl gives a file without an ACL attribute: owner, owning
// group and other, with the permission bits of the mode.
void AppendModeEntries(const struct stat& status, std::vector<SAclEntry>& entries)
{
    const unsigned mode = status.st_mode;
    entries.push_back(SAclEntry{kAclOwner, static_cast<uint32_t>(status.st_uid), static_cast<uint16_t>(mode >> 6 & 7)});
    entries.push_back(
        SAclEntry{kAclOwningGroup, static_cast<uint32_t>(status.st_gid), static_cast<uint16_t>(mode >> 3 & 7)});
    entries.push_back(SAclEntry{kAclOther, 0, static_cast<uint16_t>(mode & 7)});
}

std::string IdText(uint32_t id)
{
    return std::to_string(id);
}

} // namespace

bool ReadPosixAcl(const std::string& path, const struct stat& status, std::vector<SAclEntry>& entries)
{
    entries.clear();
    // Most files keep no ACL attribute, and libacl then makes the entries
    // from the mode after a stat of its own: here one look-up per attribute
    // gives the same entries from the caller's status. Any other answer
    // (an ACL kept, no support, an error) goes through libacl.
    if (AclAttribute(path, "system.posix_acl_access") == EAclAttribute::kAbsent &&
        (!S_ISDIR(status.st_mode) || AclAttribute(path, "system.posix_acl_default") == EAclAttribute::kAbsent)) {
        AppendModeEntries(status, entries);
        return true;
    }
    if (!AppendAcl(path, ACL_TYPE_ACCESS, 0, status, entries)) {
        entries.clear();
        return errno == ENOTSUP;
    }
    if (S_ISDIR(status.st_mode) && !AppendAcl(path, ACL_TYPE_DEFAULT, kAclDefault, status, entries))
        return false;
    return true;
}

void SetAclReader(AclReader reader)
{
    s_aclReader.store(reader);
}

AclReader GetAclReader()
{
    AclReader reader = s_aclReader.load();
    return reader != nullptr ? reader : &ReadPosixAcl;
}

void getMod(unsigned perm, char text[4])
{
    text[0] = (perm & 4) ? 'r' : '-';
    text[1] = (perm & 2) ? 'w' : '-';
    text[2] = (perm & 1) ? 'x' : '-';
    text[3] = '\0';
}

std::string getUsr(const CHostDataSource& source, uint32_t id, bool names)
{
    wxString text, name;
    if (names && source.userName && source.userName(id, text, name))
        return QvaCore::ToBytes(name);
    return IdText(id);
}

std::string getGrp(const CHostDataSource& source, uint32_t id, bool names)
{
    wxString text, name;
    if (names && source.groupName && source.groupName(id, text, name))
        return QvaCore::ToBytes(name);
    return IdText(id);
}

bool getFormattedAcl(const CHostDataSource& source, const SAclEntry* entries, int count, char* buffer, size_t size,
                     bool names)
{
    if (size == 0 || buffer == nullptr || count <= 0 || entries == nullptr)
        return false;
    buffer[0] = '\0';
    size_t length = 0;
    bool appended = false;
    for (int k = 0; k < count; k++) {
        const SAclEntry& e = entries[k];
        char mod[4], piece[kPieceSize];
        getMod(e.perm, mod);
        piece[0] = '\0';
        switch (e.type) {
        case kAclOwner:
        case kAclUser: snprintf(piece, sizeof piece, "user:%s:%s", getUsr(source, e.id, names).c_str(), mod); break;
        case kAclOwningGroup: snprintf(piece, sizeof piece, "group::%s", mod); break;
        case kAclGroup: snprintf(piece, sizeof piece, "group:%s:%s", getGrp(source, e.id, names).c_str(), mod); break;
        case kAclMask: snprintf(piece, sizeof piece, "mask:%s", mod); break;
        case kAclOther: snprintf(piece, sizeof piece, "other:%s", mod); break;
        case kAclDefault | kAclOwner: snprintf(piece, sizeof piece, "default:user::%s", mod); break;
        case kAclDefault | kAclUser:
            snprintf(piece, sizeof piece, "default:user:%s:%s", getUsr(source, e.id, names).c_str(), mod);
            break;
        case kAclDefault | kAclOwningGroup: snprintf(piece, sizeof piece, "default:group::%s", mod); break;
        case kAclDefault | kAclGroup:
            snprintf(piece, sizeof piece, "default:group:%s:%s", getGrp(source, e.id, names).c_str(), mod);
            break;
        case kAclDefault | kAclMask: snprintf(piece, sizeof piece, "default:mask:%s", mod); break;
        case kAclDefault | kAclOther: snprintf(piece, sizeof piece, "default:other:%s", mod); break;
        default: continue;
        }
        size_t pieceLength = strlen(piece);
        size_t separator = length > 0 ? 1 : 0;
        if (pieceLength == 0 || length + separator + pieceLength >= size)
            continue;
        if (separator)
            buffer[length++] = ',';
        memcpy(buffer + length, piece, pieceLength + 1);
        length += pieceLength;
        appended = true;
    }
    return appended;
}

unsigned getPermissionMask(const SAclEntry* entries, int count)
{
    unsigned mask = 0;
    for (int k = 0; entries != nullptr && k < count; k++)
        if (entries[k].type == kAclMask)
            mask = entries[k].perm;
    return mask;
}

} // namespace ZRAgent
