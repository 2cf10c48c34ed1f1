#include "qvacore/Files.h"
#include "qvacore/Life.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qva::test::TempDir;

void Write(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(0, lstat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

} // namespace

TEST(files, secure_sets_owner_only_modes)
{
    TempDir t;
    std::string file = t.path() + "/f";
    std::string dir = t.path() + "/d";
    Write(file, "x", 0666);
    mkdir(dir.c_str(), 0777);
    chmod(dir.c_str(), 0777);
    Write(dir + "/inner", "y", 0644);
    EXPECT_TRUE(QvaCore::SecureFileOrDirectory(file));
    EXPECT_TRUE(QvaCore::SecureFileOrDirectory(dir));
    EXPECT_EQ(0600u, ModeOf(file));
    EXPECT_EQ(0700u, ModeOf(dir));
    EXPECT_EQ(0644u, ModeOf(dir + "/inner")) << "not recursive unless asked";
    EXPECT_TRUE(QvaCore::SecureFileOrDirectory(dir, true));
    EXPECT_EQ(0600u, ModeOf(dir + "/inner"));
    EXPECT_FALSE(QvaCore::SecureFileOrDirectory(t.path() + "/missing"));
    // A link is left alone: its target is not changed through it.
    std::string target = t.path() + "/target";
    Write(target, "z", 0644);
    ASSERT_EQ(0, symlink(target.c_str(), (t.path() + "/link").c_str()));
    EXPECT_TRUE(QvaCore::SecureFileOrDirectory(t.path() + "/link"));
    EXPECT_EQ(0644u, ModeOf(target));
}

TEST(files, copy_directory_is_recursive)
{
    TempDir t;
    std::string src = t.path() + "/src";
    mkdir(src.c_str(), 0755);
    mkdir((src + "/sub").c_str(), 0750);
    Write(src + "/a", "alpha", 0640);
    Write(src + "/sub/b", "beta", 0755);
    std::string dst = t.path() + "/dst/lib";
    mkdir((t.path() + "/dst").c_str(), 0700);
    ASSERT_TRUE(QvaCore::CopyDirectory(dst, src));
    std::ifstream a(dst + "/a"), b(dst + "/sub/b");
    std::string av, bv;
    a >> av;
    b >> bv;
    EXPECT_EQ("alpha", av);
    EXPECT_EQ("beta", bv);
    EXPECT_EQ(0755u, ModeOf(dst + "/sub/b"));
    EXPECT_FALSE(QvaCore::CopyDirectory(t.path() + "/x", t.path() + "/no-such-dir"));
}

TEST(files, mapped_file_and_errno_text)
{
    TempDir t;
    std::string f = t.path() + "/m";
    Write(f, "mapped bytes", 0600);
    QvaCore::CMappedFile m;
    ASSERT_TRUE(m.Create(f));
    ASSERT_EQ(12u, m.GetLength());
    EXPECT_EQ(0, memcmp(m.GetBase(), "mapped bytes", 12));
    m.Release();
    EXPECT_EQ(nullptr, m.GetBase());
    Write(t.path() + "/empty", "", 0600);
    EXPECT_TRUE(m.Create(t.path() + "/empty"));
    EXPECT_EQ(0u, m.GetLength());
    EXPECT_FALSE(m.Create(t.path() + "/missing"));
    EXPECT_FALSE(m.Create(t.path())) << "a directory is not mapped";
    EXPECT_EQ(wxString(strerror(ENOENT)), QvaCore::ErrnoToString(ENOENT));
}

TEST(files, crash_handler_writes_a_snapshot)
{
    TempDir t;
    std::string crash = t.path() + "/diag.core";
    pid_t pid = fork();
    if (pid == 0) {
        QvaCore::InitCrashHandler(crash.c_str(), "test");
        raise(SIGSEGV);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << "the signal still ends the process";
    EXPECT_EQ(SIGSEGV, WTERMSIG(status));
    std::ifstream in(crash);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ("signal 11", first);
    EXPECT_EQ(0600u, ModeOf(crash));
}

TEST(files, copy_keeps_links_and_remove_never_follows_them)
{
    TempDir t;
    std::string outside = t.path() + "/outside";
    mkdir(outside.c_str(), 0755);
    Write(outside + "/keep", "kept", 0644);
    std::string src = t.path() + "/lib";
    mkdir(src.c_str(), 0755);
    Write(src + "/libx.so.1", "x", 0755);
    ASSERT_EQ(0, symlink("libx.so.1", (src + "/libx.so").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (src + "/out").c_str()));

    std::string copy = t.path() + "/lib_copy";
    ASSERT_TRUE(QvaCore::CopyDirectory(copy, src));
    char target[64] = {};
    ASSERT_EQ(9, readlink((copy + "/libx.so").c_str(), target, sizeof target - 1)) << "a link stays a link";
    EXPECT_STREQ("libx.so.1", target);

    // A file copied over a link replaces the link, not what it points at.
    Write(t.path() + "/new", "new", 0644);
    ASSERT_TRUE(QvaCore::CopyEntry(copy + "/out", t.path() + "/new"));
    struct stat st;
    ASSERT_EQ(0, lstat((copy + "/out").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0, access((outside + "/keep").c_str(), F_OK));

    EXPECT_TRUE(QvaCore::RemoveDirectory(src + "/"));
    EXPECT_NE(0, access(src.c_str(), F_OK));
    EXPECT_EQ(0, access((outside + "/keep").c_str(), F_OK)) << "the link was removed, not followed";
    EXPECT_TRUE(QvaCore::RemoveDirectory(src)) << "nothing left is success";
    EXPECT_FALSE(QvaCore::RemoveDirectory("/"));
    EXPECT_FALSE(QvaCore::RemoveDirectory(""));
}
