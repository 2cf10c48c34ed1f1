#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "capture_reader.h"
#include "capture_writer.h"
#include "framebuilder.h"
#include "qvx_image_vector.h"
#include "process.h"
#include "tempdir.h"

#include "qvx_image.h"

namespace {

using fb::Bytes;
using fb::Resolution;
using fb::Stamped;

constexpr int kLinkLinuxCooked = 113;  // DLT_LINUX_SLL

std::string capture(const std::string &name) { return std::string(QVA_REPLAY_CAPTURES) + "/" + name; }

// Every frame of a capture through the reader, time stamps in nanoseconds.
std::vector<Stamped> read_all(const std::string &path)
{
    qva_capture::Reader r;
    std::string err;
    std::vector<Stamped> out;
    EXPECT_TRUE(r.open(path, err)) << path << ": " << err;
    qva_capture::Frame f;
    int got;
    while ((got = r.next(f, err)) == 1)
        out.push_back({f.usec * 1000, Bytes(f.bytes, f.bytes + f.len)});
    EXPECT_EQ(got, 0) << path << ": " << err;
    return out;
}

// Runs qva_replay; out gets standard output, and standard error after it
// with with_errors.
int run(const std::string &args, std::string &out, bool with_errors = false)
{
    return qva::test::RunCommand(std::string(QVA_REPLAY_BIN) + " " + args + (with_errors ? " 2>&1" : " 2>/dev/null"),
                                 out);
}

void write_image(const std::string &path)
{
    std::vector<uint8_t> img = qva::test::BuildImage([](qib *b) {
        qib_add_ifstates(b, 3, 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
    });
    ASSERT_FALSE(img.empty());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
}

// The verdicts of the 8 frames of the tcpdump captures seen from qvrc1 (MAC
// 02:00:00:00:00:0b): ARP request and reply, twice UDP and ICMP port
// unreachable, TCP SYN and RST.
const char kTcpdumpVerdicts[] =
    "1 qvrc1 in skip not IPv4\n2 qvrc1 out skip not IPv4\n"
    "3 qvrc1 in pass No configuration\n4 qvrc1 out pass No configuration\n"
    "5 qvrc1 in pass No configuration\n6 qvrc1 out pass No configuration\n"
    "7 qvrc1 in pass No configuration\n8 qvrc1 out pass No configuration\n";

struct CaptureCase {
    const char *what;
    // Writes the capture into the folder (or names a checked-in one).
    std::function<std::string(const qva::test::TempDir &)> make;
    int exit_code;
    const char *output;  // the verdicts, or a part of the refusal
};

std::string write_as(const qva::test::TempDir &dir, const char *name, int link_type, Resolution res)
{
    std::string path = dir.file(name);
    EXPECT_TRUE(fb::write_pcapng(path, read_all(capture("ethernet-nano.pcap")), link_type, res));
    return path;
}

std::string truncated(const qva::test::TempDir &dir)
{
    std::ifstream in(capture("ethernet.pcap"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = dir.file("truncated.pcap");
    std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() - 3);
    return path;
}

class Captures : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Captures, ReplayedOrRefused)
{
    const CaptureCase &c = GetParam();
    qva::test::TempDir dir("qva-replay-");
    std::string out;
    EXPECT_EQ(run("-i qvrc1,02:00:00:00:00:0b,auto -r " + c.make(dir), out, c.exit_code != 0), c.exit_code);
    if (c.exit_code == 0)
        EXPECT_EQ(out, c.output);
    else
        EXPECT_NE(out.find(c.output), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    All, Captures,
    ::testing::Values(
        CaptureCase{"tcpdump_pcap", [](auto &) { return capture("ethernet.pcap"); }, 0, kTcpdumpVerdicts},
        CaptureCase{"tcpdump_pcap_nano", [](auto &) { return capture("ethernet-nano.pcap"); }, 0,
                    kTcpdumpVerdicts},
        CaptureCase{"pcapng", [](auto &d) { return write_as(d, "u.pcapng", fb::kLinkEthernet, Resolution::micro); },
                    0, kTcpdumpVerdicts},
        CaptureCase{"pcapng_nano",
                    [](auto &d) { return write_as(d, "n.pcapng", fb::kLinkEthernet, Resolution::nano); }, 0,
                    kTcpdumpVerdicts},
        CaptureCase{"pcap_without_frames",
                    [](auto &d) {
                        EXPECT_TRUE(fb::write_pcap(d.file("empty.pcap"), {}));
                        return d.file("empty.pcap");
                    },
                    0, ""},
        CaptureCase{"tcpdump_any_cooked", [](auto &) { return capture("cooked.pcap"); }, 1,
                    "link type LINUX_SLL2 (Linux cooked v2) is not Ethernet; capture on one Ethernet interface "
                    "instead: tcpdump -i IFACE"},
        CaptureCase{"pcapng_cooked",
                    [](auto &d) { return write_as(d, "c.pcapng", kLinkLinuxCooked, Resolution::micro); }, 1,
                    "link type LINUX_SLL (Linux cooked v1) is not Ethernet"},
        CaptureCase{"truncated", truncated, 1, "truncated"},
        CaptureCase{"not_a_capture",
                    [](auto &d) {
                        std::ofstream(d.file("junk")) << "not a capture file at all";
                        return d.file("junk");
                    },
                    1, "format"}),
    [](const ::testing::TestParamInfo<CaptureCase> &i) { return std::string(i.param.what); });

// A truncated capture keeps the verdicts of the frames before the cut.
TEST(qva_replay, TruncatedCaptureKeepsEarlierVerdicts)
{
    qva::test::TempDir dir("qva-replay-");
    std::string out;
    EXPECT_EQ(run("-i qvrc1,02:00:00:00:00:0b,auto -r " + truncated(dir), out), 1);
    std::string all = kTcpdumpVerdicts;
    EXPECT_EQ(out, all.substr(0, all.find("8 qvrc1")));
}

struct StampCase {
    const char *what;
    bool (*write)(const std::string &, const std::vector<Stamped> &, int, Resolution);
    Resolution res;
};

class Stamps : public ::testing::TestWithParam<StampCase> {};

// Every format gives the same bytes and the time stamps in microseconds.
TEST_P(Stamps, SameFramesInMicroseconds)
{
    const StampCase &c = GetParam();
    qva::test::TempDir dir("qva-replay-");
    std::vector<Stamped> frames = {{1700000000123456789ull, fb::eth_ip4_udp({1, 2, 3})},
                                   {1700000001999999999ull, fb::eth_ip4_tcp({})},
                                   {1700000001999999999ull, Bytes(60, 0xee)}};
    ASSERT_TRUE(c.write(dir.file("f"), frames, fb::kLinkEthernet, c.res));
    std::vector<Stamped> read = read_all(dir.file("f"));
    ASSERT_EQ(read.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(read[i].ns, frames[i].ns / 1000 * 1000) << i;
        EXPECT_EQ(read[i].bytes, frames[i].bytes) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(All, Stamps,
                         ::testing::Values(StampCase{"pcap", fb::write_pcap, Resolution::micro},
                                           StampCase{"pcap_nano", fb::write_pcap, Resolution::nano},
                                           StampCase{"pcapng", fb::write_pcapng, Resolution::micro},
                                           StampCase{"pcapng_nano", fb::write_pcapng, Resolution::nano}),
                         [](const ::testing::TestParamInfo<StampCase> &i) { return std::string(i.param.what); });

TEST(qva_replay, VerdictPerFrame)
{
    qva::test::TempDir dir("qva-replay-");
    std::string pcap = dir.file("in.pcap"), image = dir.file("config.bin"), events = dir.file("ev");
    fb::Ip4 bad;
    bad.proto = 17;
    bad.total_len = 300;
    Bytes malformed = fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(bad, fb::udp(1, 2, {1}))});
    Bytes outgoing = fb::eth_ip4_udp({4, 4});
    std::copy(fb::kMacB.begin(), fb::kMacB.end(), outgoing.begin() + 6);  // from the host's MAC
    ASSERT_TRUE(fb::write_pcap(pcap, fb::one_second_apart({fb::eth_ip4_tcp({1, 2, 3}), malformed,
                                                           fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0806),
                                                                    Bytes(28, 0)}),
                                                           outgoing})));
    write_image(image);
    std::string out;
    ASSERT_EQ(run("-i e1000g0,02:00:00:00:00:0b,auto -r " + pcap, out), 0);
    EXPECT_EQ(out, "1 e1000g0 in pass No configuration\n2 e1000g0 in pass No configuration\n"
                   "3 e1000g0 in skip not IPv4\n4 e1000g0 out pass No configuration\n");
    ASSERT_EQ(run("-c " + image + " -e " + events + " -i e1000g0,02:00:00:00:00:0b,in -r " + pcap, out), 0);
    EXPECT_EQ(out, "1 e1000g0 in pass Pass\n2 e1000g0 in drop Drop\n3 e1000g0 in skip not IPv4\n"
                   "4 e1000g0 in pass Pass\n");
    EXPECT_EQ(access(events.c_str(), F_OK), 0);
}

// DIR port=N: a TCP or UDP frame to port N comes in, every other frame
// (from the port, to another port, not TCP or UDP) goes out, whatever its
// MACs (loopback captures have none).
TEST(qva_replay, DirectionFromTheServerPort)
{
    qva::test::TempDir dir("qva-replay-");
    std::string pcap = dir.file("in.pcap");
    fb::Ip4 icmp;
    icmp.proto = 1;
    ASSERT_TRUE(fb::write_pcap(
        pcap, fb::one_second_apart(
                  {fb::eth_ip4_udp({1}, 40000, 443), fb::eth_ip4_udp({2}, 443, 40000), fb::eth_ip4_udp({3}, 40000, 444),
                   fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(icmp, fb::icmp(8, 0, {4}))})})));
    std::string out;
    ASSERT_EQ(run("-i lo,00:00:00:00:00:00,port=443 -r " + pcap, out), 0);
    EXPECT_EQ(out, "1 lo in pass No configuration\n2 lo out pass No configuration\n"
                   "3 lo out pass No configuration\n4 lo out pass No configuration\n");
}

TEST(qva_replay, RefusesBadInput)
{
    qva::test::TempDir dir("qva-replay-");
    std::string out, junk = dir.file("junk");
    std::ofstream(junk) << "not a capture";
    EXPECT_EQ(run("-r " + junk, out), 1);
    EXPECT_EQ(run("-r /nonexistent/file", out), 1);
    EXPECT_EQ(run("-i bad,zz -r " + junk, out), 2);
    for (const char *port : {"port=0", "port=65536", "port=443x", "port="})
        EXPECT_EQ(run(std::string("-i lo,00:00:00:00:00:00,") + port + " -r " + junk, out), 2) << port;
    EXPECT_EQ(run("--key-wait 100 -r " + junk, out), 2) << "needs --dev-dir";
    EXPECT_EQ(run("--dev-dir " + dir.file("dev") + " --wait-image 0 -r " + junk, out), 2);
    EXPECT_EQ(run("", out), 2);
}

}  // namespace
