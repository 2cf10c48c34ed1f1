// The payload path through qva_replay: images from the image builder whose
// filter set 1 inspects incoming connections to port 80 (or a dynamic
// rule's virtual port), captures of TCP connections written here, and the
// verdicts and payload event records the tool writes.
#include <gtest/gtest.h>

#include <sstream>

#include "capture_writer.h"
#include "files.h"
#include "process.h"
#include "tempdir.h"

#include "payload_images.h"
#include "qvx_engine.h"
#include "tcp_flow.h"

namespace pltest {
namespace {

using fb::Bytes;

// A replay's verdict words in frame order, and the payload event records.
struct Replay
{
    int rc = -1;
    std::vector<std::string> verdicts;
    std::vector<Event> events;
    std::string lines; // the verdict lines as written, for messages
};

// qva_replay with the image (and `extra` options) over the frames, one
// second apart, on an interface with the server's MAC; the events kept are
// the payload engine's drop and log records, passive or not.
Replay replay(const std::vector<uint8_t> &image, const std::vector<Bytes> &frames, const std::string &extra = "")
{
    qva::test::TempDir dir("qva-payload-");
    Replay r;
    std::string pcap = dir.file("in.pcap"), img = dir.file("config.bin"), ev = dir.file("events"),
                out = dir.file("verdicts");
    EXPECT_FALSE(image.empty());
    EXPECT_TRUE(write_file(img, image));
    EXPECT_TRUE(fb::write_pcap(pcap, fb::one_second_apart(frames)));
    std::string ignored;
    r.rc = qva::test::RunCommand(std::string(QVA_REPLAY_BIN) + " -c " + img + " " + extra + " -e " + ev + " -o " + out +
                                     " -i e1000g0,02:00:00:00:00:0b,auto -r " + pcap + " 2>/dev/null",
                                 ignored);
    r.lines = qva::test::ReadFile(out);
    std::istringstream in(r.lines);
    std::string n, ifname, dir_word, verdict, rest;
    while (in >> n >> ifname >> dir_word >> verdict && std::getline(in, rest))
        r.verdicts.push_back(verdict);
    for (const Event &e : read_events(ev))
        if ((e.rec.type & ~QVX_ACT_PASSIVE) == QVX_ACT_DROP || (e.rec.type & ~QVX_ACT_PASSIVE) == QVX_ACT_LOG)
            r.events.push_back(e);
    return r;
}

// `passes` passes, then the verdicts of `last`.
std::vector<std::string> verdicts(size_t passes, const std::vector<std::string> &last = {})
{
    std::vector<std::string> v(passes, "pass");
    v.insert(v.end(), last.begin(), last.end());
    return v;
}

// The request of the literal cases, "ab" cut between its two segments.
const std::string kFirst = "GET /x?q=a", kSecond = "b HTTP/1.0\r\n\r\n";

std::vector<Bytes> out_of_order(const std::string &first, const std::string &second)
{
    TcpFlow f;
    return {f.syn(), f.syn_ack(), f.ack(), f.request(first.size(), second), f.request(0, first)};
}

TEST(PayloadReplay, a_literal_across_out_of_order_segments_drops_the_segment_that_completes_it)
{
    Replay r = replay(literal_image(), out_of_order(kFirst, kSecond));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.verdicts, verdicts(4, {"drop"})) << r.lines;
    EXPECT_NE(r.lines.find("5 e1000g0 in drop Drop\n"), std::string::npos)
        << "the frame's own reason, not that of the reset the driver sends\n"
        << r.lines;
    ASSERT_EQ(r.events.size(), 1u) << r.lines;
    const qva_log_entry_s &e = r.events[0].rec;
    EXPECT_EQ(e.type, QVX_ACT_DROP);
    EXPECT_LT(e.reason, 0);
    EXPECT_EQ(e.rule_id, kFilterId);
    EXPECT_EQ(r.events[0].note(), "ab seen");
    EXPECT_EQ(e.stream_pos, kFirst.size()) << "the literal ends at the first byte of the second segment";
    EXPECT_EQ(r.events[0].data, kSecond) << "the released segment, attached once";
}

TEST(PayloadReplay, a_connection_without_the_literal_passes_without_an_event)
{
    Replay r = replay(literal_image(), out_of_order("GET /x?q=c", kSecond));
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.verdicts, verdicts(5)) << r.lines;
    EXPECT_TRUE(r.events.empty());
}

TEST(PayloadReplay, passive_mode_passes_the_segment_and_logs_the_drop)
{
    Replay r = replay(literal_image(), out_of_order(kFirst, kSecond), "--var 15=1");
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.verdicts, verdicts(5)) << r.lines;
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].rec.type, QVX_ACT_DROP | QVX_ACT_PASSIVE);
    EXPECT_EQ(r.events[0].rec.rule_id, kFilterId);
}

#include "zed_fixtures.inc"

// An HTTP exchange: the request, then the response header and its gzip
// body in two segments.
std::vector<Bytes> http_exchange(const std::string &uri, const std::string &body)
{
    TcpFlow f;
    const std::string request = "GET " + uri + " HTTP/1.1\r\nHost: a\r\n\r\n",
                      header = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n";
    return {f.syn(),
            f.syn_ack(),
            f.ack(),
            f.request(0, request),
            f.response(0, header),
            f.response(header.size(), body.substr(0, 40)),
            f.response(header.size() + 40, body.substr(40))};
}

struct HttpCase
{
    const char *what;
    std::string uri;
    const unsigned char *body; // 87 bytes of zed_fixtures.inc
    size_t dropped;            // frames before the one that drops; 7: none
    const char *note;
};

class Http : public ::testing::TestWithParam<HttpCase>
{};

// The uri module normalises the request's URI and the zed module inflates
// the response body: a literal hidden in either drops the frame that
// carries it.
TEST_P(Http, a_hidden_literal_drops_its_frame)
{
    const HttpCase &c = GetParam();
    Replay r = replay(http_image(), http_exchange(c.uri, std::string(reinterpret_cast<const char *>(c.body), 87)));
    ASSERT_EQ(r.rc, 0);
    ASSERT_GE(r.verdicts.size(), 7u) << r.lines;
    EXPECT_EQ(std::vector<std::string>(r.verdicts.begin(), r.verdicts.begin() + c.dropped + (c.note ? 1 : 0)),
              verdicts(c.dropped, c.note ? std::vector<std::string>{"drop"} : std::vector<std::string>{}))
        << r.lines;
    if (c.note == nullptr) {
        EXPECT_EQ(r.verdicts, verdicts(7)) << r.lines;
        EXPECT_TRUE(r.events.empty());
        return;
    }
    ASSERT_EQ(r.events.size(), 1u) << r.lines;
    EXPECT_EQ(r.events[0].rec.type, QVX_ACT_DROP);
    EXPECT_EQ(r.events[0].rec.rule_id, kFilterId);
    EXPECT_EQ(r.events[0].note(), c.note);
}

INSTANTIATE_TEST_SUITE_P(cases, Http,
                         ::testing::Values(HttpCase{"uri_escapes_and_dot_segments", "/x/%2e%2e/admin/./%73ecret",
                                                    zed_body_clean, 3, "uri literal"},
                                           HttpCase{"gzip_body", "/index.html", zed_body_secret, 6, "body literal"},
                                           HttpCase{"clean", "/index.html", zed_body_clean, 7, nullptr}),
                         [](const ::testing::TestParamInfo<HttpCase> &i) { return std::string(i.param.what); });

// A lexer grammar over the request stream: each request's end runs the
// grammar's rule program (EXEC), which logs "request"; nothing drops.
TEST(PayloadReplay, a_lexer_grammar_runs_its_program_at_each_request)
{
    TcpFlow f;
    const std::string one = "GET /a HTTP/1.1\r\nHost: a\r\nAccept:  */*\r\n\r\n",
                      two = "POST /b HTTP/1.1\r\nHost: b\r\n\r\n";
    // the second request is cut inside its header name
    Replay r =
        replay(lex_image(), {f.syn(), f.syn_ack(), f.ack(), f.request(0, one), f.request(one.size(), two.substr(0, 20)),
                             f.request(one.size() + 20, two.substr(20))});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.verdicts, verdicts(6)) << r.lines;
    ASSERT_EQ(r.events.size(), 2u) << r.lines;
    for (const Event &e : r.events) {
        EXPECT_EQ(e.rec.type, QVX_ACT_LOG);
        EXPECT_EQ(e.note(), "request");
    }
}

// A control connection announces a data connection: its rule adds a
// dynamic rule, which admits the first connection to the data port (a
// deny rule stops the others) and has it inspected with the connection
// types of its virtual port.
TEST(PayloadReplay, a_dynamic_rule_admits_the_announced_connection_once)
{
    TcpFlow control(40000, kControlPort), data(40001, kDataPort), again(40002, kDataPort);
    Replay r = replay(drule_image(),
                      {control.syn(), control.syn_ack(), control.ack(),
                       control.request(0, "PORT 2049\r\n"),                                 // 4: adds the rule
                       data.syn(), data.syn_ack(), data.ack(), data.request(0, "a secret"), // 8: inspected, dropped
                       again.syn()});                                                       // 9: not admitted
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.verdicts, verdicts(7, {"drop", "drop"})) << r.lines;
    ASSERT_EQ(r.events.size(), 1u) << r.lines;
    EXPECT_EQ(r.events[0].note(), "found");
    EXPECT_EQ(r.events[0].rec.rule_id, kFilterId);
}

} // namespace
} // namespace pltest
