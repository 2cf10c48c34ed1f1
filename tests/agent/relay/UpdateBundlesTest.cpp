// Offline update bundles: which bundles a run takes, what a failing one
// does, what a created bundle holds, and a bundle made from relay A's
// package root mirrored by relay B through the relay library.
#include "TraceTrap.h"
#include "UdlRelayLibrary.h"
#include "UpdateBundles.h"

#include "tempdir.h"
#include "udlrepo.h"
#include "update/UpdateFixture.h"

#include "qvacore/Zip.h"
#include "files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using qva::test::ReadFile;
using qva::test::RepoComponent;
using qva::test::TempDir;
using qva::test::UdlRepo;
using qva::test::WriteFile;
using updatetest::FakeServices;
using qva::test::PathExists;

bool Record(void* user, const wxString& name)
{
    static_cast<std::vector<std::string>*>(user)->push_back(name.ToStdString());
    return true;
}

class UpdateBundles : public ::testing::Test
{
protected:
    UpdateBundles() : repo(dir.file("repo"))
    {
        RepoComponent c;
        c.productClass = 3;
        c.type = 7;
        c.version = "1.0.0";
        c.files = {{"pattern.bin", "pattern"}};
        repo.Publish({c});
        mkdir(program().c_str(), 0700);
        mkdir(root().c_str(), 0700);
        trap.m_bEnabled = true;
    }
    std::string program() const { return dir.file("P"); }
    std::string root() const { return dir.file("R") + "/"; }
    // A bundle of the repository in P.
    void Bundle(const std::string& name)
    {
        ASSERT_TRUE(QvaCore::Zip(program() + "/" + name + ".zip", repo.Root(), nullptr, nullptr));
    }
    bool Install(wxArrayString& list, bool& failed)
    {
        return ZRAgent::InstallNewUpdateBundles(program(), root(), ZRAgent::kMaxBundlesPerRun, list, failed, &trap);
    }

    FakeServices services;
    TempDir dir;
    UdlRepo repo;
    ZRAgent::CTraceTrap trap;
};

TEST_F(UpdateBundles, EightPerRunInstalledSkippedStaleTemporaryRemoved)
{
    wxArrayString list;
    bool failed = true;
    EXPECT_FALSE(Install(list, failed)) << "no bundle file";
    EXPECT_FALSE(failed);

    for (int i = 10; i < 20; ++i)
        Bundle("qvupdate_" + std::to_string(i));
    mkdir((root() + "bundle").c_str(), 0700);
    mkdir((root() + "bundle/qvupdate_10").c_str(), 0700); // installed already
    WriteFile(root() + "bundle/qvupdate_11.tmp/stale", "s");
    ASSERT_TRUE(Install(list, failed));
    EXPECT_FALSE(failed);
    ASSERT_EQ(8u, list.size());
    EXPECT_EQ("bundle/qvupdate_11", list[0].ToStdString());
    EXPECT_EQ("bundle/qvupdate_18", list[7].ToStdString());
    EXPECT_FALSE(PathExists(root() + "bundle/qvupdate_11.tmp/stale"));
    EXPECT_EQ(ReadFile(repo.Root() + "/index"), ReadFile(ZRAgent::BundleSourcePath(root(), list[0]).ToStdString() + "/index"));

    ZRAgent::CleanupUpdateBundles(root(), list, true);
    EXPECT_TRUE(PathExists(root() + "bundle/qvupdate_11"));
    EXPECT_FALSE(PathExists(root() + "bundle/qvupdate_11.tmp"));
    ASSERT_TRUE(Install(list, failed));
    ASSERT_EQ(1u, list.size()) << "the rest of the ten";
    EXPECT_EQ("bundle/qvupdate_19", list[0].ToStdString());
    ZRAgent::CleanupUpdateBundles(root(), list, false); // a failed mirror: extracted again next time
    EXPECT_FALSE(PathExists(root() + "bundle/qvupdate_19"));
    ASSERT_TRUE(Install(list, failed));
    EXPECT_EQ(1u, list.size());
}

TEST_F(UpdateBundles, ABadBundleFailsTheRun)
{
    Bundle("qvupdate_1");
    WriteFile(program() + "/qvupdate_2.zip", "not a zip");
    wxArrayString list;
    bool failed = false;
    ASSERT_TRUE(Install(list, failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(1u, list.size());
    EXPECT_FALSE(PathExists(root() + "bundle/qvupdate_2.tmp"));
    EXPECT_NE(wxNOT_FOUND, trap.GetText().Find("qvupdate_2.zip failed extract")) << trap.GetText();
}

TEST_F(UpdateBundles, ABundleOfRelayAInstallsOnRelayB)
{
    // Relay A's package root, with the relay's own folders a bundle leaves out.
    const std::string a = dir.file("A");
    const std::string lib = dir.file("L");
    mkdir(lib.c_str(), 0700);
    WriteFile(lib + "/libudlrelay.so", ReadFile(QVA_UDLRELAY_LIBRARY));
    repo.WriteTrustKey(lib);
    ZRAgent::UDLRelayLibrary library;
    ASSERT_TRUE(library.Load(lib + "/libudlrelay.so"));
    ASSERT_GT(library.UDLRELAY_Startup(0), 0);
    auto mirror = [&](const std::string& into, const std::string& from) {
        UDLRELAY_Context context = nullptr;
        EXPECT_GT(library.UDLRELAY_CreateContext(&context, wxString(into).wc_str()), 0);
        const wxString url(from);
        UDLRELAY_Source source{};
        source.url = const_cast<wchar_t*>(static_cast<const wchar_t*>(url.wc_str()));
        UDLRELAY_Product product{};
        void* result = nullptr;
        const int32_t status = library.UDLRELAY_Duplicate(context, &product, 1, &source, 1, &result);
        library.UDLRELAY_DestroyContext(context);
        return status;
    };
    ASSERT_GT(mirror(a, repo.Root()), 0);
    WriteFile(a + "/bundle/qvupdate_1/marker", "");
    WriteFile(a + "/upload/0000001", "body");

    ASSERT_TRUE(ZRAgent::ZipPackageRoot(a + "/", program() + "/qvupdate_7.zip"));
    std::vector<std::string> entries;
    const std::string listed = dir.file("listed");
    mkdir(listed.c_str(), 0700);
    ASSERT_TRUE(QvaCore::Unzip(program() + "/qvupdate_7.zip", listed, Record, &entries));
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ((std::vector<std::string>{"c3t7/1.0.0/pattern.bin", "index", "index.sig"}), entries);

    wxArrayString list;
    bool failed = true;
    ASSERT_TRUE(Install(list, failed));
    ASSERT_EQ(1u, list.size());
    const std::string b = dir.file("B");
    EXPECT_EQ(UDLRELAY_OK, mirror(b, ZRAgent::BundleSourcePath(root(), list[0]).ToStdString()));
    EXPECT_EQ("pattern", ReadFile(b + "/c3t7/1.0.0/pattern.bin"));
    ZRAgent::CleanupUpdateBundles(root(), list, true);
    library.UDLRELAY_Shutdown();
}

} // namespace
