// The installed-software provider over fixture package databases: the
// Solaris package folders (pkginfo keys, pkgmap size sums beyond 2^31) and
// the dpkg status file.
#include "HostDataSource.h"
#include "HostRecords.h"

#include "tempdir.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <utime.h>

using platformtest::Attr;
using platformtest::Find;
using platformtest::Names;
using qva::test::MakeFolders;

namespace {

ZRAgent::CHostDataSource RootSource(const qva::test::TempDir& dir)
{
    return ZRAgent::HostDataSourceOfRoot(wxString::FromUTF8(dir.path().c_str()), [] { return int64_t(0); });
}

TEST(HostSoftware, SolarisPackagesFromPkginfoAndPkgmap)
{
    qva::test::TempDir dir;
    std::string pkg = dir.path() + "/var/sadm/pkg";
    MakeFolders(pkg + "/SUNWcsu/save/pspool/SUNWcsu");
    MakeFolders(pkg + "/SUNWdirs/save/pspool/SUNWdirs");
    MakeFolders(pkg + "/SUNWnomap");
    std::ofstream(pkg + "/not-a-package") << "x";
    std::ofstream(pkg + "/SUNWcsu/pkginfo") << "PKG=SUNWcsu\nNAME=Core Solaris\nVERSION=11.10.0\nNAME=second\n"
                                               "VENDOR=Sun\nBASEDIR=/\nINSTDATE=Mar 14 2010 10:35";
    // Two files above 2 GiB, an editable file, a directory and a link that
    // are not counted, and the size-less header line.
    std::ofstream(pkg + "/SUNWcsu/save/pspool/SUNWcsu/pkgmap")
        << ": 1 4242\n1 f none /usr/big 0644 root bin 3000000000 1 1\n"
           "1 f none /usr/big2 0644 root bin 3000000000 1 1\n1 e none /etc/conf 0644 root sys 12 1 1\n"
           "1 d none /usr 0755 root sys\n1 s none /usr/link=big\n1 f none /usr/empty 0644 root bin 0 0 0\n";
    std::ofstream(pkg + "/SUNWdirs/pkginfo") << "NAME=\nVERSION=1\n";
    std::ofstream(pkg + "/SUNWdirs/save/pspool/SUNWdirs/pkgmap") << ": 1 2\n1 d none /opt 0755 root sys\n";

    QvaCore::CHostMetaDataQueryResult result;
    ASSERT_TRUE(ZRAgent::ReadInstalledSoftware(RootSource(dir), result));
    EXPECT_EQ(result.GetValue(), 1);
    ASSERT_EQ(result.GetRecords().size(), 3u);
    const QvaCore::CHostMetaData* csu = Find(result, "SUNWcsu");
    ASSERT_NE(csu, nullptr);
    EXPECT_EQ(csu->GetType(), "installedSoftware");
    EXPECT_EQ(Names(*csu), (std::vector<std::string>{"name", "version", "manufacturer", "installLocation",
                                                     "installedDate", "size"}));
    EXPECT_EQ(Attr(*csu, "name"), "Core Solaris") << "the first line of a key counts";
    EXPECT_EQ(Attr(*csu, "installedDate"), "Mar 14 2010 10:35") << "a last line without a newline keeps its end";
    EXPECT_EQ(Attr(*csu, "size"), "6000000012");
    const QvaCore::CHostMetaData* dirs = Find(result, "SUNWdirs");
    ASSERT_NE(dirs, nullptr);
    EXPECT_EQ(Attr(*dirs, "name"), "") << "a key line with only its newline gives an empty value";
    EXPECT_EQ(Attr(*dirs, "size"), "0") << "directories only";
    const QvaCore::CHostMetaData* nomap = Find(result, "SUNWnomap");
    ASSERT_NE(nomap, nullptr);
    EXPECT_TRUE(nomap->GetAttributes().empty()) << "neither pkginfo nor pkgmap";
}

TEST(HostSoftware, DebianPackagesFromTheDpkgStatusFile)
{
    setenv("TZ", "UTC0", 1);
    tzset();
    qva::test::TempDir dir;
    std::string dpkg = dir.path() + "/var/lib/dpkg";
    MakeFolders(dpkg + "/info");
    std::ofstream(dpkg + "/status") << "Package: bash\nStatus: install ok installed\nPriority: required\n"
                                       "Installed-Size: 7000\nMaintainer: Matthias Klose <doko@debian.org>\n"
                                       "Architecture: amd64\nVersion: 5.2.15-2+b2\nDescription: shell\n"
                                       " continued line: not a field\n\n"
                                       "Package: gone\nStatus: deinstall ok config-files\nVersion: 1\n\n"
                                       "Package: libc6\nStatus: hold ok installed\nArchitecture: amd64\n"
                                       "Multi-Arch: same\nVersion: 2.36-9\n";
    std::ofstream(dpkg + "/info/bash.list") << "/bin/bash\n";
    struct utimbuf times = {1700000000, 1700000000}; // 2023-11-14 22:13 UTC
    utime((dpkg + "/info/bash.list").c_str(), &times);

    QvaCore::CHostMetaDataQueryResult result;
    ASSERT_TRUE(ZRAgent::ReadInstalledSoftware(RootSource(dir), result));
    EXPECT_EQ(result.GetValue(), 1);
    ASSERT_EQ(result.GetRecords().size(), 2u) << "only installed packages";
    const QvaCore::CHostMetaData& bash = result.GetRecords()[0];
    EXPECT_EQ(bash.GetKey(), "bash");
    EXPECT_EQ(Names(bash), (std::vector<std::string>{"name", "version", "manufacturer", "installedDate", "size"}));
    EXPECT_EQ(Attr(bash, "version"), "5.2.15-2+b2");
    EXPECT_EQ(Attr(bash, "manufacturer"), "Matthias Klose <doko@debian.org>");
    EXPECT_EQ(Attr(bash, "installedDate"), "Nov 14 2023 22:13");
    EXPECT_EQ(Attr(bash, "size"), "7168000");
    EXPECT_EQ(result.GetRecords()[1].GetKey(), "libc6:amd64") << "a multi-arch package is named with its architecture";
    EXPECT_EQ(Attr(result.GetRecords()[1], "name"), "libc6");
}

TEST(HostSoftware, NoPackageDatabaseFailsTheQuery)
{
    qva::test::TempDir dir;
    QvaCore::CHostMetaDataQueryResult result;
    EXPECT_FALSE(ZRAgent::ReadInstalledSoftware(RootSource(dir), result));
    EXPECT_TRUE(result.GetRecords().empty());
}

// This host's own packages (a Debian system).
TEST(HostSoftware, ThisHostsPackagesIncludeTheCLibrary)
{
    QvaCore::CHostMetaDataQueryResult result;
    ASSERT_TRUE(ZRAgent::ReadInstalledSoftware(ZRAgent::HostDataSourceOfHost(), result));
    EXPECT_GT(result.GetRecords().size(), 50u);
    const QvaCore::CHostMetaData* libc = Find(result, "libc6:amd64");
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(Attr(*libc, "version"), "<absent>");
}

} // namespace
