// The payload path through qva_replay: images from the image builder whose
// filter set 1 inspects incoming connections to port 80 (or a dynamic
// rule's virtual port), captures of TCP connections written here, and the
// verdicts and payload event records the tool writes.
#include <gtest/gtest.h>

#include <sstream>

#include "capture_writer.h"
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
    std::string lines;  // the verdict lines as written, for messages
};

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
    r.rc = qva::test::RunCommand(std::string(QVA_REPLAY_BIN) + " -c " + img + " " + extra + " -e " + ev + " -o " +
                                     out + " -i e1000g0,02:00:00:00:00:0b,auto -r " + pcap + " 2>/dev/null",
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

}  // namespace
}  // namespace pltest
