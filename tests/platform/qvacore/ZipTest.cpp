// Zip and Unzip: a tree round trip with its filters, and archives that must
// be refused whole (zip-slip names, links, special files, not a zip).
#include "qvacore/Zip.h"
#include "tempdir.h"
#include "files.h"

#include <gtest/gtest.h>

#include <wx/init.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using qva::test::TempDir;
using qva::test::PathExists;

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

QvaCore::ZRZipAction SkipBundle(void* user, const wxString& path)
{
    static_cast<std::vector<std::string>*>(user)->push_back(path.ToStdString());
    return path.StartsWith("/bundle") ? QvaCore::ZRZipSkip : QvaCore::ZRZipTake;
}

bool Record(void* user, const wxString& name)
{
    static_cast<std::vector<std::string>*>(user)->push_back(name.ToStdString());
    return true;
}

TEST(Zip, TreeRoundTripWithFilters)
{
    wxInitializer wx;
    TempDir dir;
    const std::string src = dir.file("src");
    for (const char* d : {"/", "/a", "/a/.h", "/bundle"})
        mkdir((src + d).c_str(), 0700);
    Write(src + "/c.txt", "c");
    Write(src + "/a/b.bin", std::string(10000, 'b'));
    Write(src + "/a/.h/x", "");
    Write(src + "/bundle/old", "o");
    symlink("/etc/passwd", (src + "/link").c_str());

    std::vector<std::string> offered;
    ASSERT_TRUE(QvaCore::Zip(dir.file("t.zip"), src + "/", SkipBundle, &offered, 9));
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ((std::vector<std::string>{"/a/.h/x", "/a/b.bin", "/bundle/old", "/c.txt"}), offered);

    const std::string out = dir.file("out");
    mkdir(out.c_str(), 0700);
    std::vector<std::string> names;
    ASSERT_TRUE(QvaCore::Unzip(dir.file("t.zip"), out, Record, &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a/.h/x", "a/b.bin", "c.txt"}), names);
    EXPECT_EQ(std::string(10000, 'b'), Read(out + "/a/b.bin"));
    EXPECT_FALSE(PathExists(out + "/link"));
    EXPECT_FALSE(PathExists(out + "/bundle"));

    // A filter that stops: no archive is left.
    EXPECT_FALSE(QvaCore::Zip(dir.file("s.zip"), src, [](void*, const wxString&) { return QvaCore::ZRZipStop; },
                              nullptr));
    EXPECT_FALSE(PathExists(dir.file("s.zip")));
    // An entry callback that stops.
    const std::string again = dir.file("again");
    mkdir(again.c_str(), 0700);
    EXPECT_FALSE(QvaCore::Unzip(dir.file("t.zip"), again, [](void*, const wxString&) { return false; }, nullptr));
}

// Archives made with Python's zipfile, which writes entry names and
// attributes as given.
TEST(Zip, RefusesArchivesThatLeaveTheirTarget)
{
    if (system("python3 -c 'import zipfile' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs python3";
    wxInitializer wx;
    struct Case
    {
        const char* name;
        const char* python; // builds z (a zipfile.ZipFile); ok() adds a harmless entry first
    } cases[] = {
        {"parent", "ok(); z.writestr('../../x', 'x')"},
        {"parent inside", "ok(); z.writestr('a/../../x', 'x')"},
        {"absolute", "ok(); z.writestr(zipfile.ZipInfo('/tmp/qva-zip-abs'), 'x')"},
        {"symbolic link", "ok(); i = zipfile.ZipInfo('l'); i.create_system = 3; i.external_attr = 0o120777 << 16; "
                          "z.writestr(i, '/etc')"},
        {"fifo", "ok(); i = zipfile.ZipInfo('f'); i.create_system = 3; i.external_attr = 0o010644 << 16; "
                 "z.writestr(i, '')"},
        {"empty", "pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string zip = dir.file("b.zip"), target = dir.file("one/two");
        const std::string script = "import zipfile\nz = zipfile.ZipFile('" + zip +
                                   "', 'w')\ndef ok(): z.writestr('fine.txt', 'fine')\n" + c.python + "\nz.close()\n";
        Write(dir.file("make.py"), script);
        ASSERT_EQ(0, system(("python3 '" + dir.file("make.py") + "'").c_str()));
        mkdir(dir.file("one").c_str(), 0700);
        mkdir(target.c_str(), 0700);
        EXPECT_FALSE(QvaCore::Unzip(zip, target, nullptr, nullptr));
        EXPECT_FALSE(PathExists(dir.file("x")));
        EXPECT_FALSE(PathExists("/tmp/qva-zip-abs"));
        EXPECT_FALSE(PathExists(target + "/l"));
        EXPECT_FALSE(PathExists(target + "/f"));
    }
}

TEST(Zip, RefusesWhatIsNotAWholeZip)
{
    wxInitializer wx;
    TempDir dir;
    const std::string src = dir.file("src"), target = dir.file("t");
    mkdir(src.c_str(), 0700);
    mkdir(target.c_str(), 0700);
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += std::to_string(i * 7919);
    Write(src + "/big", big);
    ASSERT_TRUE(QvaCore::Zip(dir.file("good.zip"), src, nullptr, nullptr));
    const std::string good = Read(dir.file("good.zip"));

    Write(dir.file("text.zip"), "this is not a zip archive\n");
    Write(dir.file("cut.zip"), good.substr(0, good.size() / 2));
    std::string spoiled = good;
    spoiled[spoiled.size() / 3] = static_cast<char>(spoiled[spoiled.size() / 3] ^ 0x55);
    Write(dir.file("spoiled.zip"), spoiled);
    for (const char* name : {"text.zip", "cut.zip", "spoiled.zip", "missing.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(QvaCore::Unzip(dir.file(name), target, nullptr, nullptr));
    }

    // A link already in the target is not written through.
    const std::string outside = dir.file("outside");
    mkdir(outside.c_str(), 0700);
    mkdir((src + "/d").c_str(), 0700);
    Write(src + "/d/x", "x");
    ASSERT_TRUE(QvaCore::Zip(dir.file("d.zip"), src, nullptr, nullptr));
    const std::string fresh = dir.file("fresh");
    mkdir(fresh.c_str(), 0700);
    symlink(outside.c_str(), (fresh + "/d").c_str());
    EXPECT_FALSE(QvaCore::Unzip(dir.file("d.zip"), fresh, nullptr, nullptr));
    EXPECT_FALSE(PathExists(outside + "/x"));
}

} // namespace
