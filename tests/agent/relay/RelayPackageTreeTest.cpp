// The relay's package-tree work and its pattern-only product filter.
#include "PatternOnlyProducts.h"
#include "RelayPackageTree.h"

#include "tempdir.h"
#include "udlrepo.h"
#include "files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qva::test::ReadFile;
using qva::test::TempDir;
using qva::test::WriteFile;
using qva::test::PathExists;

mode_t Mode(const std::string& path)
{
    struct stat st{};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(RelayPackageTree, PublishGivesDirectories0711AndFiles0644WithoutFollowingLinks)
{
    TempDir dir;
    const std::string root = dir.file("udl");
    WriteFile(root + "/c3t7/1.0/.hidden/p.bin", "p");
    WriteFile(root + "/index", "i");
    WriteFile(dir.file("outside"), "o");
    chmod(dir.file("outside").c_str(), 0600);
    symlink(dir.file("outside").c_str(), (root + "/link").c_str());
    chmod((root + "/c3t7/1.0/.hidden/p.bin").c_str(), 0600);
    chmod((root + "/c3t7").c_str(), 0700);
    chmod(root.c_str(), 0700);
    ZRAgent::PublishTree(wxString(root + "/"));
    for (const char* d : {"", "/c3t7", "/c3t7/1.0", "/c3t7/1.0/.hidden"})
        EXPECT_EQ(0711u, Mode(root + d)) << d;
    EXPECT_EQ(0644u, Mode(root + "/c3t7/1.0/.hidden/p.bin"));
    EXPECT_EQ(0644u, Mode(root + "/index"));
    EXPECT_EQ(0600u, Mode(dir.file("outside")));
}

TEST(RelayPackageTree, PurgeRemovesLegacyZipsOnlyAndPlaceholderIsWritten)
{
    TempDir dir;
    const std::string packages = dir.file("packages");
    for (const char* name : {"a.zip", "b_merged.zip", "c.txt", "sub/d.zip"})
        WriteFile(packages + "/" + name, "x");
    const wxArrayString removed = ZRAgent::PurgeLegacyPackages(packages);
    ASSERT_EQ(1u, removed.size());
    EXPECT_TRUE(removed[0].EndsWith("/a.zip"));
    EXPECT_FALSE(PathExists(packages + "/a.zip"));
    for (const char* name : {"b_merged.zip", "c.txt", "sub/d.zip"})
        EXPECT_TRUE(PathExists(packages + "/" + name)) << name;

    wxString error;
    WriteFile(dir.file("server.ini"), "old and longer text than the placeholder");
    ASSERT_TRUE(ZRAgent::WriteServerIniPlaceholder(dir.file("server.ini"), error));
    EXPECT_EQ("[PATTERN]\n\n[ENGINE]\n\n[All_Product]\n\n", ReadFile(dir.file("server.ini")));
    EXPECT_EQ(0666u, Mode(dir.file("server.ini")));
    EXPECT_FALSE(ZRAgent::WriteServerIniPlaceholder(dir.file("missing/server.ini"), error));
    EXPECT_FALSE(error.empty());
}

TEST(RelayPackageTree, ManifestEntries)
{
    TempDir dir;
    struct Case
    {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"c22t2202v8.1.3l4p-1r3o1\n", {"c22t2202v8.1.3l4p-1r3o1"}},
        {"# products\n\n   \n  c1t2v1.0.0l1p1r1o1   # the console\nc3t4v1.0.0l1p1r1o1", {"c1t2v1.0.0l1p1r1o1", "c3t4v1.0.0l1p1r1o1"}},
        {"#only a comment\n   # another\n", {}},
        {"", {}},
        {"\tnot a product\r\n", {"not a product"}},
    };
    for (const Case& c : cases) {
        WriteFile(dir.file("qv_relay.manifest"), c.text);
        wxArrayString entries;
        ASSERT_TRUE(ZRAgent::ReadManifestEntries(dir.file("qv_relay.manifest"), entries)) << c.text;
        std::vector<std::string> got;
        for (const wxString& e : entries)
            got.push_back(e.ToStdString());
        EXPECT_EQ(c.entries, got) << c.text;
    }
    wxArrayString entries;
    EXPECT_FALSE(ZRAgent::ReadManifestEntries(dir.file("missing.manifest"), entries));
}

void SparseFile(const std::string& path, off_t size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, size));
    close(fd);
}

TEST(RelayPackageTree, LogRotatesOnlyAboveFiveMebibytes)
{
    TempDir dir;
    const std::string log = dir.file("access.log");
    SparseFile(log, 5242880);
    EXPECT_FALSE(ZRAgent::RotateLogIfLarge(log));
    EXPECT_TRUE(PathExists(log));
    WriteFile(log + ".old", "older");
    SparseFile(log, 5242881);
    EXPECT_TRUE(ZRAgent::RotateLogIfLarge(log));
    EXPECT_FALSE(PathExists(log));
    struct stat st{};
    ASSERT_EQ(0, stat((log + ".old").c_str(), &st));
    EXPECT_EQ(5242881, st.st_size);
    EXPECT_FALSE(ZRAgent::RotateLogIfLarge(dir.file("missing.log")));
}

TEST(RelayPatternOnly, KeepsPatternAndManagerComponentsAndMirrorsTheRestWhole)
{
    UDLRELAY_ComponentItem mixed[3] = {};
    mixed[0].productClass = 1;
    mixed[1].productClass = 3;
    mixed[2].productClass = 22;
    UDLRELAY_ComponentItem engineOnly[1] = {};
    engineOnly[0].productClass = 0;
    UDLRELAY_EntityItem items[3] = {};
    items[0].type = 10;
    items[0].components = mixed;
    items[0].componentCount = 3;
    items[1].type = 11;
    items[1].components = engineOnly;
    items[1].componentCount = 1;
    items[2].type = 12; // nothing known yet
    const UDLRELAY_EntityList held{items, 3};

    ZRAgent::CPatternOnlyProducts products(held);
    ASSERT_EQ(3u, products.Count());
    const UDLRELAY_Product* p = products.Products();
    EXPECT_EQ(10, p[0].type);
    ASSERT_EQ(2u, p[0].componentCount);
    EXPECT_EQ(3, p[0].components[0].productClass);
    EXPECT_EQ(22, p[0].components[1].productClass);
    EXPECT_FALSE(products.IsWhole(0));
    EXPECT_TRUE(products.IsWhole(1));
    EXPECT_EQ(0u, p[1].componentCount);
    EXPECT_TRUE(products.IsWhole(2));
    EXPECT_EQ(12, p[2].type);
}

} // namespace
