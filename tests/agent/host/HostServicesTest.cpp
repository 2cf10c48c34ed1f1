// The host helpers: id lookups through the caches, the process identifier
// text and the file-time conversions.
#include "HostServices.h"

#include "AppHarness.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(HostServices, FileTimeConversions)
{
    struct Case {
        uint64_t in;
        int64_t unixMs;
        int64_t windowsMs;
    } cases[] = {
        {0, 0, 0},
        {999999, 0, 0},
        {1000000, 1, 0},
        {1700000000123456789ull, 1700000000123, 158355526412345},
        {116444736000000000ull - 1, 116444735999, 0},
        {116444736000000000ull, 116444736000, 0},
        {116444736000009999ull, 116444736000, 0},
        {116444736000010000ull, 116444736000, 1},
        {133000000000000000ull, 133000000000, 1655526400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ZRAgent::FileTimestampToJTimeUnix(c.in), c.unixMs);
        EXPECT_EQ(ZRAgent::FileTimestampToJTime(c.in), c.unixMs);
        EXPECT_EQ(ZRAgent::FileTimestampToJTimeWindows(c.in), c.windowsMs);
    }
}

TEST(HostServices, ProcessIdentifierAndAlternateStreams)
{
    EXPECT_EQ(ZRAgent::FormatHmdProcessIdentifier(true, 4242, "sshd"), "sshd/4242");
    EXPECT_EQ(ZRAgent::FormatHmdProcessIdentifier(false, 4242, "sshd"), "4242");
    uint64_t a = 7, b = 7;
    EXPECT_FALSE(ZRAgent::FileGetAlternateStreamInfo("/etc/passwd", a, b));
    std::vector<wxString> names = {"x"};
    EXPECT_TRUE(ZRAgent::FileGetAlternateStreams("/etc/passwd", names));
    EXPECT_TRUE(names.empty());
}

TEST(HostServices, IdsResolveFromTheFilesThroughTheCaches)
{
    qva::test::TempDir dir;
    std::string passwd = dir.path() + "/passwd", group = dir.path() + "/group";
    std::ofstream(passwd) << "root:x:0:0:root:/root:/bin/sh\nalice:x:1001:1001::/home/alice:/bin/sh\n";
    std::ofstream(group) << "root:x:0:\nbad\nstaff:x:50:alice,bob\nlast:x:60\n";
    wxString text, name;
    EXPECT_TRUE(ZRAgent::LookupUserId(passwd, 1001ul, text, name));
    EXPECT_EQ(text, "1001");
    EXPECT_EQ(name, "alice");
    // Groups resolve through the host's group database (the path is not
    // used); a group file of one's choosing is read by LookupGroupFile.
    EXPECT_TRUE(ZRAgent::LookupGroupId(group, 0ul, text, name));
    EXPECT_EQ(text, "0");
    EXPECT_EQ(name, "root");
    EXPECT_FALSE(ZRAgent::LookupGroupId(group, "3999999998", name)) << "no such group on this host";
    EXPECT_TRUE(name.empty());
    EXPECT_TRUE(ZRAgent::LookupGroupFile(group, "50", name));
    EXPECT_EQ(name, "staff");
    EXPECT_TRUE(ZRAgent::LookupGroupFile(group, "60", name)) << "no member field";
    EXPECT_EQ(name, "last");
    name.clear();
    EXPECT_FALSE(ZRAgent::LookupGroupFile(group, "51", name));
    EXPECT_TRUE(name.empty());
    EXPECT_FALSE(ZRAgent::LookupGroupFile(group, "x", name));

    // Cached: the file's later contents are not seen until the cache goes.
    std::ofstream(passwd) << "carol:x:1001:1001::/:/bin/sh\n";
    EXPECT_TRUE(ZRAgent::LookupUserId(passwd, "1001", name));
    EXPECT_EQ(name, "alice");
    agenttest::Harness h("qv_agent", {"-t", "-w", dir.path()});
    ASSERT_TRUE(h.ok);
    h.app->ClearGroupAndUserLookupCache();
    EXPECT_EQ(ZRAgent::UserNameCache().Size(), 0u);
    EXPECT_EQ(ZRAgent::GroupNameCache().Size(), 0u);
    EXPECT_TRUE(ZRAgent::LookupUserId(passwd, "1001", name));
    EXPECT_EQ(name, "carol");
    EXPECT_TRUE(ZRAgent::PerformCacheMaintenance(*h.app)) << "no reader threads: success";
}

} // namespace
