// Content hashing through the reader hooks: one pass feeding the requested
// digests, empty content, a refused open and a reader failing midway; and
// the file-access wrappers on a real file.
#include "IntegrityFixture.h"

#include "qvacore/Text.h"
#include "tempdir.h"

#include <fcntl.h>

#include <fstream>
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
        int content; // which known input the digests must match
        std::vector<int64_t> offsets;
    } cases[] = {
        {"pieces", {"a", "bc"}, false, true, true, true, ABC, {0, 1, 3}},
        {"emptyContent", {}, false, true, true, true, EMPTY, {0}},
        {"nullPieceEnds", {"", "abc"}, false, true, true, true, EMPTY, {0}},
        {"errorMidway", {"ab"}, true, true, true, true, AB, {0, 2}},
        {"sha256Only", {"abc"}, false, false, false, true, ABC, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReader r;
        r.pieces = c.pieces;
        r.failAfterPieces = c.fail;
        r.Preset("kept");
        EXPECT_TRUE(r.HashContent("/x", c.md5, c.sha1, c.sha256));
        EXPECT_EQ(r.offsets, c.offsets);
        EXPECT_EQ(r.ends, 1);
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

} // namespace
