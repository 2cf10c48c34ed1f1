// qvc's command line: options, exit codes, messages, output names, and no
// output file whenever the exit code is 1.
#include "qvc_harness.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qvctest;

namespace {

const char kOptions[] =
	"\nOptions:\n  -h               print this help\n  -r               raw mode, no BIO (compression or encryption)\n"
	"  -s               dump statistics to qvc.stats\n  -o <outfile>     specify output file\n"
	"  -c <infile>      specify input file\n\n";

const std::string kEmpty = "<fset>\n</fset>\n";

TEST(cli, command_line_table)
{
	struct Case {
		const char *name;
		std::vector<std::string> args;
		int rc;
		const char *err;        // expected in stderr ("" none)
		const char *made;       // file that must exist afterwards ("" none)
		const char *not_made;   // file that must not exist
	} cases[] = {
		{"help then junk", {"-h", "-zz", "-c"}, 0, ": [-h] [-r] [-s] [-o <outfile>] -c <infile>\n", "", "e.zrf"},
		{"c without value", {"-r", "-c"}, 1, "[-h] [-r] [-s] [-o <outfile>] -c <infile>", "", "e.zrf"},
		{"o without c", {"-o", "x.bin"}, 1, "-c <infile>", "", "x.bin"},
		{"invalid option", {"-c", "e.xml", "--raw"}, 1, "invalid option '--raw'\n\n", "", "e.zrf"},
		{"option case matters", {"-R", "-c", "e.xml"}, 1, "invalid option '-R'", "", "e.zrf"},
		{"missing input", {"-r", "-c", "nope.xml"}, 1, "can't open nope.xml\n", "", "nope.zrf"},
		{"default name", {"-r", "-c", "e.xml"}, 0, "total subops 1\n", "e.zrf", ""},
		{"default name, dotted dir", {"-r", "-c", "a.b/config"}, 0, "", "a.zrf", "a.b/config.zrf"},
		{"default name, no dot", {"-r", "-c", "config"}, 0, "", "config.zrf", ""},
		{"explicit output", {"-r", "-c", "e.xml", "-o", "config.bin"}, 0, "agent port not defined", "config.bin",
		 "e.zrf"},
		{"output directory missing", {"-r", "-c", "e.xml", "-o", "no/such.bin"}, 1,
		 "can't open no/such.bin for writing: ", "", "e.zrf"},
		{"syntax error", {"-r", "-c", "bad.xml"}, 1, "XML syntax error: ", "", "bad.zrf"},
		{"raw text without -r", {"-c", "e.xml"}, 1, "Error reading input data:\n", "", "e.zrf"},
		{"statistics", {"-s", "-r", "-c", "e.xml"}, 0, "", "qvc.stats", ""},
	};
	for (const auto &c : cases) {
		Dir d;
		d.write("e.xml", kEmpty);
		d.write("config", kEmpty);
		d.write("bad.xml", "<fset>\n<InterfaceConfig interface='0'\n</fset>\n");
		mkdir(d.file("a.b").c_str(), 0700);
		d.write("a.b/config", kEmpty);
		Result r = RunQvc(d, c.args);
		EXPECT_EQ(r.rc, c.rc) << c.name << "\n" << r.err;
		EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
		if (c.made[0]) {
			EXPECT_TRUE(d.exists(c.made)) << c.name;
		}
		if (c.not_made[0]) {
			EXPECT_FALSE(d.exists(c.not_made)) << c.name;
		}
		if (c.rc == 1) {
			EXPECT_FALSE(d.exists("config.bin")) << c.name;
			EXPECT_FALSE(d.exists("x.bin.tmp")) << c.name;
		}
		if (std::string(c.name) == "help then junk") {
			EXPECT_EQ(r.out, kOptions);
		}
	}
}

TEST(cli, overlong_names_are_refused)
{
	Dir d;
	std::string longname(1100, 'n');
	Result r = RunQvc(d, {"-r", "-c", longname});
	EXPECT_EQ(r.rc, 1);
	EXPECT_NE(r.err.find("output file name too long"), std::string::npos) << r.err;
	r = RunQvc(d, {"-r", "-c", "x", "-o", std::string(1020, 'o')});
	EXPECT_EQ(r.rc, 1);
	EXPECT_NE(r.err.find("output file name too long"), std::string::npos) << r.err;
	// A long name that fits (with ".zrf" and the ".tmp" sibling) is taken.
	r = RunQvc(d, {"-r", "-c", std::string(1000, 'k')});
	EXPECT_EQ(r.rc, 1);
	EXPECT_NE(r.err.find("can't open"), std::string::npos) << r.err;
}

TEST(cli, write_failure_leaves_no_image)
{
	Dir d;
	d.write("e.xml", kEmpty);
	RunOpts o;
	o.fsize_limit = 20000;   // the image of an empty document is about 41 KB
	Result r = RunQvc(d, {"-r", "-c", "e.xml", "-o", "config.bin"}, o);
	EXPECT_EQ(r.rc, 1) << r.err;
	EXPECT_NE(r.err.find("error writing config.bin"), std::string::npos) << r.err;
	EXPECT_FALSE(d.exists("config.bin"));
	EXPECT_FALSE(d.exists("config.bin.tmp"));

	// A failed run does not touch an image that is already there.
	d.write("config.bin", "old image");
	r = RunQvc(d, {"-r", "-c", "e.xml", "-o", "config.bin"}, o);
	EXPECT_EQ(r.rc, 1);
	EXPECT_EQ(d.read("config.bin"), "old image");
}

TEST(cli, error_limit)
{
	auto bad_settings = [](int n) {
		std::string body;
		for (int i = 0; i < n; i++)
			body += "<SystemSetting name='BLOCKIPV6' value='maybe'/>\n";
		return Doc(body);
	};
	Dir d;
	Result r = Compile(d, bad_settings(10));
	EXPECT_EQ(r.rc, 1);
	EXPECT_NE(r.err.find("10 errors during parsing\n"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("exit after"), std::string::npos);
	// Line numbers lead each message: the third bad setting is on line 4.
	EXPECT_NE(r.err.find("4: error: invalid syntax for bool true/false setting\n"), std::string::npos) << r.err;
	EXPECT_FALSE(d.exists("doc.bin"));

	r = Compile(d, bad_settings(11));
	EXPECT_EQ(r.rc, 1);
	EXPECT_NE(r.err.find("12: error: invalid syntax for bool true/false setting\nexit after 11 errs\n"),
		  std::string::npos)
		<< r.err;
	EXPECT_EQ(r.err.find("errors during parsing"), std::string::npos);
	EXPECT_FALSE(d.exists("doc.bin"));

	// Notes never count.
	std::string notes;
	for (int i = 0; i < 20; i++)
		notes += "<SystemSetting name='noSuchSetting' value='1'/>\n";
	r = Compile(d, Doc(notes + "<SystemSetting name='agentPort' value='4118'/>\n"));
	EXPECT_EQ(r.rc, 0) << r.err;
	EXPECT_NE(r.err.find(": note: unrecognised system setting\n"), std::string::npos);
}

TEST(cli, one_syntax_error_repeats_per_piece_until_the_limit)
{
	// A failed parser stays failed: every further 1023-byte piece counts.
	Dir d;
	std::string body = "<fset>\n<<broken>\n";
	for (int i = 0; i < 40; i++)
		body += "<!-- " + std::string(1100, 'c') + " -->\n";
	Result r = Compile(d, body + "</fset>\n");
	EXPECT_EQ(r.rc, 1);
	EXPECT_NE(r.err.find("exit after 11 errs"), std::string::npos) << r.err.substr(0, 400);
}

} // namespace
