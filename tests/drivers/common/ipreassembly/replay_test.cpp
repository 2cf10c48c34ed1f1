// Fragmented traffic through qva_replay: a capture that the test writes and
// an image with overlaps refused give one verdict line per frame (the tool
// replays IPv4 only).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "capture_writer.h"
#include "ir_fixture.h"
#include "qvx_image_vector.h"
#include "process.h"
#include "tempdir.h"

namespace {

int run(const std::string &args, std::string &out)
{
    return qva::test::RunCommand(std::string(QVA_REPLAY_BIN) + " " + args + " 2>/dev/null", out);
}

TEST(Replay, FragmentedTrafficGivesTheReassemblyVerdicts)
{
    qva::test::TempDir dir("qva-ir-replay-");
    std::string pcap = dir.file("frags.pcap"), image = dir.file("config.bin");
    Datagram a = udp_datagram(292, false, 1), b = udp_datagram(292, false, 2);
    Datagram huge = udp_datagram(66000, false, 3);
    std::vector<fb::Bytes> frames = {
        fragment(a, 104, 300),         // 1 last first
        fragment(b, 0, 104),           // 2
        fragment(a, 0, 104),           // 3 completes a
        fragment(altered(b), 48, 152), // 4 overlaps held data: dropped
        fragment(b, 104, 300),         // 5 completes b
        fragment(huge, 65528, 66008),  // 6 past the largest datagram: dropped
        fb::eth_ip4_udp({1, 2, 3}),    // 7 not a fragment
    };
    ASSERT_TRUE(fb::write_pcap(pcap, fb::one_second_apart(frames)));
    std::vector<uint8_t> img = qva::test::BuildImage([](qib *q) {
        qib_add_ifstates(q, 3, 0);
        qib_set_var(q, QVX_VAR_FIREWALL_ENABLED, 1);
        qib_set_var(q, IR_VAR_TIMEOUT_MSEC, 30000);
        qib_set_var(q, IR_VAR_MAX_IPFRAG, 16);
        qib_set_var(q, IR_VAR_OVERLAP_POLICY, static_cast<uint32_t>(IR_OVERLAP_DROP));
    });
    ASSERT_FALSE(img.empty());
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
    std::string out;
    ASSERT_EQ(run("-c " + image + " -i e1000g0,02:00:00:00:00:0b,in -r " + pcap, out), 0);
    EXPECT_EQ(out, "1 e1000g0 in pass Pass\n2 e1000g0 in pass Pass\n3 e1000g0 in pass Pass\n"
                   "4 e1000g0 in drop Drop\n5 e1000g0 in pass Pass\n6 e1000g0 in drop Drop\n"
                   "7 e1000g0 in pass Pass\n");
}

} // namespace
