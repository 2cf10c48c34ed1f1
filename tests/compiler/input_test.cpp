// The input loop and its limits: the bytes read reach the XML parser as they
// are (a NUL included), and a token that is too long or elements nested too
// deep are refused with their own messages.
#include "qvc_harness.h"

#include <gtest/gtest.h>

extern "C" {
#include "qvc.h"
}

using namespace qvctest;

namespace {

const std::string kAgent = "<SystemSetting name='agentPort' value='4118'/>\n";
const std::string kNul(1, '\0');

struct Case {
	const char *name;
	std::string doc;
	int rc;
	const char *msg;   // expected on standard error ("" none)
};

void RunCases(const std::vector<Case> &cases)
{
	for (const auto &c : cases) {
		Dir d;
		Result r = Compile(d, c.doc);
		EXPECT_EQ(r.rc, c.rc) << c.name << "\n" << r.err.substr(0, 400);
		EXPECT_NE(r.err.find(c.msg), std::string::npos) << c.name << "\n" << r.err.substr(0, 400);
		EXPECT_EQ(d.exists("doc.bin"), c.rc == 0) << c.name;
	}
}

TEST(input, nul_bytes_are_syntax_errors)
{
	RunCases({
		{"before an unsupported element", Doc(kAgent + "<SystemSetting name='x' value='1'/>" + kNul + "<bogus/>\n"), 1,
		 "XML syntax error: not well-formed (invalid token)"},
		{"before junk after the root", Doc(kAgent) + kNul + "junk\n", 1, "XML syntax error"},
		{"at the start of a line inside fset", "<fset>\n" + kAgent + kNul + "<context id='1' name='c'/>\n</fset>\n", 1,
		 "XML syntax error"},
		{"without a NUL the same document compiles", Doc(kAgent + "<SystemSetting name='x' value='1'/>\n"), 0, ""},
	});
}

// <SystemSetting name='n' value='...'/> of exactly `len` bytes.
std::string SettingToken(size_t len)
{
	const std::string head = "<SystemSetting name='n' value='", tail = "'/>";
	return head + std::string(len - head.size() - tail.size(), 'v') + tail;
}

std::string CommentToken(size_t len)
{
	return "<!--" + std::string(len - 7, 'c') + "-->";
}

TEST(input, token_length_limit)
{
	const std::string over = "XML token longer than " + std::to_string(QVC_TOKEN_MAX) + " bytes";
	RunCases({
		{"attribute token at the limit", Doc(kAgent + SettingToken(QVC_TOKEN_MAX) + "\n"), 0, ""},
		{"attribute token one past the limit", Doc(kAgent + SettingToken(QVC_TOKEN_MAX + 1) + "\n"), 1, over.c_str()},
		{"comment at the limit", Doc(kAgent + CommentToken(QVC_TOKEN_MAX) + "\n"), 0, ""},
		{"comment one past the limit", Doc(kAgent + CommentToken(QVC_TOKEN_MAX + 1) + "\n"), 1, over.c_str()},
		// refused while it is still open: the document never ends it
		{"unfinished attribute of 8 MiB", "<fset>\n" + kAgent + SettingToken(8u << 20).substr(0, (8u << 20) - 3), 1,
		 over.c_str()},
	});
}

std::string Nested(unsigned depth)
{
	std::string open, close;
	for (unsigned i = 1; i < depth; i++) {
		open += "<fset>";
		close += "</fset>";
	}
	return "<fset>\n" + kAgent + open + close + "</fset>\n";
}

TEST(input, nesting_depth_limit)
{
	const std::string deeper = "error: elements nested deeper than " + std::to_string(QVC_DEPTH_MAX);
	RunCases({
		{"at the limit", Nested(QVC_DEPTH_MAX), 0, ""},
		{"one past the limit", Nested(QVC_DEPTH_MAX + 1), 1, deeper.c_str()},
		{"far past the limit", Nested(1000000), 1, deeper.c_str()},
	});
}

} // namespace
