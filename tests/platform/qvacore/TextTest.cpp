#include "qvacore/Bytes.h"
#include "qvacore/Host.h"
#include "qvacore/HostMetaData.h"
#include "qvacore/Text.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/filefn.h>

#include <cstring>
#include <set>
#include <unordered_set>

#include <unistd.h>

using namespace QvaCore;

TEST(text, guid_parse_and_print)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"00112233-4455-6677-8899-AABBCCDDEEFF", true},
        {"00112233-4455-6677-8899-aabbccddeeff", true},
        {"{00112233-4455-6677-8899-AABBCCDDEEFF}", true},
        {"00112233-4455-6677-8899-AABBCCDDEEF", false},
        {"001122334-455-6677-8899-AABBCCDDEEFF", false},
        {"00112233-4455-6677-8899-AABBCCDDEEFG", false},
        {"{00112233-4455-6677-8899-AABBCCDDEEFF", false},
        {"", false},
    };
    for (const Case& c : cases) {
        GUID g;
        g.bytes[0] = 0x77;
        EXPECT_EQ(c.ok, Parse(c.text, g)) << c.text;
        if (c.ok) {
            EXPECT_EQ(0x00, g.bytes[0]);
            EXPECT_EQ(0xFF, g.bytes[15]);
            EXPECT_EQ("00112233-4455-6677-8899-AABBCCDDEEFF", toString(g));
        } else {
            EXPECT_EQ(0x77, g.bytes[0]) << "a failed parse leaves the GUID alone";
        }
    }
}

TEST(text, hex_and_id_sets)
{
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ("000FA5FF", toHexString(bytes, 4, false));
    EXPECT_EQ("00:0F:A5:FF", toHexString(bytes, 4, true));
    EXPECT_EQ("", toHexString(bytes, 0, true));
    unsigned char sha1[20] = {};
    EXPECT_EQ(59u, toHexString(sha1, 20, true).length()) << "fingerprint form";

    std::unordered_set<int64_t> ids{42, -1, 7};
    EXPECT_EQ("-1,7,42", toString(ids));
    EXPECT_EQ("", toString(std::set<int64_t>{}));
}

TEST(text, bounded_string_helpers_never_overrun)
{
    struct Case {
        const char* start;
        const char* add;
        size_t size;
        bool fits;
        const char* result;
    } cases[] = {
        {"", "abc", 8, true, "abc"},
        {"ab", "cd", 5, true, "abcd"},
        {"ab", "cde", 5, false, "abcd"},
        {"abcd", "x", 5, false, "abcd"},
        {"", "", 1, true, ""},
        {"", "x", 1, false, ""},
    };
    for (const Case& c : cases) {
        char buf[16];
        memset(buf, '#', sizeof buf);
        strcpy(buf, c.start);
        EXPECT_EQ(c.fits, strcat_safe(buf, c.size, c.add)) << c.start << "+" << c.add;
        EXPECT_STREQ(c.result, buf);
        EXPECT_EQ('#', buf[c.size]) << "byte past the size was written";
    }
    char buf[8];
    memset(buf, '#', sizeof buf);
    EXPECT_FALSE(strcpy_safe(buf, 4, "toolong"));
    EXPECT_STREQ("too", buf);
    EXPECT_EQ('#', buf[4]);
    EXPECT_TRUE(strcpy_safe(buf, 4, "ok"));
    EXPECT_TRUE(snprintfcat(buf, 8, "%d", 12));
    EXPECT_STREQ("ok12", buf);
    EXPECT_FALSE(snprintfcat(buf, 8, "%s", "3456"));
    EXPECT_STREQ("ok12345", buf);
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(strcat_safe(unterminated, 4, "x"));
    EXPECT_EQ('\0', unterminated[3]);
}

TEST(text, base64)
{
    struct Case {
        const char* coded;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"Zg==", true, "f"},
        {"Zm8=", true, "fo"},
        {"Zm9v", true, "foo"},
        {"PGRl\nY29k\r\nZXI+", true, "<decoder>"},
        {"AP8A", true, std::string("\0\xff\0", 3)},
        {"Zm9", false, ""},
        {"Zm9*", false, ""},
        {"Z===", false, ""},
        {"Zg==Zm9v", false, ""},
    };
    for (const Case& c : cases) {
        std::string bytes = "old";
        EXPECT_EQ(c.ok, fromBase64String(c.coded, bytes)) << c.coded;
        EXPECT_EQ(c.bytes, bytes) << c.coded;
        if (c.ok) {
            std::string back;
            EXPECT_TRUE(fromBase64String(toBase64String(bytes), back));
            EXPECT_EQ(bytes, back) << c.coded;
        }
    }
    EXPECT_EQ("a/b//c", ReplaceBars("a|b||c"));
}

TEST(text, scrub_wipes_and_empties)
{
    wxString s = "secret";
    Scrub(s);
    EXPECT_TRUE(s.empty());
    std::string b = "secret";
    Scrub(b);
    EXPECT_TRUE(b.empty());
    wxMemoryBuffer m;
    m.AppendData("key", 3);
    const char* data = static_cast<const char*>(m.GetData());
    Scrub(m);
    EXPECT_EQ(0u, m.GetDataLen());
    EXPECT_EQ(0, data[0]);
    EXPECT_EQ(0, data[2]);
}

TEST(bytes, every_byte_string_round_trips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string cases[] = {"", "plain", "caf\xC3\xA9", "\xFF\xFE bad utf8 \xC3", all};
    for (const std::string& c : cases)
        EXPECT_EQ(c, ToBytes(FromBytes(c)));
    EXPECT_EQ(wxString::FromUTF8("caf\xC3\xA9"), FromBytes("caf\xC3\xA9"));
}

// File names and arguments use the same conversion: a path that is not
// UTF-8 is created and found at its exact bytes through wx calls.
TEST(bytes, file_names_and_arguments_keep_their_bytes)
{
    wxMBConv* previous = wxConvFileName;
    UseBytesForFileNames();
    EXPECT_EQ(&BytesConv(), wxConvFileName);
    qva::test::TempDir tmp("qva-bytes-");
    const std::string dir = tmp.file("w\xE9\xFF");
    const wxString name = FromBytes(dir);
    EXPECT_TRUE(wxMkdir(name, 0700));
    EXPECT_EQ(0, access(dir.c_str(), F_OK)) << "made at the exact bytes";
    EXPECT_TRUE(wxDirExists(name));
    EXPECT_TRUE(wxRmdir(name));
    wxConvFileName = previous;

    char a0[] = "prog", a1[] = "-w", a2[] = "/tmp/w\xC3\xA9", a3[] = "\xE9\xFF";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    CBytesArgs args(4, argv);
    ASSERT_EQ(4, args.Count());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::string(argv[i]), ToBytes(wxString(args.Values()[i]))) << i;
    EXPECT_EQ(nullptr, args.Values()[4]);
    EXPECT_EQ(wxString::FromUTF8("/tmp/w\xC3\xA9"), wxString(args.Values()[2]));
}

TEST(host, ipv4_literals)
{
    struct Case {
        const char* text;
        bool v4;
    } cases[] = {{"127.0.0.1", true}, {"255.255.255.255", true}, {"256.1.1.1", false}, {"::1", false},
                 {"example.com", false}, {"", false}, {"1.2.3", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.v4, IsIPv4Host(c.text)) << c.text;
    EXPECT_FALSE(GetPlatformString().empty());
    CInterfaces ifs;
    ASSERT_TRUE(GetPlatformInterfaces(ifs));
    bool loopback = false;
    for (const CInterface& i : ifs)
        loopback = loopback || i.name == "lo";
    EXPECT_TRUE(loopback);
}

TEST(host, lookup_uid_reads_a_passwd_file)
{
    char tmpl[] = "/tmp/qvapasswdXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    const char text[] = "root:x:0:0:root:/root:/bin/sh\n#comment\nbroken line\nweb:x:33:33::/var/www:/bin/false\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof text - 1), write(fd, text, sizeof text - 1));
    close(fd);
    struct Case {
        const char* id;
        bool found;
        const char* name;
    } cases[] = {{"0", true, "root"}, {"33", true, "web"}, {"34", false, ""}, {"x", false, ""}, {"", false, ""}};
    for (const Case& c : cases) {
        wxString name;
        EXPECT_EQ(c.found, LookupUID(tmpl, c.id, name)) << c.id;
        if (c.found) {
            EXPECT_EQ(c.name, name) << c.id;
        }
    }
    unlink(tmpl);
}

TEST(host, metadata_result_hash_sees_every_change)
{
    auto make = [](const char* type, const char* key, const char* attr, std::vector<wxString> values, int64_t v) {
        CHostMetaDataQueryResult r;
        CHostMetaData md(type, key);
        md.AddAttribute(attr, values);
        r.AddChild(md);
        r.SetValue(v);
        return r.ComputeHash();
    };
    wxString base = make("user", "root", "uid", {"0"}, 1);
    EXPECT_EQ(64u, base.length());
    EXPECT_EQ(base, make("user", "root", "uid", {"0"}, 1));
    EXPECT_NE(base, make("group", "root", "uid", {"0"}, 1));
    EXPECT_NE(base, make("user", "roo", "uid", {"0"}, 1));
    EXPECT_NE(base, make("user", "root", "gid", {"0"}, 1));
    EXPECT_NE(base, make("user", "root", "uid", {"1"}, 1));
    EXPECT_NE(base, make("user", "root", "uid", {"0", ""}, 1));
    EXPECT_NE(base, make("user", "root", "uid", {"0"}, 2));
    EXPECT_NE(make("ab", "c", "x", {}, 0), make("a", "bc", "x", {}, 0)) << "fields are framed";
}

TEST(text, id_lists_read_and_written)
{
    struct Row {
        const char* text;
        bool ok;
        std::vector<int64_t> ids;
    } const rows[] = {
        {"", true, {}},
        {"(7)", true, {7}},
        {"(3,1,2)", true, {1, 2, 3}},
        {"(-5,9223372036854775807)", true, {-5, INT64_MAX}},
        {"()", false, {}},
        {"(1,,2)", false, {}},
        {"(1,)", false, {}},
        {"(a)", false, {}},
        {"( 1)", false, {}},
        {"(1", false, {}},
        {"1,2", false, {}},
        {"(99999999999999999999)", false, {}},
    };
    for (const Row& row : rows) {
        Int64Set ids = {42};
        EXPECT_EQ(fromList(row.text, ids), row.ok) << row.text;
        EXPECT_EQ(std::vector<int64_t>(ids.begin(), ids.end()), row.ids) << row.text;
    }
    EXPECT_EQ(toList(Int64Set{}, ',', true), "()");
    EXPECT_EQ(toList(Int64Set{}, ',', false), "");
    EXPECT_EQ(toList(Int64Set{10, -2, 3}, ',', true), "(-2,3,10)");
    EXPECT_EQ(toList(std::set<wxString>{"b", "a"}, ';', false), "a;b");
    Int64Set back;
    EXPECT_TRUE(fromList(toList(Int64Set{5, 6}, ',', true), back));
    EXPECT_EQ(back, (Int64Set{5, 6}));

    MapStringToInt64Set map;
    AddToMapSet(map, "monitorSize", 2);
    AddToMapSet(map, "monitorSize", 1);
    AddToMapSet(map, "monitorOwner", 1);
    EXPECT_EQ(map["monitorSize"], (Int64Set{1, 2}));
    EXPECT_EQ(map.size(), 2u);

    EXPECT_EQ(ReplaceBars("a|b||c"), "a/b//c");
}
