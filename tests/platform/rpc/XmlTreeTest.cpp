#include "rpc/XmlTree.h"

#include <gtest/gtest.h>

#include <string>

using QvaCore::ParseXml;
using QvaCore::XmlLimits;
using QvaCore::XmlNode;

TEST(xml, refuses_dtds_entities_and_oversized_input)
{
    struct Case {
        const char* name;
        std::string doc;
        bool ok;
    } cases[] = {
        {"plain", "<a x=\"1\"><b>t</b></a>", true},
        {"predefined entities", "<a x=\"&lt;&amp;&quot;\">&gt;&#65;</a>", true},
        {"internal dtd", "<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>", false},
        {"billion laughs", "<!DOCTYPE a [<!ENTITY l \"lol\"><!ENTITY l2 \"&l;&l;&l;&l;\">]><a>&l2;</a>", false},
        {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>", false},
        {"external dtd", "<!DOCTYPE a SYSTEM \"http://127.0.0.1/x.dtd\"><a/>", false},
        {"undefined entity", "<a>&nope;</a>", false},
        {"not well formed", "<a><b></a>", false},
        {"empty", "", false},
        {"two roots", "<a/><b/>", false},
    };
    for (const Case& c : cases) {
        XmlNode root;
        std::string error;
        EXPECT_EQ(c.ok, ParseXml(c.doc.data(), c.doc.size(), root, error)) << c.name << ": " << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.name;
            EXPECT_TRUE(root.name.empty()) << c.name << ": nothing usable after a failure";
        }
    }
    XmlLimits small;
    small.maxBytes = 10;
    XmlNode root;
    std::string error;
    std::string doc = "<a>0123456789</a>";
    EXPECT_FALSE(ParseXml(doc.data(), doc.size(), root, error, small));
    small.maxBytes = 1000;
    small.maxDepth = 3;
    doc = "<a><b><c/></b></a>";
    EXPECT_TRUE(ParseXml(doc.data(), doc.size(), root, error, small)) << error;
    doc = "<a><b><c><d/></c></b></a>";
    EXPECT_FALSE(ParseXml(doc.data(), doc.size(), root, error, small));
}

// A declared ISO-8859-1 once let expat take U+00BA (0xBA) as a name
// character, which it refuses in UTF-8: the record written back did not parse.
TEST(xml, reads_utf8_whatever_encoding_is_declared)
{
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    struct Case {
        const char* name;
        std::string doc;
        bool ok;
        std::string text;
    } cases[] = {
        {"ascii", latin1 + "<r>abc</r>", true, "abc"},
        {"utf-8 bytes kept as they are", latin1 + "<r>caf\xC3\xA9</r>", true, "caf\xC3\xA9"},
        {"latin-1 text byte", latin1 + "<r>caf\xE9</r>", false, ""},
        {"latin-1 name byte", latin1 + "<r \xBAv=\"1\"/>", false, ""},
        {"the same name in utf-8", "<r \xC2\xBAv=\"1\"/>", false, ""},
    };
    for (const Case& c : cases) {
        XmlNode root;
        std::string error;
        EXPECT_EQ(c.ok, ParseXml(c.doc.data(), c.doc.size(), root, error)) << c.name << ": " << error;
        EXPECT_EQ(c.text, root.text) << c.name;
    }
}

TEST(xml, tree_holds_attributes_text_and_children_in_order)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- c --><r z=\"2\" a=\"1\"><i n=\"x\"/>"
                      "<i n=\"y\">caf\xC3\xA9 &amp; more</i></r>";
    XmlNode root;
    std::string error;
    ASSERT_TRUE(ParseXml(doc.data(), doc.size(), root, error)) << error;
    EXPECT_EQ("r", root.name);
    ASSERT_EQ(2u, root.attrs.size());
    EXPECT_EQ("z", root.attrs[0].first);
    EXPECT_EQ("a", root.attrs[1].first);
    ASSERT_EQ(2u, root.children.size());
    EXPECT_EQ("caf\xC3\xA9 & more", root.children[1].text);
}

TEST(xml, escaping_round_trips_through_the_reader)
{
    const std::string values[] = {"a<b>&\"c\"'d'", "line1\nline2\r\n\ttab", std::string("ctl\x01x")};
    for (const std::string& v : values) {
        std::string doc = "<a v=\"";
        QvaCore::AppendXmlEscaped(doc, v, true);
        doc += "\">";
        QvaCore::AppendXmlEscaped(doc, v, false);
        doc += "</a>";
        XmlNode root;
        std::string error;
        ASSERT_TRUE(ParseXml(doc.data(), doc.size(), root, error)) << error << " in " << doc;
        std::string expected = v;
        size_t ctl = expected.find('\x01');
        if (ctl != std::string::npos)
            expected.replace(ctl, 1, "\xEF\xBF\xBD");
        EXPECT_EQ(expected, root.attrs[0].second);
        EXPECT_EQ(expected, root.text);
    }
}
