// The user and group providers over a fixture passwd, shadow and group
// tree: the attribute order, the password-policy table, supplementary
// groups, and groups far larger than any fixed buffer.
#include "HostDataSource.h"
#include "HostRecords.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/stat.h>

using platformtest::Attr;
using platformtest::Find;
using platformtest::Names;

namespace {

const long kToday = 20468; // 2026-01-15
const int64_t kDayMs = 86400000;
const int64_t kNoon = kToday * kDayMs + 12 * 3600000;

std::string Day(long offset)
{
    return std::to_string(kToday + offset);
}

class HostAccounts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        mkdir((dir.path() + "/etc").c_str(), 0755);
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir.path() + "/etc/" + name) << text; }
    ZRAgent::CHostDataSource Source()
    {
        return ZRAgent::HostDataSourceOfRoot(wxString::FromUTF8(dir.path().c_str()), [] { return kNoon; });
    }
    qva::test::TempDir dir;
};

TEST_F(HostAccounts, UserRecordsCarryTheirAttributesInTheProvidersOrder)
{
    Write("passwd", "root:x:0:0:Super User:/root:/bin/sh\n# comment\nbad line\nnobody:x:65534:4242:::\n");
    Write("shadow", "root:$6$salt$hash:20000:1:30:7:5:" + Day(100) + ":\n");
    Write("group", "root:x:0:\nwheel:x:10:root\nstaff:x:50:alice,root\n");
    QvaCore::CHostMetaDataQueryResult result;
    ASSERT_TRUE(ZRAgent::ReadHostUsers(Source(), result));
    ASSERT_EQ(result.GetRecords().size(), 2u);
    const QvaCore::CHostMetaData& root = result.GetRecords()[0];
    EXPECT_EQ(root.GetType(), "user");
    EXPECT_EQ(root.GetKey(), "root");
    std::vector<std::string> expected = {"userFriendly",
                                         "user",
                                         "logonShell",
                                         "homeFolder",
                                         "fullName",
                                         "group",
                                         "groupFriendly",
                                         "passwordWarningDays",
                                         "passwordMinDaysBetweenChanges",
                                         "passwordExpiryInDays",
                                         "passwordExpiredDaysBeforeDisabled",
                                         "passwordNeverExpires",
                                         "passwordLastChanged",
                                         "passwordExpiry",
                                         "passwordHasExpired",
                                         "lockedOut",
                                         "disabled",
                                         "cannotChangePassword",
                                         "groups",
                                         "groupsFriendly"};
    EXPECT_EQ(Names(root), expected);
    EXPECT_EQ(Attr(root, "fullName"), "Super User");
    EXPECT_EQ(Attr(root, "groupFriendly"), "root");
    EXPECT_EQ(Attr(root, "passwordLastChanged"), std::to_string(20000 * kDayMs));
    EXPECT_EQ(Attr(root, "passwordExpiry"), std::to_string((kToday + 100) * kDayMs));
    EXPECT_EQ(Attr(root, "groups"), "10,50");
    EXPECT_EQ(Attr(root, "groupsFriendly"), "wheel,staff");

    // No shell, home or comment, a primary group that does not resolve, no
    // shadow entry, in no group.
    const QvaCore::CHostMetaData& nobody = result.GetRecords()[1];
    EXPECT_EQ(Names(nobody), (std::vector<std::string>{"userFriendly", "user"}));
    EXPECT_EQ(Attr(nobody, "user"), "65534");
}

TEST_F(HostAccounts, PasswordPolicyFollowsTheShadowEntry)
{
    struct Case
    {
        const char* name;
        std::string shadow; // password:lastchg:min:max:warn:inactive:expire
        const char* neverExpires;
        const char* hasExpired;
        const char* disabled;
        const char* lockedOut;
        const char* cannotChange;
    } cases[] = {
        {"forever", "$6$h:" + Day(-10) + ":0:99999:7:::", "true", "false", "false", "false", "false"},
        {"unsetmax", "$6$h:" + Day(-10) + "::::::", "true", "false", "false", "false", "<absent>"},
        {"aged", "$6$h:" + Day(-40) + ":0:30:7:::", "false", "true", "false", "false", "false"},
        {"agedout", "$6$h:" + Day(-40) + ":0:30:7:5::", "false", "true", "true", "false", "false"},
        {"grace", "$6$h:" + Day(-40) + ":0:30:7:20::", "false", "true", "false", "false", "false"},
        {"yesterday", "$6$h:" + Day(-1) + ":0:99999:7::" + Day(-1) + ":", "true", "false", "true", "false", "false"},
        {"tomorrow", "$6$h:" + Day(-1) + ":0:99999:7::" + Day(1) + ":", "true", "false", "false", "false", "false"},
        {"locked", "*LK*:" + Day(-1) + ":0:99999:7:::", "true", "false", "false", "true", "false"},
        {"lockedhash", "*LK*$6$h:" + Day(-1) + ":0:99999:7:::", "true", "false", "false", "false", "false"},
        {"bang", "!x:" + Day(-1) + ":0:99999:7:::", "true", "false", "false", "true", "false"},
        {"onechar", "x:" + Day(-1) + ":0:99999:7:::", "true", "false", "false", "true", "false"},
        {"nopassword", ":" + Day(-1) + ":0:99999:7:::", "true", "false", "false", "false", "false"},
        {"stuck", "$6$h:" + Day(-1) + ":40:30:7:::", "false", "false", "false", "false", "true"},
    };
    std::string passwd, shadow;
    for (const Case& c : cases) {
        passwd += std::string(c.name) + ":x:1000:1000::/home:/bin/sh\n";
        shadow += std::string(c.name) + ":" + c.shadow + ":\n";
    }
    Write("passwd", passwd);
    Write("shadow", shadow);
    Write("group", "");
    QvaCore::CHostMetaDataQueryResult result;
    ASSERT_TRUE(ZRAgent::ReadHostUsers(Source(), result));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QvaCore::CHostMetaData* r = Find(result, c.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Attr(*r, "passwordNeverExpires"), c.neverExpires);
        EXPECT_EQ(Attr(*r, "passwordHasExpired"), c.hasExpired);
        EXPECT_EQ(Attr(*r, "disabled"), c.disabled);
        EXPECT_EQ(Attr(*r, "lockedOut"), c.lockedOut);
        EXPECT_EQ(Attr(*r, "cannotChangePassword"), c.cannotChange);
    }
    EXPECT_EQ(Attr(*Find(result, "unsetmax"), "passwordExpiryInDays"), "<absent>") << "unset days are left out";
    EXPECT_EQ(Attr(*Find(result, "aged"), "passwordExpiryInDays"), "30");
}

// Thousands of members and accounts: nothing is cut, every account finds
// each of its groups (a group listing it twice counts twice), and both
// enumerations end.
TEST_F(HostAccounts, LargeGroupsAndManyAccountsAreReadWhole)
{
    const int kUsers = 3000, kGroups = 1500;
    std::string passwd, group, everyone;
    for (int u = 0; u < kUsers; u++) {
        passwd += "user" + std::to_string(u) + ":x:" + std::to_string(2000 + u) + ":100::/:/bin/sh\n";
        everyone += (u ? "," : "") + std::string("user") + std::to_string(u);
    }
    group += "everyone:x:100:" + everyone + "\n";
    for (int g = 0; g < kGroups; g++)
        group += "g" + std::to_string(g) + ":x:" + std::to_string(5000 + g) + ":user" + std::to_string(g % 10) + "\n";
    group += "twice:x:9999:user7,user7\n";
    Write("passwd", passwd);
    Write("group", group);

    QvaCore::CHostMetaDataQueryResult groups;
    ASSERT_TRUE(ZRAgent::ReadHostGroups(Source(), groups));
    ASSERT_EQ(groups.GetRecords().size(), static_cast<size_t>(kGroups + 2));
    EXPECT_EQ(Attr(groups.GetRecords()[0], "members"), everyone);
    EXPECT_EQ(Names(*Find(groups, "g3")), (std::vector<std::string>{"groupFriendly", "group", "members"}));

    QvaCore::CHostMetaDataQueryResult users;
    ASSERT_TRUE(ZRAgent::ReadHostUsers(Source(), users));
    ASSERT_EQ(users.GetRecords().size(), static_cast<size_t>(kUsers));
    const QvaCore::CHostMetaData& user7 = *Find(users, "user7");
    EXPECT_EQ(Attr(user7, "groupFriendly"), "everyone");
    std::string ids = "100", names = "everyone";
    for (int g = 7; g < kGroups; g += 10)
        ids += "," + std::to_string(5000 + g), names += ",g" + std::to_string(g);
    EXPECT_EQ(Attr(user7, "groups"), ids + ",9999,9999");
    EXPECT_EQ(Attr(user7, "groupsFriendly"), names + ",twice,twice");
    EXPECT_EQ(Attr(*Find(users, "user2999"), "groups"), "100");
}

TEST_F(HostAccounts, GroupsWithoutMembersAndUnreadableFiles)
{
    Write("group", "empty:x:7:\nnofield:x:8\nshort:x\n");
    QvaCore::CHostMetaDataQueryResult result;
    ASSERT_TRUE(ZRAgent::ReadHostGroups(Source(), result));
    ASSERT_EQ(result.GetRecords().size(), 2u) << "a line without a group id is not a group";
    for (const auto& r : result.GetRecords())
        EXPECT_EQ(Names(r), (std::vector<std::string>{"groupFriendly", "group"})) << r.GetKey();

    QvaCore::CHostMetaDataQueryResult none;
    EXPECT_FALSE(ZRAgent::ReadHostUsers(Source(), none)) << "no passwd file";
    ZRAgent::CHostDataSource missing = ZRAgent::HostDataSourceOfRoot("/nonexistent", [] { return kNoon; });
    EXPECT_FALSE(ZRAgent::ReadHostGroups(missing, none));
    EXPECT_TRUE(none.GetRecords().empty());
}

} // namespace
