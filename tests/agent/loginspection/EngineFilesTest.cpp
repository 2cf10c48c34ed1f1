// The engine files written from the configuration's rules and decoders:
// block cutting, de-duplication, the engine-id map, and what is dropped.
#include "EngineFiles.h"
#include "LiFixture.h"

#include <wx/mstream.h>

#include <gtest/gtest.h>

using namespace litest;
using ZRAgent::CLogInspectionThread;

namespace {

std::string Bytes(wxMemoryOutputStream& out)
{
    std::string s(out.GetLength(), '\0');
    out.CopyTo(&s[0], s.size());
    return s;
}

struct Files {
    std::string conf, decoders, rules;
    std::map<int, int> map;
};

Files Build(const std::string& ruleItems, const std::string& decoderItems)
{
    ZRRpc::CSecurityConfiguration c;
    std::string xml = "<SecurityConfiguration><LogInspectionRules>" + ruleItems +
                      "</LogInspectionRules><LogInspectionDecoders>" + decoderItems +
                      "</LogInspectionDecoders></SecurityConfiguration>";
    EXPECT_TRUE(c.FromXMLBytes(xml)) << xml;
    QvaCore::XMLObjectList rules("LogInspectionRules", "LogInspectionRule");
    QvaCore::XMLObjectList decoders("LogInspectionDecoders", "LogInspectionDecoder");
    if (const QvaCore::XMLObject* r = c.FindChild("LogInspectionRules"))
        rules.CopyFrom(*r);
    if (const QvaCore::XMLObject* d = c.FindChild("LogInspectionDecoders"))
        decoders.CopyFrom(*d);
    wxMemoryOutputStream conf, dec, rul;
    Files f;
    EXPECT_EQ(0, CLogInspectionThread::BuildXMLConfigFiles(rules, decoders, conf, dec, rul, &f.map));
    f.conf = Bytes(conf);
    f.decoders = Bytes(dec);
    f.rules = Bytes(rul);
    return f;
}

const std::string kHeader = "<lequar_config>\n<rules>\n<include>LArules.xml</include>\n</rules>\n";
const std::string kTrailer = "\n<!-- EOF -->";
const std::string A = "<decoder name=\"a\"><prematch>^a</prematch></decoder>";
const std::string B = "\n<decoder name=\"b\"><parent>a</parent></decoder>";

std::string Localfile(const std::string& location)
{
    return "<localfile><log_format>syslog</log_format><location>" + location + "</location></localfile>";
}

} // namespace

TEST(EngineFiles, decoderBlocks)
{
    struct Case {
        const char* name;
        std::vector<std::string> texts; // one decoder item each
        std::string expected;
    } cases[] = {
        {"A+B+trailing C: C dropped", {A + B + "\n<decoder name=\"c\">"}, A + B},
        {"the same block in two items: once, first place", {A + B, B + A}, A + B},
        {"text starting with the closing tag: no block at all", {"</decoder>" + A}, ""},
        {"no closing tag: nothing", {"<decoder name=\"x\">"}, ""},
        {"not Base64: nothing", {}, ""},
    };
    for (const Case& c : cases) {
        std::string items;
        int id = 110;
        for (const std::string& t : c.texts)
            items += DecoderItem(id++, t);
        if (c.texts.empty())
            items = "<LogInspectionDecoder id=\"110\" decoderText=\"not*base64\"/>";
        Files f = Build("", items);
        EXPECT_EQ(c.expected, f.decoders) << c.name;
        EXPECT_EQ(kHeader + "</lequar_config>", f.conf) << c.name;
        EXPECT_EQ(kTrailer, f.rules) << c.name;
    }
}

TEST(EngineFiles, localfileBlocksAndRules)
{
    const std::string r1 = "<group name=\"a,\"><rule id=\"100\" level=\"3\"><match>x</match></rule></group>";
    const std::string r2 = "<group name=\"b,\"><rule id=\"200\" level=\"5\"><match>y</match></rule></group>";
    struct Case {
        const char* name;
        std::string collector1, collector2;
        std::string expectedBlocks;
    } cases[] = {
        {"two locations", Localfile("/var/log/a"), Localfile("/var/log/b"),
         Localfile("/var/log/a") + Localfile("/var/log/b")},
        {"same location after trimming: the first rule's block, trimmed", Localfile(" /var/log/a\n"),
         Localfile("/var/log/a"), Localfile("/var/log/a")},
        {"a block without </location> is dropped",
         "<localfile><location>/var/log/a</localfile>", Localfile("/var/log/a"), Localfile("/var/log/a")},
        {"a block that brings another section is dropped",
         "<global><logall>yes</logall></global>" + Localfile("/var/log/a"), Localfile("/var/log/b"),
         Localfile("/var/log/b")},
        {"leading comment and white space stay with the block", "\n<!-- c -->" + Localfile("/var/log/a") + "tail",
         "", "\n<!-- c -->" + Localfile("/var/log/a")},
    };
    for (const Case& c : cases) {
        Files f = Build(RuleItem(100, "1", r1, c.collector1, "100") + RuleItem(200, "2", r2, c.collector2, "200"),
                        DecoderItem(110, A));
        EXPECT_EQ(kHeader + c.expectedBlocks + "</lequar_config>", f.conf) << c.name;
        EXPECT_EQ(r1 + r2 + kTrailer, f.rules) << c.name << ": every rule text, in order";
        EXPECT_EQ(A, f.decoders) << c.name;
    }
}

TEST(EngineFiles, engineIdMap)
{
    Files f = Build(RuleItem(1, "", "", "", "100,abc,200") + RuleItem(2, "", "", "", "5x") +
                        RuleItem(3, "", "", "", "200,300,") + RuleItem(4, "", "", "", ""),
                    "");
    EXPECT_EQ((std::map<int, int>{{0, 1}, {5, 2}, {100, 1}, {200, 1}, {300, 3}}), f.map)
        << "strtol pieces, the first rule keeps an id, a trailing comma adds nothing";
    EXPECT_EQ((std::vector<int>{1, 0, 2}), ZRAgent::lifiles::ParseEngineRuleIds(" 1,,2"));
}
