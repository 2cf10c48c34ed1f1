// The access control lists of files: entries read through POSIX ACLs
// (libacl) and the permission text the integrity scanners store.
//
// Entry types keep the values of the host's ACL tags, the same as the
// original platform's: owner 1, user 2, owning group 4, group 8, mask 16,
// other 32; an entry of the default ACL of a directory has 4096 added.
// Permission bits: read 4, write 2, execute 1.
#pragma once

#include "HostDataSource.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZRAgent {

struct SAclEntry
{
    int type;
    uint32_t id; // the owner's or owning group's id for types 1 and 4
    uint16_t perm;
};

enum {
    kAclOwner = 1,
    kAclUser = 2,
    kAclOwningGroup = 4,
    kAclGroup = 8,
    kAclMask = 16,
    kAclOther = 32,
    kAclDefault = 4096,
};

// Reads the entries of a file's ACL (the access ACL, then a directory's
// default ACL); `status` is the file's own (never a link's). True with no
// entries when the file system keeps no ACLs; false (errno set) when they
// cannot be read.
typedef bool (*AclReader)(const std::string& path, const struct stat& status, std::vector<SAclEntry>& entries);
bool ReadPosixAcl(const std::string& path, const struct stat& status, std::vector<SAclEntry>& entries);
// The reader FileGetSecurityInfo uses; null puts ReadPosixAcl back (tests).
void SetAclReader(AclReader reader);
AclReader GetAclReader();

// "rwx" letters ('-' for a missing bit) of bits 4, 2, 1 into `text` (4 bytes).
void getMod(unsigned perm, char text[4]);
// The user or group of an id: its name when `names` (the id text when it
// does not resolve), else its id text.
std::string getUsr(const CHostDataSource& source, uint32_t id, bool names);
std::string getGrp(const CHostDataSource& source, uint32_t id, bool names);
// The entries as "user:0:rwx,group::r-x,mask:r-x,other:r--,default:..."
// into `buffer` (always terminated within `size`); pieces that do not fit
// are left out. True when anything was written; false for no entries, no
// buffer or size 0.
bool getFormattedAcl(const CHostDataSource& source, const SAclEntry* entries, int count, char* buffer, size_t size,
                     bool names);
// The permission bits of the last mask entry (0 without one).
unsigned getPermissionMask(const SAclEntry* entries, int count);

} // namespace ZRAgent
