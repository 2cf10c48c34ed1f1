// Message cleaning: location, header forms, host and program names.
#include <gtest/gtest.h>

#include <cstring>

#include "../lq_case_name.h"
#include "lq_test_host.h"

namespace {

struct CleanCase {
    const char *name;
    const char *msg;
    const char *location, *host, *program, *log;
};

const CleanCase kClean[] = {
    {"form1_pid", "1:/var/log/messages:Jan 11 00:00:00 host sshd[123]: Failed password",
     "/var/log/messages", "host", "sshd", "Failed password"},
    {"form1_no_pid", "1:/var/log/messages:Jan 11 00:00:00 host sshd: Failed password",
     "/var/log/messages", "host", "sshd", "Failed password"},
    {"form1_no_host", "1:/var/log/messages:Jan 11 00:00:00 sshd: message", "/var/log/messages",
     "localbox", "sshd", "message"},
    {"form1_bad_pid", "1:/l:Jan 11 00:00:00 host prog[12x] text", "/l", "host", "",
     "prog[12x] text"},
    {"form1_pid_no_colon", "1:/l:Jan 11 00:00:00 host prog[12] text", "/l", "host", "prog",
     "text"},
    {"form1_msgid", "1:/l:Jan 11 00:00:00 h su: [ID 123 auth.info] x y", "/l", "h", "su", "x y"},
    {"form1_msgid_at_end", "1:/l:Jan 11 00:00:00 h su: [ID 123 auth.info]", "/l", "h", "su", ""},
    {"form2a", "1:/l:2008-07-24T15:12:56-03:00 host prog: x", "/l", "host", "prog", "x"},
    {"form2b", "1:/l:2008-07-24T15:12:56.123456-03:00 host prog: x", "/l", "host", "prog", "x"},
    {"location_is_host", "1:(agent) 10.0.0.1->/var/log/secure:Jan 11 00:00:00 other prog: x",
     "(agent) 10.0.0.1->/var/log/secure", "(agent) 10.0.0.1->/var/log/secure", "prog", "x"},
    {"short_text", "1:/l:Jan 11 00:00:0", "/l", "localbox", "", "Jan 11 00:00:0"},
    {"host_colon_no_space", "1:/l:Jan 11 00:00:00 host prog:x", "/l", "host", "", "prog:x"},
    {"vendor_prefix", "1:/l:Jan 11 00:00:00 host |ab:cd prog: msg", "/l", "host", "prog", "msg"},
    {"form5_bracket", "1:/l:[Mon Jan 11 10:00:01 2024] [error] x", "/l", "localbox", "",
     "[error] x"},
    {"form7_epoch", "1:/l:1236789012.123  myhost text of the line here", "/l", "localbox", "",
     "myhost text of the line here"},
    {"form6_brackets",
     "1:/l:[TABC 2024.01.11 10:00:01] [Sender prog] [Message hello world] [Host h1]", "/l",
     "h1", "prog", "hello world"},
};

LQ_CASE_PRINTS_NAME(CleanCase)

class Clean : public ::testing::TestWithParam<CleanCase> {};

TEST_P(Clean, splits_the_message)
{
    const CleanCase &c = GetParam();
    lqt::Bare bare;
    Eventinfo lf;
    Zero_Eventinfo(&lf);
    std::string msg = c.msg;
    ASSERT_EQ(LQ_CleanMSG(&msg[0], &lf), 0);
    EXPECT_STREQ(lf.location, c.location);
    EXPECT_EQ(lqt::str(lf.hostname), c.host);
    EXPECT_EQ(lqt::str(lf.program_name), c.program);
    EXPECT_EQ(lf.p_name_size, strlen(c.program));
    EXPECT_EQ(lqt::str(lf.log), c.log);
    EXPECT_STREQ(lf.full_log, strchr(strchr(c.msg + 2, ':'), ':') + 1);
}

INSTANTIATE_TEST_SUITE_P(forms, Clean, ::testing::ValuesIn(kClean), LqCaseName());

TEST(clean, stamps_the_analysis_time)
{
    lqt::Bare bare;
    c_time = lqt::fixture_time() + 3661;  // 11:01:01
    Eventinfo lf;
    Zero_Eventinfo(&lf);
    char msg[] = "1:/l:text";
    ASSERT_EQ(LQ_CleanMSG(msg, &lf), 0);
    EXPECT_EQ(lf.time, (int32_t)c_time);
    EXPECT_STREQ(lf.hour, "11:01:01");
    EXPECT_STREQ(lf.mon, "Jan");
    EXPECT_EQ(lf.day, 11);
    EXPECT_EQ(lf.year, 2024);
    EXPECT_EQ(__crt_hour, 11);
    EXPECT_EQ(__crt_wday, 4);  // a Thursday
}

TEST(clean, errors)
{
    lqt::Bare bare;
    Eventinfo lf;
    Zero_Eventinfo(&lf);
    char nocolon[] = "1:/var/log/messages";
    EXPECT_EQ(LQ_CleanMSG(nocolon, &lf), -1);
    EXPECT_TRUE(bare.has_error("(1106)"));
    EXPECT_EQ(lf.location, nullptr);

    Zero_Eventinfo(&lf);
    char badhost[] = "1:/l:Jan 11 00:00:00 host";
    EXPECT_EQ(LQ_CleanMSG(badhost, &lf), 0);
    EXPECT_TRUE(bare.has_error("(1275)"));
    EXPECT_EQ(lqt::str(lf.log), "host");
    EXPECT_EQ(lf.program_name, nullptr);
}

// Both copies of the text are terminated: the working copy ends exactly at
// the end of the allocation (checked by the address sanitizer).
TEST(clean, working_copy_fits)
{
    lqt::Bare bare;
    for (size_t n = 0; n < 40; n++) {
        Eventinfo lf;
        Zero_Eventinfo(&lf);
        std::string msg = "1:/l:" + std::string(n, 'x');
        ASSERT_EQ(LQ_CleanMSG(&msg[0], &lf), 0);
        EXPECT_EQ(strlen(lf.log), n);
        EXPECT_EQ(lf.log[n], '\0');
    }
}

}  // namespace
