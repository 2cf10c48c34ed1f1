// The file and directory scanners on a real tree: which keys each kind of
// set records (patterns, depth, links, wildcard base directories, special
// files), the attributes written for them, and a walk stopped anywhere
// and resumed.
#include "FileScanFixture.h"

#include "FileIntegrityScanThread.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

using namespace integritytest;

namespace {

const char* const kHelloSha256 = "185F8DB32271FE25F561A6FC938B2E264306EC304EDA518007D1764826381969";
const char* const kEmptySha256 = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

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
