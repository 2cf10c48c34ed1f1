// Tunnelled and fragmented traffic through qva_replay: a capture the test
// writes and an image that decapsulates one tunnel level and drops deeper
// nesting give one verdict line per frame (the tool replays IPv4 only).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "capture_writer.h"
#include "qvx_image_vector.h"
#include "process.h"
#include "tempdir.h"
#include "tr_fixture.h"

namespace tr {
namespace {

int run(const std::string &args, std::string &out)
{
    return qva::test::RunCommand(std::string(QVA_REPLAY_BIN) + " " + args + " 2>/dev/null", out);
}

Bytes part(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

TEST(Replay, TunnelledAndFragmentedTrafficGivesTheTunnelVerdicts)
{
    qva::test::TempDir dir("qva-tr-replay-");
    std::string pcap = dir.file("tunnels.pcap"), image = dir.file("config.bin");
    const Bytes ipip = ip4(4, tcp4());  // what a fragmented outer datagram carries
    const Bytes seg = fb::udp(40000, 53, Bytes(24, 0x61));  // fragmented inside a tunnel
    std::vector<Bytes> frames = {
        frame4(ip4(4, tcp4())),                                     // 1 one level
        frame4(ip4(47, gre(0x1000, 0x0800, tcp4()))),               // 2 GRE with a sequence number
        frame4(ip4(47, gre(0x2000, 0x0800, tcp4()))),               // 3 GRE with a key: dropped
        frame4(ip4(4, ip4(4, tcp4()))),                             // 4 two levels: dropped
        frame4(frag4(4, part(ipip, 0, 32), 0, true, 9)),            // 5 a tunnel in fragments
        frame4(frag4(4, part(ipip, 32, ipip.size()), 32, false, 9)), // 6 completes: two levels, dropped
        frame4(ip4(4, frag4(17, part(seg, 0, 16), 0, true, 10))),    // 7 fragments in a tunnel
        frame4(ip4(4, frag4(17, part(seg, 16, seg.size()), 16, false, 10))), // 8 completes
    };
    ASSERT_TRUE(fb::write_pcap(pcap, fb::one_second_apart(frames)));
    std::vector<uint8_t> img = qva::test::BuildImage([](qib *q) {
        qib_add_ifstates(q, 3, 0);
        qib_set_var(q, QVX_VAR_FIREWALL_ENABLED, 1);
        qib_set_var(q, TR_VAR_IPV4_TUNNEL_FILTERING, 1);
        qib_set_var(q, TR_VAR_MAX_TUNNEL_DEPTH, 1);
        qib_set_var(q, TR_VAR_MAX_TUNNEL_DEPTH_EXCEEDED, 1);
        qib_set_var(q, 0, 30000);  // reassembly timeout
        qib_set_var(q, 18, 16);    // MAX_IPFRAG
    });
    ASSERT_FALSE(img.empty());
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
    std::string out;
    ASSERT_EQ(run("-c " + image + " -i e1000g0,02:00:00:00:00:0b,in -r " + pcap, out), 0);
    EXPECT_EQ(out, "1 e1000g0 in pass Pass\n2 e1000g0 in pass Pass\n3 e1000g0 in drop Drop\n"
                   "4 e1000g0 in drop Drop\n5 e1000g0 in pass Pass\n6 e1000g0 in drop Drop\n"
                   "7 e1000g0 in pass Pass\n8 e1000g0 in pass Pass\n");
}

}  // namespace
}  // namespace tr
