// The engine's XML reader: entries, node lists, the dialect's refusals with
// their messages and lines, comments, limits and variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lq_test_host.h"

namespace {

class LqXml : public ::testing::Test {
protected:
    void SetUp() override { host.install(); }
    void TearDown() override
    {
        LQ_ClearXML(&xml);
        host.release();
    }
    int read(const std::string &text)
    {
        LQ_ClearXML(&xml);
        return LQ_ReadXML(dir.write("f.xml", text).c_str(), &xml);
    }
    // "kind:depth:name=content" per entry
    std::vector<std::string> entries() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < xml.count; i++)
            v.push_back(std::string(1, (char)xml.kinds[i]) + ":" + std::to_string(xml.levels[i]) + ":" +
                        xml.names[i] + "=" + (xml.contents[i] ? xml.contents[i] : "(null)"));
        return v;
    }
    static std::vector<std::string> names(xml_node **nodes)
    {
        std::vector<std::string> v;
        for (xml_node **n = nodes; n && *n; n++)
            v.push_back((*n)->element);
        return v;
    }
    LqHost host;
    LqTempDir dir;
    LQ_XML xml{};
};

using V = std::vector<std::string>;

TEST_F(LqXml, several_roots_and_node_lists)
{
    ASSERT_EQ(read("text before\n<decoder name=\"a\">\n<prematch>^x</prematch>\n</decoder>\n"
                   "between <decoder name=\"b\"><regex offset=\"after_parent\">(\\d+)</regex>"
                   "<order>id</order></decoder>"),
              0)
        << xml.err;
    EXPECT_EQ(entries(), (V{"e:0:decoder=\n", "f:0:name=a", "e:1:prematch=^x", "e:0:decoder=",
                            "f:0:name=b", "e:1:regex=(\\d+)", "f:1:offset=after_parent",
                            "e:1:order=id"}));
    xml_node **top = LQ_GetElementsbyNode(&xml, nullptr);
    ASSERT_EQ(names(top), (V{"decoder", "decoder"}));
    ASSERT_NE(top[1]->attributes, nullptr);
    EXPECT_STREQ(top[1]->attributes[0], "name");
    EXPECT_STREQ(top[1]->values[0], "b");
    EXPECT_EQ(top[1]->attributes[1], nullptr);
    xml_node **kids = LQ_GetElementsbyNode(&xml, top[1]);
    ASSERT_EQ(names(kids), (V{"regex", "order"}));
    EXPECT_STREQ(kids[0]->content, "(\\d+)");
    EXPECT_STREQ(kids[0]->values[0], "after_parent");
    EXPECT_EQ(kids[1]->attributes, nullptr);
    EXPECT_EQ(LQ_GetElementsbyNode(&xml, kids[1]), nullptr);
    LQ_ClearNode(kids);
    // node lists hold copies: they outlive the document
    LQ_ClearXML(&xml);
    EXPECT_STREQ(top[0]->element, "decoder");
    LQ_ClearNode(top);
    LQ_ClearNode(nullptr);
}

TEST_F(LqXml, empty_file_and_missing_file)
{
    ASSERT_EQ(read("no elements here\n"), 0);
    EXPECT_EQ(xml.count, 0);
    EXPECT_EQ(LQ_GetElementsbyNode(&xml, nullptr), nullptr);
    LQ_XML other{};
    EXPECT_EQ(LQ_ReadXML("/nonexistent/x.xml", &other), -2);
    EXPECT_STREQ(other.err, "XMLERR: File '/nonexistent/x.xml' not found.");
    EXPECT_EQ(other.err_line, 0);
    LQ_ClearXML(&other);
}

TEST_F(LqXml, content_rules)
{
    struct {
        const char *text;
        V entries;
    } cases[] = {
        // empty tags, with and without attributes
        {"<a/>", {"e:0:a="}},
        {"<a x=\"1\" />", {"e:0:a=", "f:0:x=1"}},
        {"<a x='it\"s' y=\"b c\">t</a>", {"e:0:a=t", "f:0:x=it\"s", "f:0:y=b c"}},
        {"<a b=\"1\">t</a>", {"e:0:a=t", "f:0:b=1"}},
        {"<a x y = \"1\">t</a>", {"e:0:a=t", "f:0:xy=1"}},
        // only the text after the last child, spaces and newlines kept
        {"<a> one <b>x</b> two\n</a>", {"e:0:a= two\n", "e:1:b=x"}},
        // verbatim: no entities, paths allowed in content
        {"<a>&lt;/var/log/x&gt;</a>", {"e:0:a=&lt;/var/log/x&gt;"}},
        // comments of both forms, inside content too
        {"<!-- top --><a>x<!-- c -->y<! other !>z</a>", {"e:0:a=xyz"}},
        // a tab is part of the name
        {"<a\tb>t</a\tb>", {"e:0:a\tb=t"}},
        // var entries, element or attribute
        {"<VAR name=\"x\">1</VAR>", {"$:0:VAR=1", "f:0:name=x"}},
    };
    for (auto &c : cases) {
        ASSERT_EQ(read(c.text), 0) << c.text << ": " << xml.err;
        EXPECT_EQ(entries(), c.entries) << c.text;
    }
}

TEST_F(LqXml, refusals_with_message_and_line)
{
    struct {
        const char *text;
        int rc;
        const char *err;
        int line;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<a>x</a>", -1, "XMLERR: Bad attribute closing for 'version'='1.0'.", 1},
        {"<a>\n<b x=\"/var/log\" />\n</a>", -1, "XMLERR: Attribute 'x' not closed.", 2},
        {"<a x=\"1\"/>", -1, "XMLERR: Bad attribute closing for 'x'='1'.", 1},
        {"<a x=1>t</a>", -1, "XMLERR: Attribute 'x' not followed by a \" or '.", 1},
        {"<a x=\"1", -1, "XMLERR: End of file while reading an attribute.", 1},
        {"<a x", -1, "XMLERR: End of file while reading an attribute.", 1},
        {"<a x>t</a>", -1, "XMLERR: Attribute 'x' not closed.", 1},
        {"<a>t</a >", -1, "XML ERR: Element not closed: a", 1},
        {"<a>\nt\n</b>", -1, "XML ERR: Element not closed: a", 3},
        {"x\n</a>", -1, "XML ERR: Bad formed XML. Element not opened", 2},
        {"<a>t", -1, "XML ERR: End of file and some elements were not closed", 1},
        {"<a><!-- open", -1, "XML ERR: Comment not closed. Bad XML.", 1},
        {"<a>x</a><", -1, "XML ERR: End of file and some elements were not closed", 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(read(c.text), c.rc) << c.text;
        EXPECT_STREQ(xml.err, c.err) << c.text;
        EXPECT_EQ(xml.err_line, c.line) << c.text;
    }
}

TEST_F(LqXml, length_limits)
{
    std::string ok(2047, 'c'), over(2048, 'c');
    ASSERT_EQ(read("<a>" + ok + "</a>"), 0);
    EXPECT_EQ(strlen(xml.contents[0]), 2047u);
    EXPECT_EQ(read("<a>" + over + "</a>"), -1);
    EXPECT_STREQ(xml.err, "XML ERR: String overflow. Exiting.");
    EXPECT_EQ(read("<" + over + ">x</" + over + ">"), -1);
    EXPECT_STREQ(xml.err, "XML ERR: String overflow. Exiting.");
    ASSERT_EQ(read("<a v=\"" + ok + "\">x</a>"), 0);
    EXPECT_EQ(read("<a v=\"" + over + "\">x</a>"), -1);
    EXPECT_STREQ(xml.err, "XMLERR: Overflow attempt at attribute 'v'.");
}

TEST_F(LqXml, nesting_depth_is_bounded)
{
    std::string deep, tail;
    for (int i = 0; i < 64; i++) {
        deep += "<e>";
        tail += "</e>";
    }
    ASSERT_EQ(read(deep + tail), 0) << xml.err;
    EXPECT_EQ(xml.count, 64);
    EXPECT_EQ(read("<e>" + deep + tail + "</e>"), -1);
}

TEST_F(LqXml, variables)
{
    struct {
        const char *content;
        const char *result; // nullptr: error below
        const char *err;
    } cases[] = {
        {"$x.y", "abc.y", nullptr},      {"$X.y", "abc.y", nullptr},
        {"$x", "$x", nullptr},           {"cost $ 5", "cost $ 5", nullptr},
        {"^a$|b", "^a$|b", nullptr},     {"foo$", "foo$", nullptr},
        {"$x$x", "abcabc", nullptr},     {"a $LongerName, b", "a v2, b", nullptr},
        {"$nosuch", nullptr, "XML_ERR: Unknown variable: nosuch"},
        {"\\$HOME", nullptr, "XML_ERR: Unknown variable: HOME"},
        {"costs $5", nullptr, "XML_ERR: Unknown variable: 5"},
    };
    for (auto &c : cases) {
        std::string doc = std::string("<a v=\"") + c.content + "\">" + c.content +
                          "</a>\n<var name=\"x\">abc</var><var name=\"x\">second</var>"
                          "<var name=\"longername\">v2</var>";
        ASSERT_EQ(read(doc), 0) << doc << ": " << xml.err;
        int rc = LQ_ApplyVariables(&xml);
        if (c.result) {
            ASSERT_EQ(rc, 0) << c.content << ": " << xml.err;
            EXPECT_STREQ(xml.contents[0], c.result) << c.content;
            EXPECT_STREQ(xml.contents[1], c.result) << c.content;
            EXPECT_STREQ(xml.contents[2], "abc"); // var contents are not changed
        } else {
            EXPECT_EQ(rc, -1) << c.content;
            EXPECT_STREQ(xml.err, c.err) << c.content;
        }
    }
    // a variable's own name attribute is substituted after the definitions
    // were taken
    ASSERT_EQ(read("<var name=\"y$x\">v</var><var name=\"x\">1</var><a>$x|</a><b>$x|</b>"), 0);
    ASSERT_EQ(LQ_ApplyVariables(&xml), 0) << xml.err;
    EXPECT_STREQ(xml.contents[1], "y1");
    EXPECT_STREQ(xml.contents[4], "1|");
    EXPECT_STREQ(xml.contents[5], "1|");

    std::string longname(256, 'n');
    ASSERT_EQ(read("<a>$" + longname + "</a>"), 0);
    EXPECT_EQ(LQ_ApplyVariables(&xml), -1);
    EXPECT_STREQ(xml.err, "XML_ERR: Invalid variable size.");
}

TEST_F(LqXml, bad_variable_definitions)
{
    struct {
        const char *doc;
        const char *err;
    } cases[] = {
        {"<var>x</var>", "XML_ERR: Bad formed variable. No value set"},
        {"<var id=\"a\">x</var>", "XML_ERR: Only \"name\" is allowed as an attribute for a variable"},
        {"<a><var>x</var></a><b c=\"1\">y</b>", "XML_ERR: Bad formed variable. No value set"},
    };
    for (auto &c : cases) {
        ASSERT_EQ(read(c.doc), 0) << c.doc;
        EXPECT_EQ(LQ_ApplyVariables(&xml), -1) << c.doc;
        EXPECT_STREQ(xml.err, c.err) << c.doc;
    }
}

// var elements never appear in node lists and do not lend their children
TEST_F(LqXml, var_elements_are_not_nodes)
{
    ASSERT_EQ(read("<var name=\"p\">^sshd</var><a><b>$p|x</b></a><var name=\"q\"><c>1</c></var>"), 0);
    ASSERT_EQ(LQ_ApplyVariables(&xml), 0) << xml.err;
    xml_node **top = LQ_GetElementsbyNode(&xml, nullptr);
    ASSERT_EQ(names(top), (V{"a"}));
    xml_node **kids = LQ_GetElementsbyNode(&xml, top[0]);
    ASSERT_EQ(names(kids), (V{"b"}));
    EXPECT_STREQ(kids[0]->content, "^sshd|x");
    LQ_ClearNode(kids);
    LQ_ClearNode(top);
}

} // namespace
