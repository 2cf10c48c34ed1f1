// Decoder file reader, decoder ids and decoding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "../lq_case_name.h"
#include "lq_test_host.h"

namespace {

std::string write_tmp(const std::string &text)
{
    char tmpl[] = "/tmp/lq2-decoders-XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(tmpl) << text;
    return tmpl;
}

// Reads a decoder file text in a fresh engine state; a fatal error gives -9.
int read_decoders(lqt::Bare &bare, const std::string &xml)
{
    (void)bare;
    std::string path = write_tmp(xml);
    LQ_CreateLQDecoderList();
    int r;
    try {
        r = ReadDecodeXML(path.c_str());
    } catch (const lqt::Fatal &f) {
        bare.errors.push_back(f.what());
        r = -9;
    }
    unlink(path.c_str());
    return r;
}

struct ReaderCase {
    const char *name;
    const char *xml;
    int result;
    const char *message;  // expected in the reported errors, or null
};

const std::string kLong(1000, 'a');
const std::string kOverlong = "<decoder name=\"p\"><prematch>^p</prematch></decoder>"
                              "<decoder name=\"a\"><parent>p</parent><prematch>" +
                              kLong + "</prematch><prematch>" + kLong +
                              "</prematch><regex>(\\S+)</regex><order>user</order></decoder>";

const ReaderCase kReader[] = {
    {"name_and_status", "<decoder name=\"a\" status=\"on\"><prematch>^a</prematch></decoder>", 1,
     nullptr},
    {"name_and_id", "<decoder name=\"a\" id=\"3\"><prematch>^a</prematch></decoder>", 0, "(1230)"},
    {"not_a_decoder", "<rule name=\"a\"><prematch>^a</prematch></rule>", 0, "(1230)"},
    {"no_selection", "<decoder name=\"a\"><type>syslog</type></decoder>", 0, "(2108)"},
    {"unknown_parent", "<decoder name=\"a\"><parent>nosuch</parent><regex>(\\S+)</regex>"
                       "<order>user</order></decoder>",
     0, "(2101)"},
    {"regex_bad_offset", "<decoder name=\"a\"><prematch>^a</prematch>"
                         "<regex offset=\"after_x\">(\\S+)</regex><order>user</order></decoder>",
     0, "(2120)"},
    {"prematch_bad_offset_is_fatal",
     "<decoder name=\"a\"><prematch offset=\"after_x\">^a</prematch></decoder>", -9, "(2107)"},
    {"regex_after_parent_without_parent",
     "<decoder name=\"a\"><prematch>^a</prematch><regex offset=\"after_parent\">(\\S+)</regex>"
     "<order>user</order></decoder>",
     0, "(2120)"},
    {"regex_syntax", "<decoder name=\"a\"><prematch>^a</prematch><regex>((x))</regex>"
                     "<order>user</order></decoder>",
     0, "(1450)"},
    {"regex_without_order", "<decoder name=\"a\"><prematch>^a</prematch><regex>(\\S+)</regex>"
                            "</decoder>",
     0, "(2107)"},
    {"invalid_type", "<decoder name=\"a\"><prematch>^a</prematch><type>Syslog</type></decoder>", 0,
     "Invalid decoder type"},
    {"invalid_element", "<decoder name=\"a\"><prematch>^a</prematch><bogus>x</bogus></decoder>", 0,
     "Invalid element 'bogus'"},
    {"unknown_plugin", "<decoder name=\"a\"><prematch>^a</prematch>"
                       "<plugin_decoder>No_Decoder</plugin_decoder></decoder>",
     0, "(2110)"},
    {"plugin_with_regex", "<decoder name=\"a\"><prematch>^a</prematch>"
                          "<plugin_decoder>PF_Decoder</plugin_decoder><regex>(\\S+)</regex>"
                          "<order>user</order></decoder>",
     0, "(2111)"},
    {"order_wrong_word_is_fatal", "<decoder name=\"a\"><prematch>^a</prematch>"
                                  "<regex>(\\S+)</regex><order>nothing</order></decoder>",
     -9, "Wrong field 'nothing'"},
    // A pattern cut or dropped would match more than written: refused.
    {"overlong_prematch_refused",
     kOverlong.c_str(),
     0, "(1104)"},
};

LQ_CASE_PRINTS_NAME(ReaderCase)

class Reader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, result_and_message)
{
    const ReaderCase &c = GetParam();
    lqt::Bare bare;
    EXPECT_EQ(read_decoders(bare, c.xml), c.result);
    if (c.message) {
        EXPECT_TRUE(bare.has_error(c.message)) << c.message;
    } else {
        EXPECT_TRUE(bare.errors.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(files, Reader, ::testing::ValuesIn(kReader), LqCaseName());

TEST(decoders, empty_path_names_no_file)
{
    lqt::Bare bare;
    EXPECT_EQ(ReadDecodeXML(""), -2);
    EXPECT_TRUE(bare.errors.empty());
}

TEST(decoders, ids_follow_the_byte_order_of_all_names)
{
    lqt::Bare bare;
    ASSERT_EQ(read_decoders(bare, "<decoder name=\"sshd\"><program_name>sshd</program_name></decoder>"
                                  "<decoder name=\"pam\"><prematch>^pam</prematch></decoder>"),
              1);
    SetDecodeXML();
    EXPECT_EQ(getDecoderfromlist("hostinfo_modified"), 1);
    EXPECT_EQ(getDecoderfromlist("hostinfo_new"), 2);
    EXPECT_EQ(getDecoderfromlist("pam"), 3);
    EXPECT_EQ(getDecoderfromlist("rootcheck"), 4);
    EXPECT_EQ(getDecoderfromlist("sshd"), 5);
    EXPECT_EQ(getDecoderfromlist("syscheck_deleted"), 6);
    EXPECT_EQ(getDecoderfromlist("nosuch"), 0);
    EXPECT_EQ(lqdecodernode_forpname->lqdecoder->id, 5);
    EXPECT_EQ(lqdecodernode_nopname->lqdecoder->id, 3);
}

const char *kDecodeXml = R"(
<decoder name="app"><program_name>^app$</program_name></decoder>
<decoder name="app-user"><parent>app</parent><regex>^user (\S+) from (\S+) (\S+) (\S+)</regex>
  <order>srcip, user</order></decoder>
<decoder name="noprog"><prematch>^app </prematch></decoder>
<decoder name="chain"><prematch>^chain </prematch></decoder>
<decoder name="chain-a"><parent>chain</parent><prematch offset="after_parent">^a=</prematch>
  <regex offset="after_prematch">^(\w+) </regex><order>srcuser</order></decoder>
<decoder name="chain-a"><parent>chain</parent><regex offset="after_regex">^b=(\w+)</regex>
  <order>dstuser</order></decoder>
<decoder name="chain-other"><parent>chain</parent><regex>b=(\w+)</regex><order>data</order>
</decoder>
<decoder name="own"><prematch>^own </prematch></decoder>
<decoder name="own-kid"><parent>own</parent><prematch offset="after_parent">^kid</prematch>
  <use_own_name>true</use_own_name><type>ids</type></decoder>
)";

struct DecodeCase {
    const char *name;
    const char *msg;
    const char *decoder;
    const char *srcip, *dstuser, *srcuser, *data;
};

const DecodeCase kDecode[] = {
    // program name present: only decoders with program_name are tried
    {"program_list", "1:/l:Jan 11 00:00:00 h app: user bob from 10.0.0.1 x y z", "app",
     "bob", "10.0.0.1", "", ""},
    {"no_program_list", "1:/l:app user bob from 10.0.0.1", "noprog", "", "", "", ""},
    {"after_regex_chain", "1:/l:chain a=x b=y", "chain", "", "y", "x", ""},
    // a failing child skips its same-named successor: chain-other is used
    {"failed_child_skips_siblings", "1:/l:chain z=1 b=q", "chain", "", "", "", "q"},
    {"use_own_name", "1:/l:own kid", "own-kid", "", "", "", ""},
    {"nothing_matches", "1:/l:unknown line", "", "", "", "", ""},
};

LQ_CASE_PRINTS_NAME(DecodeCase)

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, fields)
{
    const DecodeCase &c = GetParam();
    lqt::Bare bare;
    ASSERT_EQ(read_decoders(bare, kDecodeXml), 1) << (bare.errors.empty() ? "" : bare.errors[0]);
    SetDecodeXML();
    Eventinfo *lf = static_cast<Eventinfo *>(_zr_calloc(1, sizeof(Eventinfo)));
    Zero_Eventinfo(lf);
    std::string msg = c.msg;
    ASSERT_EQ(LQ_CleanMSG(&msg[0], lf), 0);
    DecodeEvent(lf);
    EXPECT_EQ(lqt::str(lf->decoder->name), c.decoder);
    EXPECT_EQ(lqt::str(lf->srcip), c.srcip);
    EXPECT_EQ(lqt::str(lf->dstuser), c.dstuser);
    EXPECT_EQ(lqt::str(lf->srcuser), c.srcuser);
    EXPECT_EQ(lqt::str(lf->data), c.data);
    Free_Eventinfo(lf);
}

INSTANTIATE_TEST_SUITE_P(lines, Decode, ::testing::ValuesIn(kDecode), LqCaseName());

TEST(decoders, child_ids_and_names)
{
    lqt::Bare bare;
    ASSERT_EQ(read_decoders(bare, kDecodeXml), 1);
    SetDecodeXML();
    // the child without use_own_name carries its parent's name and id
    LQDecoderNode *app = lqdecodernode_forpname;
    ASSERT_NE(app->child, nullptr);
    EXPECT_STREQ(app->child->lqdecoder->name, "app");
    EXPECT_EQ(app->child->lqdecoder->id, getDecoderfromlist("app"));
    LQDecoderNode *own = lqdecodernode_nopname->next->next;
    EXPECT_STREQ(own->child->lqdecoder->name, "own-kid");
    EXPECT_EQ(own->child->lqdecoder->id, getDecoderfromlist("own-kid"));
    EXPECT_EQ(own->child->lqdecoder->type, 2);
}

TEST(decoders, host_information_is_dropped)
{
    lqt::Bare bare;
    Eventinfo lf;
    Zero_Eventinfo(&lf);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(DecodeHostinfo(&lf), 0);
    EXPECT_GT(hi_err, 30);
    EXPECT_NE(bare.errors.back().find("Too many errors handling host information db"),
              std::string::npos);
}

}  // namespace
