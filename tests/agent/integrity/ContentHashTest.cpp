// Content hashing through the reader hooks: one pass feeding the requested
// digests, empty content, a refused open and a reader failing midway; and
// the file reader on real files of every kind; the file-access wrappers.
#include "FileContentReader.h"
#include "IntegrityFixture.h"

#include "qvacore/Text.h"
#include "tempdir.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

using namespace integritytest;

namespace {

// A scanner whose content reader hands out scripted pieces and records the
// offsets it is asked for.
class ScriptedReader : public StubScanner
{
public:
    ScriptedReader() : StubScanner(new ZRRpc::CSqlSubscan) {}
    using CIntegrityScanThread::HashContent;

    bool opens = true;
    std::vector<std::string> pieces;
    bool failAfterPieces = false; // after the pieces: false instead of the end
    std::vector<int64_t> offsets;
    int ends = 0;

    wxString Hex(int which) const
    {
        const wxMemoryBuffer& b = which == 0 ? m_Md5 : which == 1 ? m_Sha1 : m_Sha256;
        return QvaCore::toHexString(b, false);
    }
    void Preset(const char* bytes)
    {
        for (wxMemoryBuffer* b : {&m_Md5, &m_Sha1, &m_Sha256}) {
            b->Clear();
            b->AppendData(bytes, strlen(bytes));
        }
    }

protected:
    bool OnReadContentBegin(const wxString&, void*& handle) override
    {
        handle = nullptr;
        return opens;
    }
    bool OnReadContent(const wxString&, void*, int64_t offset, void*& data, size_t& length) override
    {
        offsets.push_back(offset);
        if (next < pieces.size()) {
            data = const_cast<char*>(pieces[next].data());
            length = pieces[next++].size();
            return true;
        }
        return !failAfterPieces;
    }
    void OnReadContentEnd(const wxString&, void*) override { ++ends; }

private:
    size_t next = 0;
};

const char* const kMd5[] = {"D41D8CD98F00B204E9800998ECF8427E", "187EF4436122D1CC2F40DC2B92F0EBA0",
                            "900150983CD24FB0D6963F7D28E17F72"};
const char* const kSha1[] = {"DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "DA23614E02469A0D7C7BD1BDAB5C9C474B1904DC",
                             "A9993E364706816ABA3E25717850C26C9CD0D89D"};
const char* const kSha256[] = {"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
                               "FB8E20FC2E4C3F248C60C39BD652F3C1347298BB977B8B4D5903B85055620603",
                               "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"};
enum { EMPTY, AB, ABC };

TEST(integrityContentHash, onePassFeedsEveryRequestedDigest)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool fail;
        bool md5, sha1, sha256;
        int content; // which known input the digests must match; -1: none kept, false
        std::vector<int64_t> offsets;
    } cases[] = {
        {"pieces", {"a", "bc"}, false, true, true, true, ABC, {0, 1, 3}},
        {"emptyContent", {}, false, true, true, true, EMPTY, {0}},
        {"nullPieceEnds", {"", "abc"}, false, true, true, true, EMPTY, {0}},
        {"errorMidway", {"ab"}, true, true, true, true, -1, {0, 2}},
        {"sha256Only", {"abc"}, false, false, false, true, ABC, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReader r;
        r.pieces = c.pieces;
        r.failAfterPieces = c.fail;
        r.Preset("kept");
        EXPECT_EQ(r.HashContent("/x", c.md5, c.sha1, c.sha256), c.content >= 0);
        EXPECT_EQ(r.offsets, c.offsets);
        EXPECT_EQ(r.ends, 1);
        if (c.content < 0) {
            for (int i = 0; i < 3; ++i)
                EXPECT_TRUE(r.Hex(i).empty()) << i;
            continue;
        }
        const wxString kept = QvaCore::toHexString("kept", 4, false);
        EXPECT_EQ(r.Hex(0), c.md5 ? wxString(kMd5[c.content]) : kept);
        EXPECT_EQ(r.Hex(1), c.sha1 ? wxString(kSha1[c.content]) : kept);
        EXPECT_EQ(r.Hex(2), c.sha256 ? wxString(kSha256[c.content]) : kept);
    }
}

TEST(integrityContentHash, noDigestRequestedStillReadsToTheEnd)
{
    ScriptedReader r;
    r.pieces = {"ab", "c"};
    r.Preset("kept");
    EXPECT_TRUE(r.HashContent("/x", false, false, false));
    EXPECT_EQ(r.offsets, (std::vector<int64_t>{0, 2, 3}));
    EXPECT_EQ(r.ends, 1);
    EXPECT_EQ(r.Hex(1), QvaCore::toHexString("kept", 4, false));
}

TEST(integrityContentHash, aRefusedOpenEmptiesEveryDigest)
{
    ScriptedReader r;
    r.opens = false;
    r.Preset("kept");
    EXPECT_FALSE(r.HashContent("/x", true, true, true));
    EXPECT_TRUE(r.offsets.empty());
    EXPECT_EQ(r.ends, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(r.Hex(i).empty()) << i;
}

TEST(integrityFileAccess, wrappersReadAndMapARealFile)
{
    qva::test::TempDir dir;
    const std::string path = dir.file("f");
    std::ofstream(path) << "abc";
    typedef ZRAgent::CIntegrityScanThread S;

    EXPECT_EQ(S::FileOpenReadonly(wxString(dir.file("missing")), O_RDONLY), -1);
    const int fd = S::FileOpenReadonly(wxString(path), O_RDONLY);
    ASSERT_NE(fd, -1);
    char buf[8];
    ssize_t got = -1;
    EXPECT_TRUE(S::FileRead(fd, buf, sizeof buf, got));
    EXPECT_EQ(std::string(buf, got), "abc");
    EXPECT_TRUE(S::FileRead(fd, buf, sizeof buf, got));
    EXPECT_EQ(got, 0);

    EXPECT_EQ(S::FileCreateMemoryMapping(fd), -1);
    void* map = S::FileMemoryMapRegion(fd, -1, 0, 3);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(map), 3), "abc");
    EXPECT_TRUE(S::FileMemoryUnmapRegion(map, 3));
    S::FileClose(fd);
    EXPECT_FALSE(S::FileRead(fd, buf, sizeof buf, got));
    EXPECT_EQ(S::FileMemoryMapRegion(-1, -1, 0, 3), nullptr);
    S::FileClose(-1);
}

// A scanner whose hooks are the file reader; it can truncate the file
// after the first piece, as a writer racing the scan would.
class FileReaderScanner : public StubScanner
{
public:
    FileReaderScanner() : StubScanner(new ZRRpc::CSqlSubscan) {}
    using CIntegrityScanThread::HashContent;
    wxString Sha256() const { return QvaCore::toHexString(m_Sha256, false); }
    off_t truncateTo = -1;

protected:
    bool OnReadContentBegin(const wxString& path, void*& handle) override
    {
        ZRAgent::CFileContextInfo* ctx = nullptr;
        const bool ok = ZRAgent::CFileContextInfo::Open(path, ctx);
        handle = ctx;
        return ok;
    }
    bool OnReadContent(const wxString& path, void* handle, int64_t offset, void*& data, size_t& length) override
    {
        if (offset != 0 && truncateTo >= 0) {
            EXPECT_EQ(::truncate(path.fn_str(), truncateTo), 0);
        }
        return ZRAgent::CFileContextInfo::Read(path, static_cast<ZRAgent::CFileContextInfo*>(handle), offset, data,
                                               length);
    }
    void OnReadContentEnd(const wxString&, void* handle) override
    {
        ZRAgent::CFileContextInfo::Close(static_cast<ZRAgent::CFileContextInfo*>(handle));
    }
};

wxString Sha256Of(const std::string& bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    return QvaCore::toHexString(md, n, false);
}

TEST(integrityFileContent, readsRegularFilesOnlyAndNeverBlocks)
{
    qva::test::TempDir dir;
    std::string big(ZRAgent::CFileContextInfo::s_ReadSize + 4097, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + i / 7);
    std::ofstream(dir.file("abc")) << "abc";
    std::ofstream(dir.file("empty"));
    std::ofstream(dir.file("big"), std::ios::binary) << big;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("abc", dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", dir.file("dangling").c_str()), 0);
    ::mkdir(dir.file("sub").c_str(), 0700);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    snprintf(sun.sun_path, sizeof sun.sun_path, "%s", dir.file("sock").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&sun), sizeof sun), 0);

    struct Case {
        std::string path;
        bool opened;
        wxString sha256; // empty: none
    } const cases[] = {
        {dir.file("abc"), true, kSha256[ABC]},
        {dir.file("empty"), true, kSha256[EMPTY]},
        {dir.file("big"), true, Sha256Of(big)},
        {dir.file("link"), true, kSha256[ABC]},
        {dir.file("fifo"), false, ""},
        {dir.file("sock"), false, ""},
        {dir.file("sub"), false, ""},
        {dir.file("dangling"), false, ""},
        {dir.file("missing"), false, ""},
        {"/dev/null", false, ""},
        // A pseudo file reporting size 0 is read to its end all the same.
        {"/proc/self/mountinfo", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileReaderScanner r;
        EXPECT_EQ(r.HashContent(wxString(c.path), false, false, true), c.opened);
        if (!c.sha256.empty() || !c.opened)
            EXPECT_EQ(r.Sha256(), c.sha256);
        else
            EXPECT_EQ(r.Sha256().length(), 64u);
    }
    ::close(sock);
}

TEST(integrityFileContent, aFileTruncatedWhileHashedEndsEarly)
{
    qva::test::TempDir dir;
    const std::string big(3 * ZRAgent::CFileContextInfo::s_ReadSize, 'q');
    std::ofstream(dir.file("f"), std::ios::binary) << big;
    FileReaderScanner r;
    r.truncateTo = 10;
    EXPECT_TRUE(r.HashContent(wxString(dir.file("f")), false, false, true));
    EXPECT_EQ(r.Sha256(), Sha256Of(big.substr(0, ZRAgent::CFileContextInfo::s_ReadSize)));
}

TEST(integrityFileContent, hashingLeavesTheAccessTimeAlone)
{
    qva::test::TempDir dir;
    const std::string path = dir.file("f");
    std::ofstream(path) << "abc";
    // An access time older than the modification time: even a relatime
    // mount would update it on a read.
    const timespec times[2] = {{1000000, 0}, {UTIME_OMIT, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    FileReaderScanner r;
    EXPECT_TRUE(r.HashContent(wxString(path), false, false, true));
    EXPECT_EQ(r.Sha256(), kSha256[ABC]);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000);
}

} // namespace

// The stored text of a digest, made as bytes, is the UTF-8 of its one text
// form (upper-case hex of every byte, nothing for no digest).
TEST(integrityContentHash, aDigestsBytesAreItsTextsUtf8)
{
    std::vector<std::vector<unsigned char>> digests = {{}, {0x00}, {0x0F, 0xF0, 0xAB}};
    std::vector<unsigned char> all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<unsigned char>(b));
    digests.push_back(all);
    for (const std::vector<unsigned char>& bytes : digests) {
        wxMemoryBuffer digest;
        if (!bytes.empty()) // no data pointer for none
            digest.AppendData(bytes.data(), bytes.size());
        const std::string text = ZRAgent::CIntegrityScanThread::DigestUtf8(digest);
        EXPECT_EQ(text, std::string(ZRAgent::CIntegrityScanThread::DigestText(digest).utf8_str()));
        EXPECT_EQ(text.size(), 2 * bytes.size());
    }
    wxMemoryBuffer one;
    one.AppendByte(static_cast<char>(0xA5));
    EXPECT_EQ(ZRAgent::CIntegrityScanThread::DigestUtf8(one), "A5");
}
