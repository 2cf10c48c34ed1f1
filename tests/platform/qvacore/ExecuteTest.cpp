#include "qvacore/Execute.h"
#include "tempdir.h"
#include "files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

using QvaCore::SplitArguments;
using qva::test::ReadFile;

TEST(execute, split_arguments_table)
{
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> args;
    } cases[] = {
        {"", true, {}},
        {"   \t ", true, {}},
        {"a b  c", true, {"a", "b", "c"}},
        {"  lead trail  ", true, {"lead", "trail"}},
        {"\"with space\" x", true, {"with space", "x"}},
        {"pre\"mid dle\"post", true, {"premid dlepost"}},
        {"\"\"", true, {""}},
        {"a \"\" b", true, {"a", "", "b"}},
        {"say \\\"hi\\\"", true, {"say", "\"hi\""}},
        {"back\\\\slash", true, {"back\\slash"}},
        {"c:\\dir", true, {"c:\\dir"}},
        {"x; rm -rf / | cat $HOME `id`", true, {"x;", "rm", "-rf", "/", "|", "cat", "$HOME", "`id`"}},
        {"\"unterminated", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"junk"};
        EXPECT_EQ(c.ok, SplitArguments(c.text, args)) << c.text;
        EXPECT_EQ(c.args, args) << c.text;
    }
}

namespace {

} // namespace

TEST(execute, captures_output_and_passes_each_argument_unchanged)
{
    wxString out;
    // printf prints each argument on its own line, so the test sees exactly
    // how the text was split; no shell ever sees the text.
    ASSERT_TRUE(QvaCore::Execute("/usr/bin/printf", "\"[%s]\\n\" \"a b\" c;d '$HOME' \"\\\"q\\\"\"", out, false));
    EXPECT_EQ("[a b]\n[c;d]\n['$HOME']\n[\"q\"]\n", out);
}

TEST(execute, exit_status_and_stderr_capture)
{
    std::string output;
    QvaCore::ExecuteResult r = QvaCore::RunProgram("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, output, false);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(3, r.exitStatus);
    EXPECT_EQ("out\n", output);
    r = QvaCore::RunProgram("/bin/sh", {"-c", "echo out; echo err >&2"}, output, true);
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_NE(std::string::npos, output.find("err")) << output;

    wxString text;
    EXPECT_FALSE(QvaCore::Execute("/bin/false", "", text, true)) << "a non-zero exit is a failure";
    EXPECT_FALSE(QvaCore::Execute("/nonexistent/program", "x", text, true));
    EXPECT_FALSE(QvaCore::RunProgram("/nonexistent/program", {}, output, true).started);
    EXPECT_FALSE(QvaCore::Execute("/bin/echo", "\"open", text, true)) << "an unterminated quote runs nothing";
}

TEST(execute, unquoted_redirect_sends_stdout_to_a_file)
{
    qva::test::TempDir tmp("qvaexec");
    std::string file = tmp.file("out file.txt");
    wxString out;
    ASSERT_TRUE(QvaCore::Execute("/bin/echo", "hello \"two words\" > \"" + wxString(file) + "\"", out, true));
    EXPECT_EQ("", out);
    EXPECT_EQ("hello two words\n", ReadFile(file));
    // A quoted ">" is an ordinary argument.
    ASSERT_TRUE(QvaCore::Execute("/bin/echo", "a \">\" b", out, true));
    EXPECT_EQ("a > b\n", out);
    EXPECT_FALSE(QvaCore::Execute("/bin/echo", "a >", out, true)) << "a redirect needs a path";
}

TEST(execute, redirect_refuses_a_symlink_at_the_target)
{
    qva::test::TempDir tmp("qvaexec");
    std::string victim = tmp.file("victim");
    std::string link = tmp.file("out");
    { std::ofstream(victim) << "keep\n"; }
    ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    wxString out;
    EXPECT_FALSE(QvaCore::Execute("/bin/echo", "overwritten > \"" + wxString(link) + "\"", out, true));
    EXPECT_EQ("keep\n", ReadFile(victim)) << "the file the link names is untouched";
    unlink(link.c_str());
    // A new file is created owner-only.
    ASSERT_TRUE(QvaCore::Execute("/bin/echo", "x > \"" + wxString(link) + "\"", out, true));
    struct stat st{};
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
}

TEST(execute, output_is_bounded)
{
    std::string output;
    QvaCore::ExecuteResult r =
        QvaCore::RunProgram("/bin/sh", {"-c", "head -c 100000 /dev/zero"}, output, false, nullptr, 1000);
    EXPECT_EQ(0, r.exitStatus) << "the rest is drained, so the child does not block";
    EXPECT_EQ(1000u, output.size());
}
