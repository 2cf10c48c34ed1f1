// The file and directory scanners on a real tree: which keys each kind of
// set records (patterns, depth, links, wildcard base directories, special
// files), the attributes written for them, and a walk stopped anywhere
// and resumed.
#include "FileScanFixture.h"

#include "FileIntegrityScanThread.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <map>

using namespace integritytest;

namespace {

const std::string kHelloSha256 = "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824";
const std::string kEmptySha256 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

// Each key's stored size values with the number of its rows that hold them.
std::map<std::string, std::pair<std::string, int>> SizesOfKeys(ZRAgent::CSqliteDatabase& db)
{
    wxSQLite3ResultSet rows = db.ExecuteQuery("SELECT e.key, a.value, COUNT(*) FROM Entitys e JOIN Attributes a "
                                              "USING (entityId) WHERE a.name = 'size' GROUP BY e.key, a.value;");
    std::map<std::string, std::pair<std::string, int>> seen;
    while (rows.NextRow())
        seen[rows.GetAsString(0).ToStdString()] = {rows.GetAsString(1).ToStdString(), rows.GetInt(2)};
    rows.Finalize();
    return seen;
}

// A file scanner that asks itself to stop after matching a number of keys,
// as if the agent had stopped there.
class StoppingFileScanner : public ZRAgent::CFileIntegrityScanThread
{
public:
    using CFileIntegrityScanThread::CFileIntegrityScanThread;
    static ZRAgent::CIntegrityScanThread* Make(ZRRpc::CSqlSubscan* s) { return new StoppingFileScanner(s); }
    static std::atomic<int> s_keysBeforeStop;

protected:
    bool KeyMatches(const wxString& base, const wxString& key, int fd, const ZRRpc::FeatureList& features,
                    const ZRRpc::PatternList& patterns) const override
    {
        if (--s_keysBeforeStop == 0)
            const_cast<StoppingFileScanner*>(this)->requestExit();
        return CFileIntegrityScanThread::KeyMatches(base, key, fd, features, patterns);
    }
};
std::atomic<int> StoppingFileScanner::s_keysBeforeStop{0};

std::set<std::string> Names(const std::set<std::string>& attributes)
{
    std::set<std::string> out;
    for (const std::string& a : attributes)
        out.insert(a.substr(0, a.find('=')));
    return out;
}

class integrityFileScanner : public FileScanTest
{
protected:
    // a.log, b.txt, sub/c.log, sub/deep/d.log, names sorting around "/"
    // (x, x-y, x.y, x_y, with x/s/5 below x), links to a directory, to a
    // file, to nothing and back to the root, a FIFO and a socket.
    void MakeTree()
    {
        Write("a.log", "a");
        Write("b.txt", "b");
        Mkdir("sub");
        Write("sub/c.log", "c");
        Mkdir("sub/deep");
        Write("sub/deep/d.log", "d");
        for (const char* d : {"x", "x-y", "x.y", "x_y"}) {
            Mkdir(d);
            Write(std::string(d) + "/f", d);
        }
        Mkdir("x/s");
        Write("x/s/5", "5");
        Symlink(Path("sub"), "link-dir");
        Symlink("b.txt", "link-file");
        Symlink("nowhere", "dangling");
        Symlink(".", "loop");
        ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", Path("sock").c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);
    }
    std::set<std::string> KeysOfRule(int rule, const std::string& type = "File")
    {
        std::set<std::string> out;
        for (const std::string& k : Keys(type))
            if (Count(wxString::Format("SELECT COUNT(*) FROM Entitys WHERE key = '%s' AND integrityRuleId = %d AND "
                                       "entityType = '%s';",
                                       wxString::FromUTF8(Path(k).c_str()), rule, type)) > 0)
                out.insert(k);
        return out;
    }
    // "<key> <rule id> <attribute name>" -> value, of every stored attribute row.
    std::map<std::string, std::string> StoredValues()
    {
        wxSQLite3ResultSet rows = Db().ExecuteQuery("SELECT e.key, e.integrityRuleId, a.name, a.value FROM Entitys e "
                                                    "JOIN Attributes a USING (entityId) ORDER BY e.key;");
        std::map<std::string, std::string> seen;
        while (rows.NextRow())
            seen[rows.GetAsString(0).ToStdString() + " " + rows.GetAsString(1).ToStdString() + " " +
                 rows.GetAsString(2).ToStdString()] = rows.GetAsString(3).ToStdString();
        rows.Finalize();
        return seen;
    }
};

const std::set<std::string> kAllFiles{"a.log", "b.txt", "sub/c.log", "sub/deep/d.log", "x/f",      "x/s/5",
                                      "x-y/f", "x.y/f", "x_y/f",     "link-file",      "dangling", "fifo",
                                      "sock"};

} // namespace

TEST_F(integrityFileScanner, eachSetRecordsTheKeysItsPatternsDepthAndLinksReach)
{
    MakeTree();
    Mkdir("apps");
    for (const char* d : {"app1", "application", "other"}) {
        Mkdir(std::string("apps/") + d);
        Write(std::string("apps/") + d + "/log", d);
    }
    struct Case {
        const char* name;
        std::string rule;
        std::string type;
        std::set<std::string> keys;
    };
    std::set<std::string> followed = kAllFiles;
    for (const char* k : {"link-dir/c.log", "link-dir/deep/d.log"})
        followed.insert(k);
    const std::vector<Case> cases = {
        {"depth-1 pattern", FileRule(1, "FileSet", root, "size", "<Include key=\"*.log\"/>"), "File", {"a.log"}},
        {"everything, links not followed", FileRule(2, "FileSet", root, "size"), "File", kAllFiles},
        {"links followed, the loop walked once", FileRule(3, "FileSet", root, "size", "", " followLinks=\"true\""),
         "File", followed},
        {"exclude below a directory",
         FileRule(4, "FileSet", root, "size", "<Exclude key=\"sub/**\"/><Exclude key=\"x*/**\"/>"), "File",
         {"a.log", "b.txt", "link-file", "dangling", "fifo", "sock"}},
        {"directories", FileRule(5, "DirectorySet", root, "permissions"), "Directory",
         {"sub", "sub/deep", "x", "x/s", "x-y", "x.y", "x_y", "link-dir", "loop", "apps", "apps/app1",
          "apps/application", "apps/other"}},
        {"wildcard base directory", FileRule(6, "FileSet", Path("apps/app*"), "size"), "File",
         {"apps/app1/log", "apps/application/log"}},
        {"missing search base", FileRule(7, "FileSet", Path("missing"), "size"), "File", {}},
        {"executable feature: special files are never opened",
         FileRule(8, "FileSet", root, "size", "<Include><Feature name=\"executable\" value=\"false\"/></Include>"),
         "File", kAllFiles},
    };
    std::vector<std::string> rules;
    for (const Case& c : cases)
        rules.push_back(c.rule);
    Ingest(rules);
    Scan(0, {"File", "Directory"});
    for (size_t i = 0; i < cases.size(); ++i) {
        std::set<std::string> expected = cases[i].keys;
        if (i + 1 == 2 || i + 1 == 3 || i + 1 == 4 || i + 1 == 8) // the apps tree lies below the root too
            for (const char* d : {"app1", "application", "other"})
                expected.insert(std::string("apps/") + d + "/log");
        EXPECT_EQ(KeysOfRule(static_cast<int>(i) + 1, cases[i].type), expected) << cases[i].name;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT key FROM Entitys GROUP BY key, entitySetId, entityType "
                    "HAVING COUNT(*) > 1);"),
              0);
}

TEST_F(integrityFileScanner, attributesFollowTheStatusOwnershipLinkAndContentOfEachKey)
{
    Mkdir("A");
    Write("A/hello", "hello");
    Write("A/empty", "");
    Symlink("hello", "A/link");
    ASSERT_EQ(mkfifo(Path("A/fifo").c_str(), 0644), 0);
    Mkdir("B");
    Symlink("../A/hello", "B/link");
    Symlink("cible-\xc3\xa9t\xc3\xa9", "A/lien");
    const std::string all = "created,lastModified,lastAccessed,owner,group,permissions,symLinkPath,inodeNumber,"
                            "inodeGenerationNumber,deviceNumber,size,sha1,sha256,md5,blocksAllocated,growing,"
                            "shrinking,flags,flagsAll";
    Ingest({FileRule(1, "FileSet", Path("A"), all), FileRule(2, "FileSet", Path("B"), "sha256,symLinkPath", "",
                                                             " followLinks=\"true\"")});
    Scan(0);
    struct stat st;
    ASSERT_EQ(lstat(Path("A/hello").c_str(), &st), 0);
    const std::set<std::string> statusNames{"created", "lastModified", "lastAccessed", "owner",  "group",
                                            "permissions", "inodeNumber", "deviceNumber", "size", "growing",
                                            "shrinking"};
    auto with = [](std::set<std::string> names, std::initializer_list<const char*> more) {
        names.insert(more.begin(), more.end());
        return names;
    };
    // Permissions are the ACL text with numeric ids (a link has none of
    // its own: its mode instead).
    const std::string acl644 = "permissions=user:" + std::to_string(st.st_uid) + ":rw-,group::r--,other:r--";
    struct Case {
        const char* key;
        std::set<std::string> names;
        std::vector<std::string> values;
    } const cases[] = {
        {"A/hello",
         with(statusNames, {"md5", "sha1", "sha256", "blocksAllocated"}),
         {"sha256=" + kHelloSha256, "md5=5D41402ABC4B2A76B9719D911017C592",
          "sha1=AAF4C61DDCC5E8A2DABEDE0F3B482CD9AEA9434D", "size=5", acl644, "growing=true",
          "shrinking=true", "inodeNumber=" + std::to_string(st.st_ino),
          "created=" + std::to_string(st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec),
          "owner=" + std::to_string(st.st_uid)}},
        // No blocks: no blocksAllocated; the digests of empty input.
        {"A/empty", with(statusNames, {"md5", "sha1", "sha256"}), {"sha256=" + kEmptySha256, "size=0"}},
        // The link itself: its target text, no digest for a set that does
        // not follow links.
        {"A/link", with(statusNames, {"symLinkPath"}), {"symLinkPath=hello", "permissions=0120777"}},
        {"A/fifo", statusNames, {acl644, "size=0"}},
        {"B/link", {"sha256", "symLinkPath"}, {"sha256=" + kHelloSha256, "symLinkPath=../A/hello"}},
    };
    for (const Case& c : cases) {
        const std::set<std::string> attributes = Attributes(c.key);
        EXPECT_EQ(Names(attributes), c.names) << c.key;
        for (const std::string& v : c.values)
            EXPECT_EQ(attributes.count(v), 1u) << c.key << ": " << v;
    }
    // The names beside the ids, and the size a growth test compared: NULL
    // where a row has none.
    const passwd* user = getpwuid(st.st_uid);
    const group* owning = getgrgid(st.st_gid);
    ASSERT_TRUE(user != nullptr && owning != nullptr);
    std::map<std::string, std::string> extras;
    wxSQLite3ResultSet extraRows = Db().ExecuteQuery(
        "SELECT a.name, IFNULL(a.friendlyValue, 'NULL'), IFNULL(a.internalValue, 'NULL') FROM Entitys e JOIN "
        "Attributes a USING (entityId) WHERE e.key LIKE '%/A/hello' AND a.name IN ('owner', 'group', 'permissions', "
        "'growing', 'size');");
    while (extraRows.NextRow())
        extras[extraRows.GetAsString(0).utf8_string()] =
            extraRows.GetAsString(1).utf8_string() + "|" + extraRows.GetAsString(2).utf8_string();
    extraRows.Finalize();
    const std::map<std::string, std::string> expectedExtras{
        {"owner", std::string(user->pw_name) + "|NULL"},
        {"group", std::string(owning->gr_name) + "|NULL"},
        {"permissions", "user:" + std::string(user->pw_name) + ":rw-,group::r--,other:r--|NULL"},
        {"growing", "NULL|5"},
        {"size", "NULL|NULL"},
    };
    EXPECT_EQ(extras, expectedExtras);

    // The attribute hash the scanner keeps is what the database's hash
    // aggregate gives over the stored rows in name order.
    std::vector<int64_t> ids;
    wxSQLite3ResultSet rows = Db().ExecuteQuery("SELECT entityId FROM Entitys WHERE entityType = 'File';");
    while (rows.NextRow())
        ids.push_back(rows.GetInt64(0).GetValue());
    rows.Finalize();
    ASSERT_EQ(ids.size(), 6u);
    for (int64_t id : ids)
        EXPECT_EQ(Count(wxString::Format("SELECT COUNT(*) FROM Entitys WHERE entityId = %lld AND attributeHash = "
                                         "(SELECT HASH(value, 'sha1') FROM (SELECT value FROM Attributes WHERE "
                                         "entityId = %lld ORDER BY name));",
                                         static_cast<long long>(id), static_cast<long long>(id))),
                  1)
            << id;
}

// Digests are made ahead of the scanner, from a look-ahead of some hundred
// rows: a tree of many keys, each in two sets asking for different digests
// (so that the rows of a key straddle the look-ahead's ends), gets each
// key's own digests on each row, and a scan for changes finds only the
// one file changed.
TEST_F(integrityFileScanner, digestsMadeAheadAreEachKeysOwn)
{
    const int files = 300;
    const std::string kHelloMd5 = "5D41402ABC4B2A76B9719D911017C592", kEmptyMd5 = "D41D8CD98F00B204E9800998ECF8427E";
    Mkdir("many");
    auto name = [](int i) { return wxString::Format("many/f%03d", i).ToStdString(); };
    for (int i = 0; i < files; ++i)
        Write(name(i), i % 2 ? "hello" : "");
    Ingest({FileRule(1, "FileSet", Path("many"), "sha256"), FileRule(2, "FileSet", Path("many"), "md5")});
    Scan(0);
    const std::map<std::string, std::string> seen = StoredValues();
    std::map<std::string, std::string> expected;
    for (int i = 0; i < files; ++i) {
        expected[Path(name(i)) + " 1 sha256"] = i % 2 ? kHelloSha256 : kEmptySha256;
        expected[Path(name(i)) + " 2 md5"] = i % 2 ? kHelloMd5 : kEmptyMd5;
    }
    EXPECT_EQ(seen, expected);

    Scan(1);
    EXPECT_TRUE(Events().empty());
    Write(name(157), "changed");
    Scan(1);
    const std::string key = name(157);
    EXPECT_EQ(Events(), (std::multiset<std::string>{"updated " + key + " -> " + key, "updated " + key + " -> " + key}));
}

// Status, ownership and link targets are read ahead of the scanner too: a
// tree of many keys of different modes, sizes and link targets, in two sets
// asking for different attributes, gets each key's own on each row.
TEST_F(integrityFileScanner, pathFactsReadAheadAreEachKeysOwn)
{
    const int files = 300;
    Mkdir("many");
    auto name = [](int i) { return wxString::Format("many/f%03d", i).ToStdString(); };
    for (int i = 0; i < files; ++i) {
        if (i % 10 == 0) {
            Symlink("target-" + std::to_string(i), name(i));
            continue;
        }
        Write(name(i), std::string(static_cast<size_t>(i % 7), 'x'));
        ASSERT_EQ(chmod(Path(name(i)).c_str(), 0600 | (i % 8) << 3 | (i % 5)), 0);
    }
    Ingest({FileRule(1, "FileSet", Path("many"), "permissions,symLinkPath,inodeNumber"),
            FileRule(2, "FileSet", Path("many"), "size,lastModified")});
    Scan(0);
    const std::map<std::string, std::string> seen = StoredValues();
    auto rwx = [](unsigned bits) {
        return std::string(bits & 4 ? "r" : "-") + (bits & 2 ? "w" : "-") + (bits & 1 ? "x" : "-");
    };
    std::map<std::string, std::string> expected;
    for (int i = 0; i < files; ++i) {
        const std::string key = Path(name(i));
        struct stat st;
        ASSERT_EQ(lstat(key.c_str(), &st), 0);
        if (S_ISLNK(st.st_mode)) {
            expected[key + " 1 permissions"] = "0120777";
            expected[key + " 1 symLinkPath"] = "target-" + std::to_string(i);
        } else {
            expected[key + " 1 permissions"] = "user:" + std::to_string(st.st_uid) + ":" + rwx(st.st_mode >> 6) +
                                               ",group::" + rwx(st.st_mode >> 3) + ",other:" + rwx(st.st_mode);
        }
        expected[key + " 1 inodeNumber"] = std::to_string(st.st_ino);
        expected[key + " 2 size"] = std::to_string(st.st_size);
        expected[key + " 2 lastModified"] = std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);
    }
    EXPECT_EQ(seen, expected);
    // Attribute rows are numbered as one insert per row would number them:
    // key by key, each key's columns in name order, each column's rows in
    // entity order (the writer thread keeps that order).
    auto ids = [this](const char* order) {
        std::vector<int64_t> out;
        wxSQLite3ResultSet rows = Db().ExecuteQuery(
            wxString("SELECT attributeId FROM Attributes JOIN Entitys USING (entityId) ORDER BY ") + order + ";");
        while (rows.NextRow())
            out.push_back(rows.GetInt64(0).GetValue());
        return out;
    };
    EXPECT_EQ(ids("attributeId"), ids("keyCanonical, name, entityId"));
}

// Step 300000 reads the rows of the coming keys a few hundred at a time: a
// key in more sets than one read holds still gets every row gathered.
// A key in sets that monitor different attributes has one row per set,
// each with the attribute hash of its own attributes only; a row without
// attributes has none.
TEST_F(integrityFileScanner, eachRowOfAKeyHashesItsOwnAttributes)
{
    Mkdir("d");
    Write("d/a", "1");
    Write("d/b", "22");
    Ingest({FileRule(1, "FileSet", Path("d"), "size,sha256"), FileRule(2, "FileSet", Path("d"), "md5,permissions,owner"),
            FileRule(3, "FileSet", Path("d"), "inodeGenerationNumber")});
    Scan(0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE entityType = 'File';"), 6);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE attributeHash IS NULL;"), 2);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT attributeHash) FROM Entitys;"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys e WHERE attributeHash IS (SELECT HASH(value, 'sha1') FROM "
                    "(SELECT value FROM Attributes a WHERE a.entityId = e.entityId ORDER BY name));"),
              6);
}

TEST_F(integrityFileScanner, aKeyInMoreSetsThanOneReadHoldsGetsEveryRow)
{
    const int sets = 300;
    Mkdir("d");
    Write("d/a", "1");
    Write("d/b", "22");
    Write("d/c", "333");
    std::vector<std::string> rules;
    for (int i = 1; i <= sets; ++i)
        rules.push_back(FileRule(i, "FileSet", Path("d"), "size"));
    Ingest(rules);
    Scan(0);
    const std::map<std::string, std::pair<std::string, int>> seen = SizesOfKeys(Db());
    EXPECT_EQ(seen, (std::map<std::string, std::pair<std::string, int>>{
                        {Path("d/a"), {"1", sets}}, {Path("d/b"), {"2", sets}}, {Path("d/c"), {"3", sets}}}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE attributeHash IS NULL;"), 0);
}

// The rows are read a few hundred at a time, and more are read after the
// last key read while earlier keys still wait: a key in more sets than one
// read holds, first and after keys already read, still has each of its
// rows gathered once, and no key is gathered twice.
TEST_F(integrityFileScanner, keysReadAfterThoseWaitingGetEachRowOnce)
{
    const int sets = 300, files = 100;
    auto name = [](int i) { return wxString::Format("b%03d", i).ToStdString(); };
    Write("a", "1");
    Write("m", "22");
    for (int i = 0; i < files; ++i)
        Write(name(i), std::string(static_cast<size_t>(i % 5), 'y'));
    std::vector<std::string> rules;
    for (int i = 1; i <= sets; ++i)
        rules.push_back(FileRule(i, "FileSet", root, "size", "<Include key=\"a\"/><Include key=\"m\"/>"));
    rules.push_back(FileRule(sets + 1, "FileSet", root, "size", "<Include key=\"b*\"/>"));
    Ingest(rules);
    Scan(0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE attributeHash IS NULL;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM (SELECT entityId FROM Attributes WHERE name = 'size' GROUP BY entityId "
                    "HAVING COUNT(*) <> 1);"),
              0);
    const std::map<std::string, std::pair<std::string, int>> seen = SizesOfKeys(Db());
    std::map<std::string, std::pair<std::string, int>> expected{{Path("a"), {"1", sets}}, {Path("m"), {"2", sets}}};
    for (int i = 0; i < files; ++i)
        expected[Path(name(i))] = {std::to_string(i % 5), 1};
    EXPECT_EQ(seen, expected);
}

TEST_F(integrityFileScanner, growthIsMeasuredAgainstTheLastSeenSize)
{
    Write("log", "12345");
    Ingest({FileRule(1, "FileSet", root, "growing,shrinking")});
    Scan(0);
    EXPECT_EQ(Attributes("log"), (std::set<std::string>{"growing=true", "shrinking=true"}));
    struct Step {
        const char* content;
        std::multiset<std::string> events;
        std::set<std::string> attributes;
    } const steps[] = {
        {"1234567890", {"updated log -> log"}, {"growing=true", "shrinking=false"}},
        {"12345678901234567890", {}, {"growing=true", "shrinking=false"}},
        // Shorter than the last seen size, longer than the size of the
        // last recorded change.
        {"123456789012345", {"updated log -> log"}, {"growing=false", "shrinking=true"}},
        {"123456789012345", {"updated log -> log"}, {"growing=true", "shrinking=true"}},
    };
    for (const Step& s : steps) {
        Write("log", s.content);
        Scan(1);
        EXPECT_EQ(Events(), s.events) << s.content;
        EXPECT_EQ(Attributes("log"), s.attributes) << s.content;
    }
}

// The walk's rows are written behind it, on a writer thread: a write that
// fails ends the scanner with nothing of its directory committed, and the
// next scanner on the row records every key once.
TEST_F(integrityFileScanner, aWalkWriteThatFailsLeavesNoHalfDirectory)
{
    MakeTree();
    Remove("loop");
    Ingest({FileRule(1, "FileSet", root, "size")});
    Db().ExecuteUpdate("CREATE TRIGGER FailDeep BEFORE INSERT ON Entitys WHEN NEW.key LIKE '%/sub/deep/d.log' "
                       "BEGIN SELECT RAISE(ABORT, 'injected write fault'); END;");
    const int64_t subscan = NewSubscan("File", 0).subscanId;
    EXPECT_FALSE(RunSubscan(subscan));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE key LIKE '%/sub/deep/%';"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Subscans WHERE scanStep = 200000;"), 1);
    Db().ExecuteUpdate("DROP TRIGGER FailDeep;");
    EXPECT_TRUE(RunSubscan(subscan));
    EXPECT_EQ(Keys(), kAllFiles);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys;"), static_cast<int>(kAllFiles.size()));
}

TEST_F(integrityFileScanner, aWalkStoppedAnywhereResumesWithoutRecordingAKeyTwice)
{
    MakeTree();
    Remove("loop");
    Ingest({FileRule(1, "FileSet", root, "size"), FileRule(2, "FileSet", Path("x"), "size")});
    ZRAgent::CIntegrityScanThread::RegisterScanner("File", &StoppingFileScanner::Make);
    for (int stopAfter : {1, 4, 9, 10, 14, 15}) {
        Db().ExecuteUpdate("DELETE FROM Entitys;");
        StoppingFileScanner::s_keysBeforeStop = stopAfter;
        const int64_t subscan = NewSubscan("File", 0).subscanId;
        EXPECT_FALSE(RunSubscan(subscan)) << stopAfter;
        EXPECT_TRUE(RunSubscan(subscan)) << stopAfter;
        std::set<std::string> expected = kAllFiles;
        EXPECT_EQ(Keys(), expected) << stopAfter;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId = 1;"), static_cast<int>(kAllFiles.size()))
            << stopAfter;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM Entitys WHERE integrityRuleId = 2;"), 2) << stopAfter;
    }
    ZRAgent::CIntegrityScanThread::RegisterScanner("File", nullptr);
}
