// The engine's two pattern languages: compile errors, matches, the exact
// match positions decoders chain on, captures, and the text helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lq_case_name.h"
#include "lq_test_host.h"

namespace {

class LqPattern : public ::testing::Test {
protected:
    void SetUp() override { host.install(); }
    void TearDown() override { host.release(); }
    LqHost host;
};

struct RegexCase {
    const char *pattern;
    int flags;
    const char *text;
    int offset; // position of the returned pointer; -1: no match
    std::vector<std::string> captures;
};

[[maybe_unused]] void PrintTo(const RegexCase &c, std::ostream *os)
{
    *os << lq_case_text({c.pattern, c.text});
}

class LqRegexTable : public LqPattern, public ::testing::WithParamInterface<RegexCase> {};

TEST_P(LqRegexTable, position_and_captures)
{
    const RegexCase &c = GetParam();
    LQRegex re;
    ASSERT_EQ(LQRegex_Compile(c.pattern, &re, c.flags), 1) << c.pattern << " error " << re.error;
    const char *r = LQRegex_Execute(c.text, &re);
    if (c.offset < 0) {
        EXPECT_EQ(r, nullptr) << c.pattern << " on " << c.text << " at " << (r ? r - c.text : -1);
    } else {
        ASSERT_NE(r, nullptr) << c.pattern << " on " << c.text;
        EXPECT_EQ(r - c.text, c.offset) << c.pattern << " on " << c.text;
        std::vector<std::string> got;
        for (char **s = re.sub_strings; s && *s; s++)
            got.push_back(*s);
        EXPECT_EQ(got, c.captures) << c.pattern << " on " << c.text;
    }
    LQRegex_FreePattern(&re);
}

const int CAP = LQ_REGEX_CAPTURE;

INSTANTIATE_TEST_SUITE_P(
    cases, LqRegexTable,
    ::testing::Values(
        // classes
        RegexCase{"\\d+", 0, "abc123", 3, {}},           // pointer at the "1"
        RegexCase{"^\\d+$", 0, "12a", -1, {}},
        RegexCase{"^\\d+$", 0, "123", 0, {}},
        RegexCase{"\\s", 0, "a\tb", -1, {}},              // \s is the space only
        RegexCase{"\\t", 0, "a\tb", 1, {}},
        RegexCase{"\\s", 0, "a b", 1, {}},
        RegexCase{"\\p", 0, "x[", 1, {}},
        RegexCase{"\\p", 0, "a/b", -1, {}},
        RegexCase{"a.b", 0, "a.b", 2, {}},                // unescaped "." is a literal
        RegexCase{"a.b", 0, "axb", -1, {}},
        RegexCase{"a\\.b", 0, "axb", 2, {}},              // \. is any byte
        RegexCase{"\\w+", 0, "--@_x", 0, {}},             // \w holds "-" and "@"
        RegexCase{"^\\W+$", 0, "-@", 0, {}},              // ... and so does \W
        RegexCase{"^\\W", 0, "\x7f", -1, {}},             // neither holds 0x7F
        RegexCase{"cost\\$", 0, "the cost$ is", 8, {}},
        RegexCase{"a\\|b", 0, "xa|b", 3, {}},
        RegexCase{"\\(\\d\\)", 0, "f(1)", 3, {}},
        RegexCase{"\\\\n", 0, "a\\n", 2, {}},
        RegexCase{"FAILED", 0, "login failed", 11, {}},   // letters fold both ways
        RegexCase{"caf\xc3\xa9", 0, "CAF\xc3\xa9!", 4, {}}, // bytes >= 0x80 compare as they are
        RegexCase{"a+", 0, "a+", 1, {}},                  // "+" after a literal is a literal
        // anchors and alternation
        RegexCase{"^Failed|error$", 0, "failed password", 5, {}},
        RegexCase{"^Failed|error$", 0, "disk ERROR", 9, {}},
        RegexCase{"^Failed|error$", 0, "an error occurred", -1, {}},
        RegexCase{"^abc", 0, "xabc", -1, {}},
        RegexCase{"b^c", 0, "ab^c", 3, {}},               // "^" inside is a literal
        // restarts
        RegexCase{"\\d+x", 0, "12y3x", 4, {}},
        RegexCase{"a\\d+b", 0, "aa1b", 3, {}},
        RegexCase{"\\d*1x", 0, "11x", 2, {}},             // backtrack into the "*" run
        // four backtrack slots: each "\d*N" saves one when N takes over; the
        // fifth is not kept, so its run cannot be resumed
        RegexCase{"\\d*1\\d*2\\d*3\\d*4x", 0, "11223344x", 8, {}},
        RegexCase{"\\d*1\\d*2\\d*3\\d*4\\d*5x", 0, "1122334455x", -1, {}},
        // match positions of runs at the end of the alternative
        RegexCase{"abc\\d+", 0, "abc123", 3, {}},         // first character of a final "+" run
        RegexCase{"abc\\d*", 0, "abc123", 2, {}},         // character before a final "*" run
        RegexCase{"abc\\d+", 0, "abc12x", 5, {}},         // run ended by a non-member: that one
        RegexCase{"abc\\d*", 0, "abcx", 2, {}},           // empty "*" run: the character before
        RegexCase{"\\d*", 0, "abc", 0, {}},               // ... never before the text
        RegexCase{"^\\s*(\\d*)", CAP, "abc", 0, {""}},
        RegexCase{"\\d+\\s*\\w*", 0, "12", 1, {}},       // a run that could not hand over moves on
        // at the end of the text: after a repeating class up to two "*"
        // classes may follow, after a finished one only its own "*"
        RegexCase{"\\d+\\s*\\w*\\d*", 0, "12", -1, {}},
        RegexCase{"a\\d*", 0, "a", 0, {}},
        RegexCase{"a\\d*\\w*", 0, "a", -1, {}},
        RegexCase{"(\\d*)(\\w+)", CAP, "12", -1, {}},      // only one marker is passed over
        RegexCase{"^(\\w+)\\s*(\\d*)$", CAP, "ab ", 2, {"ab"}}, // the last group stays open
        // captures
        RegexCase{"^(\\S+) (\\S+)$", CAP, "alpha beta", 6, {"alpha", "beta"}},
        RegexCase{"^(\\S+) (\\S+)$", CAP, "alpha", -1, {}},
        RegexCase{"^Failed password for (\\S+) from (\\S+) port", CAP,
                  "Failed password for root from 10.0.0.1 port 22 ssh2", 42, {"root", "10.0.0.1"}},
        RegexCase{"user (\\w+)", CAP, "su: user bob", 9, {"bob"}},
        RegexCase{"(\\d+)x", CAP, "12x", 2, {"12"}},
        RegexCase{"(\\d+)", CAP, "7", 0, {"7"}},
        RegexCase{"ab(\\d*)", CAP, "abc", 1, {""}},
        RegexCase{"^(\\S+) (\\S+)$", 0, "alpha beta", 6, {}} // no captures without the flag
        ), LqCaseName());

struct RegexError {
    const char *pattern;
    int error;
};

[[maybe_unused]] void PrintTo(const RegexError &c, std::ostream *os)
{
    *os << lq_case_text({c.pattern});
}

class LqRegexErrors : public LqPattern, public ::testing::WithParamInterface<RegexError> {};

TEST_P(LqRegexErrors, compile_fails_with_code)
{
    LQRegex re;
    EXPECT_EQ(LQRegex_Compile(GetParam().pattern, &re, CAP), 0);
    EXPECT_EQ(re.error, GetParam().error) << GetParam().pattern;
    EXPECT_EQ(re.patterns, nullptr);
    LQRegex_FreePattern(&re); // a failed record can be freed again
}

INSTANTIATE_TEST_SUITE_P(cases, LqRegexErrors,
                         ::testing::Values(RegexError{"((a))", 7}, RegexError{"a)", 7},
                                           RegexError{"(a|b)", 7}, RegexError{"(a", 7},
                                           RegexError{"\\q", 6}, RegexError{"ab\\", 6},
                                           RegexError{nullptr, 2}), LqCaseName());

TEST_F(LqPattern, regex_pattern_length_limit)
{
    LQRegex re;
    std::string p(2048, 'a');
    ASSERT_EQ(LQRegex_Compile(p.c_str(), &re, 0), 1);
    LQRegex_FreePattern(&re);
    p += "a";
    EXPECT_EQ(LQRegex_Compile(p.c_str(), &re, 0), 0);
    EXPECT_EQ(re.error, 3);
}

TEST_F(LqPattern, regex_null_text_and_capture_replacement)
{
    LQRegex re;
    ASSERT_EQ(LQRegex_Compile("^(\\w+)=(\\w+)", &re, CAP), 1);
    EXPECT_EQ(LQRegex_Execute(nullptr, &re), nullptr);
    EXPECT_EQ(re.error, 5);
    ASSERT_NE(LQRegex_Execute("a=b", &re), nullptr);
    ASSERT_NE(LQRegex_Execute("key=value", &re), nullptr);
    EXPECT_STREQ(re.sub_strings[0], "key");
    EXPECT_STREQ(re.sub_strings[1], "value");
    EXPECT_EQ(re.sub_strings[2], nullptr);
    // a failed execution leaves the last captures in place
    EXPECT_EQ(LQRegex_Execute("===", &re), nullptr);
    EXPECT_STREQ(re.sub_strings[0], "key");
    LQRegex_FreeSubStrings(&re);
    EXPECT_EQ(re.sub_strings[0], nullptr);
    LQRegex_FreePattern(&re);
}

TEST_F(LqPattern, regex_captures_per_alternative)
{
    LQRegex re;
    ASSERT_EQ(LQRegex_Compile("^id=(\\d+)|^user (\\w+) (\\w+)", &re, CAP), 1);
    ASSERT_NE(LQRegex_Execute("user ann bob", &re), nullptr);
    EXPECT_STREQ(re.sub_strings[0], "ann");
    EXPECT_STREQ(re.sub_strings[1], "bob");
    ASSERT_NE(LQRegex_Execute("id=42", &re), nullptr);
    EXPECT_STREQ(re.sub_strings[0], "42");
    EXPECT_EQ(re.sub_strings[1], nullptr);
    LQRegex_FreePattern(&re);
}

// Nested runs over a long run of the characters they share would take time
// growing with a high power of the text length; the search stops at its step
// limit instead, while ordinary and long texts still match.
TEST_F(LqPattern, regex_nested_runs_stop_at_the_step_limit)
{
    LQRegex re;
    ASSERT_EQ(LQRegex_Compile("\\d*1\\d*1\\d*1\\d*1\\d*2x|ones", &re, 0), 1);
    EXPECT_EQ(LQRegex_Execute((std::string(125, '1') + "9 ones").c_str(), &re), nullptr);
    EXPECT_EQ(re.error, LQ_REGEX_STEPLIMIT) << "stopped, not a plain miss; later alternatives are not tried";
    re.error = 0;
    EXPECT_NE(LQRegex_Execute("a 11112x", &re), nullptr);
    EXPECT_NE(LQRegex_Execute((std::string(2000000, 'a') + " ones").c_str(), &re), nullptr)
        << "more steps than the floor: the limit grows with the text";
    EXPECT_EQ(re.error, 0);
    LQRegex_FreePattern(&re);
}

// Execution allocates nothing but the captured copies.
TEST_F(LqPattern, regex_execution_allocates_only_captures)
{
    LQRegex re;
    ASSERT_EQ(LQRegex_Compile("^(\\S+) from (\\S+)", &re, 0), 1);
    uint32_t before = alloc_map.count;
    for (int i = 0; i < 100; i++)
        ASSERT_NE(LQRegex_Execute("root from 10.1.1.1 port 22", &re), nullptr);
    EXPECT_EQ(alloc_map.count, before);
    LQRegex_FreePattern(&re);
}

struct MatchCase {
    const char *pattern;
    const char *text;
    int match;
};

[[maybe_unused]] void PrintTo(const MatchCase &c, std::ostream *os)
{
    *os << lq_case_text({c.pattern, c.text});
}

class LqMatchTable : public LqPattern, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(LqMatchTable, matches)
{
    LQMatch m;
    ASSERT_EQ(LQMatch_Compile(GetParam().pattern, &m, 0), 1);
    EXPECT_EQ(LQMatch_Execute(GetParam().text, strlen(GetParam().text), &m), GetParam().match)
        << GetParam().pattern << " on " << GetParam().text;
    LQMatch_FreePattern(&m);
}

INSTANTIATE_TEST_SUITE_P(
    cases, LqMatchTable,
    ::testing::Values(MatchCase{"^Failed|error$", "failed password", 1},
                      MatchCase{"^Failed|error$", "disk ERROR", 1},
                      MatchCase{"^Failed|error$", "an error occurred", 0},
                      MatchCase{"^root$", "ROOT", 1}, MatchCase{"^root$", "rooted", 0},
                      MatchCase{"a||b", "zzz", 1}, MatchCase{"", "anything", 1},
                      MatchCase{"sshd", "run SSHD now", 1}, MatchCase{"sshd", "ssh", 0},
                      MatchCase{"longer$", "er", 0}, MatchCase{"^$", "", 1},
                      MatchCase{"^$", "x", 0}, MatchCase{"a^b", "xa^by", 1},
                      MatchCase{"caf\xc3\xa9", "CAF\xc3\xa9", 1},
                      // with the byte 0xE3 the search is byte-exact: the text is not folded
                      MatchCase{"ABC\xe3\x81\x82", "abc\xe3\x81\x82", 1},
                      MatchCase{"ABC\xe3\x81\x82", "ABC\xe3\x81\x82", 0}), LqCaseName());

TEST_F(LqPattern, match_errors_and_length)
{
    LQMatch m;
    EXPECT_EQ(LQMatch_Compile(nullptr, &m, 0), 0);
    EXPECT_EQ(m.error, 2);
    std::string p(2049, 'x');
    EXPECT_EQ(LQMatch_Compile(p.c_str(), &m, 0), 0);
    EXPECT_EQ(m.error, 3);
    ASSERT_EQ(LQMatch_Compile("^sshd$", &m, 0), 1);
    EXPECT_EQ(LQMatch_Execute(nullptr, 0, &m), 0);
    EXPECT_EQ(m.error, 5);
    // the given length bounds the text (a program name inside a log line)
    EXPECT_EQ(LQMatch_Execute("sshd[123]: x", 4, &m), 1);
    EXPECT_EQ(LQMatch_Execute("sshd[123]: x", 9, &m), 0);
    LQMatch_FreePattern(&m);
}

TEST_F(LqPattern, word_match)
{
    struct {
        const char *list, *text;
        int match;
    } cases[] = {
        {"^su|sshd", "SU: login", 1}, {"^su|sshd", "run sshd now", 1},
        {"^su|sshd", "ssh and sudo", 0}, {"a||b", "zzz", 1},
        {"a|", "zzz", 1},             {"", "zzz", 0},
        {"end$", "the end", 0},       {"^", "x", 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(LQ_WordMatch(c.list, c.text), c.match) << c.list << " on " << c.text;
}

TEST_F(LqPattern, str_helpers)
{
    auto pieces = [](char **p) {
        std::vector<std::string> v;
        for (; p && *p; p++)
            v.push_back(*p);
        return v;
    };
    char **a = LQ_StrBreak(',', "a,b,,c", 3);
    EXPECT_EQ(pieces(a), (std::vector<std::string>{"a", "b", ",c"}));
    char **b = LQ_StrBreak(',', "a,b,,c", 10);
    EXPECT_EQ(pieces(b), (std::vector<std::string>{"a", "b", "", "c"}));
    char **c = LQ_StrBreak(',', "abc", 1);
    EXPECT_EQ(pieces(c), (std::vector<std::string>{"abc"}));
    EXPECT_EQ(LQ_StrBreak(',', "a,b", 0), nullptr);
    EXPECT_EQ(LQ_StrBreak(',', nullptr, 3), nullptr);

    EXPECT_EQ(LQ_StrIsNum(""), 1);
    EXPECT_EQ(LQ_StrIsNum("0123"), 1);
    EXPECT_EQ(LQ_StrIsNum("12x"), 0);
    EXPECT_EQ(LQ_StrIsNum(nullptr), 0);
    EXPECT_EQ(LQ_StrHowClosedMatch("abc", "abd"), 2u);
    EXPECT_EQ(LQ_StrHowClosedMatch("abc", "abc"), 3u);
    EXPECT_EQ(LQ_StrHowClosedMatch(nullptr, "abc"), 0u);
}

} // namespace
