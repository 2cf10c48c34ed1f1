// The texts of integrity events: the update description decoded back into
// pairs, the signature id and severity maps, the CEF line per change and
// format level, and cuts that never split a character or an escape pair.
#include "IntegrityEventText.h"
#include "Syslogger.h"

#include "qvacore/Bytes.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace T = ZRAgent::IntegrityEventText;

namespace {

std::string Unbase64(const std::string& text)
{
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // The decoder counts the padding as zero bytes.
    size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    out.resize(n < 0 ? 0 : static_cast<size_t>(n) - padding);
    return out;
}

// "name:old_new" lines decoded into "name old -> new".
std::vector<std::string> Decode(const wxString& description)
{
    std::vector<std::string> out;
    const std::string all = QvaCore::ToUtf8(description);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(start, end - start);
        const size_t colon = line.find(':'), under = line.find('_', colon);
        out.push_back(line.substr(0, colon) + " " + Unbase64(line.substr(colon + 1, under - colon - 1)) + " -> " +
                      Unbase64(line.substr(under + 1)));
        start = end + 1;
    }
    return out;
}

} // namespace

TEST(integrityEventText, updateDescriptionDecodesToTheDifferingPairs)
{
    const std::vector<T::AttributeRow> rows{
        {"group", "0", "root", 5},
        {"group", "0", "wheel", 9},            // only the friendly value changed: no line
        {"lastModified", "1700000000123456789", "", 5},
        {"lastModified", "1700000001999000000", "", 9},
        {"owner", "0", "root", 5},
        {"owner", "1000", wxString::FromUTF8("r\xc3\xa9mi"), 9},   // friendly values differ: shown
        {"permissions", "0644", "", 5},        // only on the old side
        {"sha256", "AB", "", 9},               // only on the new side
        {"size", "3", "", 5},
        {"size", "3", "", 9},
    };
    wxString description, details;
    T::DescribeUpdate(rows, 5, description, details);
    EXPECT_EQ(details, "lastModified,owner,permissions,sha256");
    EXPECT_EQ(Decode(description), (std::vector<std::string>{"lastModified 1700000000123 -> 1700000001999",
                                                             "owner root -> r\xc3\xa9mi", "permissions 0644 -> ",
                                                             "sha256  -> AB"}));
    EXPECT_NE(description.Find("permissions:MDY0NA==_\nsha256:_QUI="), wxNOT_FOUND);
}

TEST(integrityEventText, signatureIdAndSeverity)
{
    struct Row {
        const char* identifier;
        long id;
    } const ids[] = {{"", 30}, {"999999", 999999}, {"1000000", 2000000}, {"abc", 30}, {"12", 12}};
    for (const Row& r : ids)
        EXPECT_EQ(T::SignatureId(7, r.identifier), r.id) << r.identifier;
    const int severities[][2] = {{0, 9}, {1, 3}, {2, 6}, {3, 8}, {4, 10}, {5, 9}};
    for (const auto& s : severities)
        EXPECT_EQ(T::CefSeverity(s[0]), s[1]) << s[0];
}

TEST(integrityEventText, linePerChangeAndFormatLevel)
{
    struct Row {
        int change;
        bool hasOld, hasNew;
        int format;
        const char* act;
    } const rows[] = {
        {1, false, true, 0, "created fname=/n\\=1"},
        {1, false, true, 2, "created filePath=/n\\=1"},
        {2, true, true, 1, "updated fname=/n\\=1 msg=size,sha256"},
        {2, false, true, 1, "updated"},
        {3, true, false, 0, "deleted fname=/o\\\\|x\\n"},
        {3, true, false, 2, "deleted filePath=/o\\\\|x\\n"},
        {4, true, true, 1, "renamed fname=/o\\\\|x\\n -> /n\\=1"},
        {4, true, true, 2, "renamed oldfilePath=/o\\\\|x\\n filePath=/n\\=1"},
        {9, true, true, 0, "unknown"},
    };
    for (const Row& r : rows) {
        T::LineInput in;
        in.ruleId = 3;
        in.ruleName = "etc|files";
        in.ruleIdentifier = "1000000";
        in.severity = 4;
        in.change = r.change;
        in.hasOld = r.hasOld;
        in.hasNew = r.hasNew;
        in.oldKey = "/o\\|x\n";
        in.newKey = "/n=1";
        in.details = "size,sha256";
        char head[4096] = "", identity[4096] = "";
        ZRAgent::CSyslogger::AppendHeaderCEF(head, sizeof head);
        ZRAgent::CSyslogger::AppendHostIdentityCEF(r.format, identity, sizeof identity);
        EXPECT_EQ(T::FormatLine(in, r.format),
                  std::string(head) + "2000000|etc\\|files|10|" + identity + " act=" + r.act)
            << r.change << "/" << r.format;
    }
}

TEST(integrityEventText, cutsKeepCharactersAndEscapesWhole)
{
    struct Row {
        std::string text;
        size_t limit;
        std::string cut;
    } const rows[] = {
        {"abc", 5, "abc"},
        {"ab\\|c", 3, "ab"},           // never a lone "\" before the cut
        {"ab\\\\c", 4, "ab\\\\"},      // an escaped "\" is whole
        {"a\xc3\xa9z", 2, "a"},        // never half of "é"
        {"a\xe2\x82\xac", 3, "a"},     // nor of "€"
        {"a\xe2\x82\xac", 4, "a\xe2\x82\xac"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(T::CutEscapedUtf8(r.text, r.limit), r.cut) << r.text;

    // A long rule name of escapes and multi-byte characters: the header
    // field stays within 128 bytes and ends on a whole character.
    T::LineInput in;
    in.ruleName = wxString::FromUTF8(std::string(61, 'x') + "|" + std::string(40, 'y') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                                     "||||||||||||||||||||");
    in.change = 1;
    const std::string line = T::FormatLine(in, 0);
    const size_t start = line.find("30|") + 3, end = line.find("|9|", start);
    ASSERT_NE(end, std::string::npos);
    const std::string name = line.substr(start, end - start);
    EXPECT_LE(name.size(), T::s_MaxNameBytes);
    EXPECT_NE(name.back(), '\\');
    EXPECT_FALSE(wxString::FromUTF8(name).empty());

    // A key far longer than the line: the line stops at its limit.
    in.hasNew = true;
    in.newKey = wxString(std::string(70000, '='));
    EXPECT_LE(T::FormatLine(in, 2).size(), T::s_MaxLineBytes);
    EXPECT_NE(T::FormatLine(in, 2).back(), '\\');
}
