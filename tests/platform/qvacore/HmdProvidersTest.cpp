#include "qvacore/HmdProviders.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

using namespace QvaCore;

namespace {

// The value list of attribute `name` of the record.
std::vector<wxString> Values(const CHostMetaData& record, const wxString& name)
{
    for (const CHostMetaDataAttribute& a : record.GetAttributes())
        if (a.name == name)
            return a.values;
    return {};
}

wxString One(const CHostMetaData& record, const wxString& name)
{
    std::vector<wxString> v = Values(record, name);
    return v.size() == 1 ? v[0] : wxString("<none>");
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

class hmd_files : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char resolved[PATH_MAX];
        ASSERT_NE(nullptr, realpath(dir.path().c_str(), resolved));
        root = resolved;
        Write(root + "/plain", "hello");
        mkdir((root + "/sub").c_str(), 0700);
        Write(root + "/sub/inner", "x");
        symlink((root + "/plain").c_str(), (root + "/link").c_str());
        mkdir((root + "/secret").c_str(), 0700);
        Write(root + "/secret/key", "k");
        symlink((root + "/secret/key").c_str(), (root + "/to-secret").c_str());
        AddHmdRefusedPaths({wxString(root + "/secret")});
    }
    qva::test::TempDir dir;
    std::string root;
};

} // namespace

TEST_F(hmd_files, paths_are_resolved_and_refused_ones_never_read)
{
    struct Case
    {
        const char* what;
        std::string path;
        bool read;
    };
    const Case cases[] = {
        {"a plain file", root + "/plain", true},
        {"dot-dot resolved", root + "/sub/../plain", true},
        {"a link to a plain file", root + "/link", true},
        {"relative", "plain", false},
        {"empty", "", false},
        {"missing", root + "/nothing", false},
        {"a refused folder's file", root + "/secret/key", false},
        {"a link into a refused folder", root + "/to-secret", false},
        {"dot-dot into a refused folder", root + "/sub/../secret/key", false},
        {"the shadow file", "/etc/shadow", false},
        {"a pseudo file system", "/proc/self/environ", false},
        {"a device", "/dev/zero", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const wxString argument(c.path);
        CHostMetaDataQueryResult info, contents;
        EXPECT_EQ(c.read, GetHmdFileInfo(info, 1, &argument));
        EXPECT_EQ(c.read, GetHmdFileContents(contents, 1, &argument));
        if (c.read) {
            ASSERT_EQ(1u, contents.GetRecords().size());
            EXPECT_EQ(wxString(root + "/plain"), contents.GetRecords()[0].GetKey()) << "the resolved path";
            EXPECT_EQ("aGVsbG8=", One(contents.GetRecords()[0], "data"));
            EXPECT_EQ("file", One(info.GetRecords()[0], "type"));
            EXPECT_EQ("5", One(info.GetRecords()[0], "size"));
        } else {
            EXPECT_TRUE(info.GetRecords().empty());
            EXPECT_TRUE(contents.GetRecords().empty());
        }
    }
    CHostMetaDataQueryResult none;
    EXPECT_FALSE(GetHmdFileContents(none, 0, nullptr)) << "no path given";
    const wxString folder(root + "/sub");
    EXPECT_FALSE(GetHmdFileContents(none, 1, &folder)) << "only regular files are read";
}

TEST_F(hmd_files, contents_are_cut_at_the_limit_and_listings_name_every_entry)
{
    Write(root + "/big", std::string(kHmdMaxFileBytes + 3, 'a'));
    const wxString big(root + "/big");
    CHostMetaDataQueryResult contents;
    ASSERT_TRUE(GetHmdFileContents(contents, 1, &big));
    EXPECT_EQ(wxString::Format("%zu", kHmdMaxFileBytes), One(contents.GetRecords()[0], "size"));
    EXPECT_EQ("true", One(contents.GetRecords()[0], "truncated"));

    const wxString folder(root + "/sub/..");
    CHostMetaDataQueryResult listing;
    ASSERT_TRUE(GetHmdDirectoryListing(listing, 1, &folder));
    std::map<wxString, wxString> types;
    for (const CHostMetaData& r : listing.GetRecords()) {
        EXPECT_EQ(wxString(root + "/") + One(r, "name"), r.GetKey());
        types[One(r, "name")] = One(r, "type");
    }
    EXPECT_EQ((std::map<wxString, wxString>{{"big", "file"}, {"link", "symlink"}, {"plain", "file"},
                                            {"secret", "directory"}, {"sub", "directory"},
                                            {"to-secret", "symlink"}}),
              types);
    EXPECT_EQ(6, listing.GetValue());
    const wxString refused(root + "/secret");
    CHostMetaDataQueryResult none;
    EXPECT_FALSE(GetHmdDirectoryListing(none, 1, &refused));
    const wxString file(root + "/plain");
    EXPECT_FALSE(GetHmdDirectoryListing(none, 1, &file));
}

TEST(hmd_environment, lists_the_variables_or_the_one_named)
{
    setenv("QVA_HMD_TEST", "v=1", 1);
    CHostMetaDataQueryResult all;
    ASSERT_TRUE(GetHmdEnvironment(all, 0, nullptr));
    bool found = false;
    for (const CHostMetaData& r : all.GetRecords())
        if (r.GetKey() == "QVA_HMD_TEST")
            found = r.GetType() == "environmentVariable" && One(r, "value") == "v=1";
    EXPECT_TRUE(found);
    const wxString name("QVA_HMD_TEST");
    CHostMetaDataQueryResult one;
    ASSERT_TRUE(GetHmdEnvironment(one, 1, &name));
    ASSERT_EQ(1u, one.GetRecords().size());
    EXPECT_EQ("v=1", One(one.GetRecords()[0], "value"));
}

TEST(hmd_capabilities, name_each_query_once)
{
    CHostMetaDataQueryCapabilitys list;
    ASSERT_TRUE(GetHmdQueryCapabilities(list));
    std::set<wxString> names;
    for (const CHostMetaDataQueryCapability& c : list) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_LE(c.minArguments, c.maxArguments) << c.name;
    }
    EXPECT_EQ(1u, names.count("getFileContents"));
    EXPECT_EQ(0u, names.count("getRegistryValue")) << "not answered on this platform";
}
