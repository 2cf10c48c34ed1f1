// The temporary folder goes with all it holds, read-only folders included,
// and never takes what a link inside it points to.
#include "tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

TEST(TempDir, UniqueFolderRemovedWithItsContent)
{
    std::string kept;
    {
        qva::test::TempDir a("qva-tempdir-test-"), b("qva-tempdir-test-");
        ASSERT_NE(a.path(), b.path());
        ASSERT_TRUE(fs::is_directory(a.path()));
        EXPECT_EQ(fs::path(a.path()).filename().string().rfind("qva-tempdir-test-", 0), 0u);
        fs::create_directories(a.file("x/y"));
        std::ofstream(a.file("x/y/z")) << "z";
        fs::permissions(a.file("x"), fs::perms::owner_read | fs::perms::owner_exec);
        kept = a.path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, LinksAreRemovedNotFollowed)
{
    qva::test::TempDir outside("qva-tempdir-test-");
    std::ofstream(outside.file("keep")) << "keep";
    {
        qva::test::TempDir t("qva-tempdir-test-");
        fs::create_directory_symlink(outside.path(), t.file("dir-link"));
        fs::create_symlink(outside.file("keep"), t.file("file-link"));
    }
    EXPECT_TRUE(fs::exists(outside.file("keep")));
}

TEST(TempDir, RemoveTreeOnALinkRemovesOnlyTheLink)
{
    qva::test::TempDir t("qva-tempdir-test-");
    fs::create_directory(t.file("target"));
    std::ofstream(t.file("target/keep")) << "keep";
    fs::create_directory_symlink(t.file("target"), t.file("link"));
    qva::test::RemoveTree(t.file("link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.file("link"))));
    EXPECT_TRUE(fs::exists(t.file("target/keep")));
}

// A test may leave a file immutable (chattr +i), which keeps even root from
// removing it; the folder still goes.
TEST(TempDir, ImmutableFileIsReleasedAndRemoved)
{
    std::string kept;
    {
        qva::test::TempDir t("qva-tempdir-test-");
        std::ofstream(t.file("locked")) << "x";
        int fd = open(t.file("locked").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        int flags = 0;
        bool set = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                   (flags |= FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
        close(fd);
        if (!set)
            GTEST_SKIP() << "immutable files need root and a file system that has them";
        kept = t.path();
    }
    EXPECT_FALSE(fs::exists(kept));
}

} // namespace
