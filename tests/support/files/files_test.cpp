#include "files.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

using qva::test::MakeFolders;
using qva::test::PathExists;
using qva::test::ReadFile;
using qva::test::TempDir;
using qva::test::WriteFile;

TEST(files, bytes_round_trip_and_a_rewrite_replaces_the_content)
{
    TempDir dir("files-");
    const std::string path = dir.file("f");
    const std::string bytes("a\0b\r\n\xff", 6);
    WriteFile(path, bytes);
    EXPECT_EQ(ReadFile(path), bytes);
    WriteFile(path, "x");
    EXPECT_EQ(ReadFile(path), "x");
}

TEST(files, missing_folders_are_made_and_unwritable_paths_throw)
{
    TempDir dir("files-");
    EXPECT_EQ(ReadFile(dir.file("none")), "");
    EXPECT_FALSE(PathExists(dir.file("none")));
    WriteFile(dir.file("a/b/c"), "x");
    EXPECT_EQ(ReadFile(dir.file("a/b/c")), "x");
    MakeFolders(dir.file("d/e/"));
    EXPECT_TRUE(PathExists(dir.file("d/e")));
    WriteFile(dir.file("plain"), "");
    EXPECT_THROW(MakeFolders(dir.file("plain")), std::runtime_error);
    EXPECT_THROW(WriteFile(dir.file("plain/under-a-file"), "x"), std::runtime_error);
    EXPECT_THROW(WriteFile(dir.path(), "x"), std::runtime_error);
}

TEST(files, a_dangling_link_exists)
{
    TempDir dir("files-");
    ASSERT_EQ(symlink("nowhere", dir.file("link").c_str()), 0);
    EXPECT_TRUE(PathExists(dir.file("link")));
    EXPECT_TRUE(PathExists(dir.path()));
}
