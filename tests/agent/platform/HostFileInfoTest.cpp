// The file helpers: times and size by lstat, owner, group and permission
// texts (POSIX ACLs of real files, a fake ACL reader, synthetic entry
// lists), and the ELF test on crafted headers.
#include "AgentApp.h"
#include "HostAcl.h"
#include "SecurityTextCache.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Text(const wxString& s)
{
    return s.utf8_string();
}

TEST(HostFileInfo, TimestampsInNanosecondsWithoutFollowingLinks)
{
    qva::test::TempDir dir;
    std::string file = dir.path() + "/f", link = dir.path() + "/l";
    std::ofstream(file) << "12345";
    struct timespec times[2] = {{1700000000, 123456789}, {1600000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(symlink("f", link.c_str()), 0);

    int64_t accessed = 0, modified = 0, changed = 0, size = 0;
    struct stat st;
    ASSERT_TRUE(CAgentApp::GetFileTimestamps(file, &accessed, &modified, &changed, &size, &st));
    EXPECT_EQ(accessed, 1700000000123456789LL);
    EXPECT_EQ(modified, 1600000000987654321LL);
    EXPECT_EQ(changed, static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
    EXPECT_EQ(size, 5);
    ASSERT_TRUE(CAgentApp::GetFileTimestamps(link, nullptr, nullptr, nullptr, &size, nullptr));
    EXPECT_EQ(size, 1) << "the link itself";
    EXPECT_FALSE(CAgentApp::GetFileTimestamps(dir.path() + "/missing", &accessed, nullptr, nullptr, nullptr, nullptr));
}

bool SetAcl(const std::string& path, acl_type_t type, const char* text)
{
    acl_t acl = acl_from_text(text);
    if (acl == nullptr)
        return false;
    int rc = acl_set_file(path.c_str(), type, acl);
    acl_free(acl);
    return rc == 0;
}

TEST(HostFileInfo, PermissionsFromTheAclsOfRealFiles)
{
    qva::test::TempDir dir;
    std::string file = dir.path() + "/f", sub = dir.path() + "/d", link = dir.path() + "/l";
    std::ofstream(file) << "x";
    chmod(file.c_str(), 0640);
    mkdir(sub.c_str(), 0750);
    symlink("f", link.c_str());
    wxString uid, user, gid, group, permissions, acl;

    ASSERT_TRUE(CAgentApp::FileGetSecurityInfo(file, uid, user, gid, group, permissions, acl));
    EXPECT_EQ(Text(uid), std::to_string(getuid()));
    EXPECT_EQ(Text(gid), std::to_string(getgid()));
    EXPECT_EQ(Text(user), "root");
    EXPECT_EQ(Text(group), "root");
    std::string owner = std::to_string(getuid());
    EXPECT_EQ(Text(permissions), "user:" + owner + ":rw-,group::r--,other:---") << "the three entries of every file";
    EXPECT_EQ(Text(acl), "user:root:rw-,group::r--,other:---");

    if (!SetAcl(file, ACL_TYPE_ACCESS, "u::rw-,u:4242:r--,g::r--,g:4343:rw-,m::rw-,o::---"))
        GTEST_SKIP() << "no ACL support here: " << strerror(errno);
    ASSERT_TRUE(SetAcl(sub, ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::---"));
    permissions.clear();
    ASSERT_TRUE(CAgentApp::FileGetSecurityInfo(file, uid, user, gid, group, permissions, acl));
    EXPECT_EQ(Text(permissions), "user:" + owner + ":rw-,user:4242:r--,group::r--,group:4343:rw-,mask:rw-,other:---");
    EXPECT_EQ(Text(acl), "user:root:rw-,user:4242:r--,group::r--,group:4343:rw-,mask:rw-,other:---")
        << "ids without a name keep their number";
    permissions.clear();
    ASSERT_TRUE(CAgentApp::FileGetSecurityInfo(sub, uid, user, gid, group, permissions, acl));
    EXPECT_EQ(Text(permissions),
              "user:" + owner + ":rwx,group::r-x,other:---,default:user::rwx,default:group::r-x,default:other:---");

    permissions.clear();
    acl = "untouched";
    ASSERT_TRUE(CAgentApp::FileGetSecurityInfo(link, uid, user, gid, group, permissions, acl));
    EXPECT_EQ(Text(permissions), "0120777") << "a link is not read through to its target's ACL";
    EXPECT_EQ(Text(acl), "untouched");
    EXPECT_FALSE(CAgentApp::FileGetSecurityInfo(dir.path() + "/missing", uid, user, gid, group, permissions, acl));
}

// The entries of an ACL as libacl reads it (tags, ids of named entries,
// permission bits), `offset` added to each tag.
void LibaclEntries(const std::string& path, acl_type_t type, int offset, const struct stat& st,
                   std::vector<ZRAgent::SAclEntry>& out)
{
    acl_t acl = acl_get_file(path.c_str(), type);
    ASSERT_NE(acl, nullptr) << path << ": " << strerror(errno);
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t bits;
        acl_get_tag_type(entry, &tag);
        acl_get_permset(entry, &bits);
        uint32_t id = tag == ACL_USER_OBJ ? st.st_uid : tag == ACL_GROUP_OBJ ? st.st_gid : 0;
        if (tag == ACL_USER || tag == ACL_GROUP) {
            void* qualifier = acl_get_qualifier(entry);
            id = *static_cast<id_t*>(qualifier);
            acl_free(qualifier);
        }
        const int perm = (acl_get_perm(bits, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(bits, ACL_WRITE) == 1 ? 2 : 0) |
                         (acl_get_perm(bits, ACL_EXECUTE) == 1 ? 1 : 0);
        out.push_back(ZRAgent::SAclEntry{tag + offset, id, static_cast<uint16_t>(perm)});
    }
    acl_free(acl);
}

// A file without an ACL of its own gets its entries from the mode without
// libacl; they must be those libacl gives, for files and directories, with
// and without ACLs kept.
TEST(HostFileInfo, AclEntriesAreThoseLibaclReads)
{
    qva::test::TempDir dir;
    struct Case
    {
        const char* name;
        bool directory;
        mode_t mode;
        const char* access;   // an access ACL set on it, or null
        const char* defaults; // a directory's default ACL set on it, or null
    } cases[] = {
        {"none", false, 0000, nullptr, nullptr},
        {"owner only", false, 0600, nullptr, nullptr},
        {"group only", false, 0070, nullptr, nullptr},
        {"other only", false, 0007, nullptr, nullptr},
        {"mixed bits", false, 0754, nullptr, nullptr},
        {"set-id bits", false, 06751, nullptr, nullptr},
        {"directory", true, 0750, nullptr, nullptr},
        {"sticky directory", true, 01777, nullptr, nullptr},
        {"named entries", false, 0640, "u::rw-,u:4242:r--,g::r--,g:4343:rw-,m::rw-,o::---", nullptr},
        {"directory with a default", true, 0755, nullptr, "u::rwx,g::r-x,o::---"},
        {"directory with both", true, 0755, "u::rwx,u:4242:r-x,g::r-x,m::r-x,o::r-x", "u::rwx,g::r-x,o::---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/" + c.name;
        if (c.directory)
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else
            std::ofstream(path) << "x";
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (c.access != nullptr && !SetAcl(path, ACL_TYPE_ACCESS, c.access))
            GTEST_SKIP() << "no ACL support here: " << strerror(errno);
        if (c.defaults != nullptr && !SetAcl(path, ACL_TYPE_DEFAULT, c.defaults))
            GTEST_SKIP() << "no ACL support here: " << strerror(errno);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);

        std::vector<ZRAgent::SAclEntry> expected, got;
        LibaclEntries(path, ACL_TYPE_ACCESS, 0, st, expected);
        if (c.directory)
            LibaclEntries(path, ACL_TYPE_DEFAULT, ZRAgent::kAclDefault, st, expected);
        ASSERT_TRUE(ZRAgent::ReadPosixAcl(path, st, got));
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].type, expected[i].type) << "entry " << i;
            EXPECT_EQ(got[i].id, expected[i].id) << "entry " << i;
            EXPECT_EQ(got[i].perm, expected[i].perm) << "entry " << i;
        }
    }
}

// With a cache, the texts of every file are those made without one,
// whether the file is the first of its owner, group and ACL or not.
TEST(HostFileInfo, CachedTextsAreThoseOfEachFile)
{
    qva::test::TempDir dir;
    struct Case
    {
        const char* name;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        const char* access; // an access ACL set on it, or null
    } cases[] = {
        {"a", 0644, 0, 0, nullptr},
        {"b", 0644, 0, 0, nullptr},
        {"other mode", 0640, 0, 0, nullptr},
        {"other owner", 0644, 4242, 0, nullptr},
        {"other group", 0644, 0, 4343, nullptr},
        {"both others", 0644, 4242, 4343, nullptr},
        {"named entries", 0640, 0, 0, "u::rw-,u:4242:r--,g::r--,m::r--,o::---"},
        {"named again", 0640, 0, 0, "u::rw-,u:4242:r--,g::r--,m::r--,o::---"},
        {"other named", 0640, 0, 0, "u::rw-,u:4343:r--,g::r--,m::r--,o::---"},
        {"a again", 0644, 0, 0, nullptr},
    };
    ZRAgent::CSecurityTextCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path() + "/" + c.name;
        std::ofstream(path) << "x";
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        if (chown(path.c_str(), c.uid, c.gid) != 0)
            GTEST_SKIP() << "files cannot be given away here: " << strerror(errno);
        if (c.access != nullptr && !SetAcl(path, ACL_TYPE_ACCESS, c.access))
            GTEST_SKIP() << "no ACL support here: " << strerror(errno);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        wxString expected[6], got[6];
        ASSERT_TRUE(CAgentApp::FileGetSecurityInfo(path, expected[0], expected[1], expected[2], expected[3],
                                                   expected[4], expected[5]));
        for (int pass = 0; pass < 2; ++pass) {
            for (wxString& text : got)
                text.clear();
            ASSERT_TRUE(
                CAgentApp::FileGetSecurityInfo(path, st, &cache, got[0], got[1], got[2], got[3], got[4], got[5]));
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(Text(got[i]), Text(expected[i])) << "text " << i << ", pass " << pass;
        }
    }
}

bool FailingReader(const std::string&, const struct stat&, std::vector<ZRAgent::SAclEntry>&)
{
    errno = EIO;
    return false;
}
bool NoAclReader(const std::string&, const struct stat&, std::vector<ZRAgent::SAclEntry>& entries)
{
    entries.clear();
    return true;
}

TEST(HostFileInfo, WithoutAnAclThePermissionsAreTheOctalMode)
{
    qva::test::TempDir dir;
    std::string file = dir.path() + "/f";
    std::ofstream(file) << "x";
    chmod(file.c_str(), 04751);
    for (ZRAgent::AclReader reader : {&FailingReader, &NoAclReader}) {
        ZRAgent::SetAclReader(reader);
        wxString uid, user, gid, group, permissions, acl = "untouched";
        EXPECT_TRUE(CAgentApp::FileGetSecurityInfo(file, uid, user, gid, group, permissions, acl));
        EXPECT_EQ(Text(permissions), "0104751") << "file type bits included";
        EXPECT_EQ(Text(acl), "untouched");
    }
    ZRAgent::SetAclReader(nullptr);
}

TEST(HostFileInfo, FormattedAclOfSyntheticEntries)
{
    qva::test::TempDir dir;
    mkdir((dir.path() + "/etc").c_str(), 0755);
    std::ofstream(dir.path() + "/etc/passwd") << "alice:x:1001:1001::/:/bin/sh\n";
    std::ofstream(dir.path() + "/etc/group") << "staff:x:50:\n";
    ZRAgent::CHostDataSource source = ZRAgent::HostDataSourceOfRoot(wxString::FromUTF8(dir.path().c_str()), nullptr);
    const ZRAgent::SAclEntry entries[] = {
        {1, 1001, 7}, {2, 1001, 4},    {2, 77, 0},   {4, 50, 5},    {8, 50, 6},   {16, 0, 5},   {32, 0, 1},
        {4097, 0, 7}, {4098, 1001, 2}, {4100, 0, 5}, {4104, 50, 1}, {4112, 0, 3}, {4128, 0, 0}, {64, 0, 7},
    };
    int count = static_cast<int>(sizeof entries / sizeof entries[0]);
    char buffer[4096];
    ASSERT_TRUE(ZRAgent::getFormattedAcl(source, entries, count, buffer, sizeof buffer, false));
    EXPECT_STREQ(buffer, "user:1001:rwx,user:1001:r--,user:77:---,group::r-x,group:50:rw-,mask:r-x,other:--x,"
                         "default:user::rwx,default:user:1001:-w-,default:group::r-x,default:group:50:--x,"
                         "default:mask:-wx,default:other:---");
    ASSERT_TRUE(ZRAgent::getFormattedAcl(source, entries, count, buffer, sizeof buffer, true));
    EXPECT_STREQ(buffer, "user:alice:rwx,user:alice:r--,user:77:---,group::r-x,group:staff:rw-,mask:r-x,other:--x,"
                         "default:user::rwx,default:user:alice:-w-,default:group::r-x,default:group:staff:--x,"
                         "default:mask:-wx,default:other:---");

    // Pieces that do not fit are left out; later ones that fit still come.
    ASSERT_TRUE(ZRAgent::getFormattedAcl(source, entries + 5, 2, buffer, 10, false));
    EXPECT_STREQ(buffer, "mask:r-x") << "mask:r-x,other:--x needs 19 bytes";
    const ZRAgent::SAclEntry longThenShort[] = {{4097, 0, 7}, {32, 0, 1}};
    ASSERT_TRUE(ZRAgent::getFormattedAcl(source, longThenShort, 2, buffer, 10, false));
    EXPECT_STREQ(buffer, "other:--x");
    EXPECT_FALSE(ZRAgent::getFormattedAcl(source, entries, count, buffer, 0, false));
    EXPECT_FALSE(ZRAgent::getFormattedAcl(source, entries, 0, buffer, sizeof buffer, false));
    EXPECT_FALSE(ZRAgent::getFormattedAcl(source, entries, count, nullptr, sizeof buffer, false));
    EXPECT_FALSE(ZRAgent::getFormattedAcl(source, entries + 13, 1, buffer, sizeof buffer, false)) << "unknown type";

    EXPECT_EQ(ZRAgent::getPermissionMask(entries, count), 5u) << "the access mask, not the default mask";
    EXPECT_EQ(ZRAgent::getPermissionMask(entries, 0), 0u);
    char mod[4];
    ZRAgent::getMod(6, mod);
    EXPECT_STREQ(mod, "rw-");
}

std::string Elf(unsigned char cls, unsigned char data, uint16_t type, uint16_t machine, size_t size = 64)
{
    std::string h(size, '\0');
    memcpy(&h[0],
           "\x7f"
           "ELF",
           4);
    h[4] = static_cast<char>(cls);
    h[5] = static_cast<char>(data);
    bool big = data == 2;
    auto half = [&h, big](size_t at, uint16_t v) {
        h[at] = static_cast<char>(big ? v >> 8 : v & 0xFF);
        h[at + 1] = static_cast<char>(big ? v & 0xFF : v >> 8);
    };
    half(16, type);
    half(18, machine);
    return h;
}

TEST(HostFileInfo, ExecutableMeansAnElfHeaderOfAKnownTypeAndMachine)
{
    struct Case
    {
        const char* what;
        std::string content;
        bool executable;
    } cases[] = {
        {"x86-64 executable", Elf(2, 1, 2, 62), true},
        {"big-endian SPARC", Elf(1, 2, 2, 2), true},
        {"shared object", Elf(2, 1, 3, 3), true},
        {"core file, type 4", Elf(2, 1, 4, 94), true},
        {"type 5", Elf(2, 1, 5, 62), false},
        {"machine 95", Elf(2, 1, 2, 95), false},
        {"byte-swapped type read big-endian", Elf(2, 2, 0x0200, 62), false},
        {"data byte 3", Elf(2, 3, 2, 62), false},
        {"class 3", Elf(3, 1, 2, 62), false},
        {"52 bytes", Elf(2, 1, 2, 62, 52), true},
        {"40 bytes", Elf(2, 1, 2, 62, 40), false},
        {"shell script", "#!/bin/sh\necho hello, this script is long enough to be read whole\n", false},
        {"empty", "", false},
    };
    qva::test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.path() + "/candidate";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char skip[3];
        ASSERT_GE(read(fd, skip, sizeof skip), 0) << "the test seeks back to the start";
        EXPECT_EQ(CAgentApp::isExecutable(fd), c.executable);
        EXPECT_EQ(CAgentApp::FileIsExecutable("/not/used", fd), c.executable);
        close(fd);
    }
    int fd = open("/bin/sh", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(CAgentApp::isExecutable(fd));
    close(fd);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    EXPECT_FALSE(CAgentApp::isExecutable(pipeFds[0])) << "no seek on a pipe";
    close(pipeFds[0]);
    close(pipeFds[1]);
}

} // namespace
