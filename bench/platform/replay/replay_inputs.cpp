// Inputs of the qva_replay benchmark:
//
//   replay_inputs FOLDER [FRAMES [FLOWS]]
//
// FOLDER/frames.pcap: FRAMES 60-byte UDP frames (64 on the wire) sent out by
// the host 10.0.0.2 (MAC 02:00:00:00:00:0b) to FLOWS peers in turn, 1 us
// apart; FOLDER/tracked.img: interface records with TCP and UDP connection
// tracking, room for every flow and no expiry during the run;
// FOLDER/rules.img: the same with 1000 firewall rules for outgoing frames
// that none of the frames matches (the first frame of each flow walks them
// all, the tracked ones skip them).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture_writer.h"
#include "framebuilder.h"
#include "qvx_image_vector.h"

extern "C" {
#include "conntrack.h"
#include "qvx_image.h"
}

namespace {

fb::Bytes udp_frame(uint32_t flow)
{
    fb::Ip4 ip;
    ip.proto = 17;
    ip.src = 0x0A000002;
    ip.dst = 0x0B000000 + flow;
    return fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x0800), fb::ipv4(ip, fb::udp(40000, 53, fb::Bytes(18, 0x61), &ip))});
}

bool write_frames(const std::string &path, uint32_t frames, uint32_t flows)
{
    std::vector<fb::Bytes> by_flow;
    for (uint32_t f = 0; f < flows; f++)
        by_flow.push_back(udp_frame(f));
    std::vector<fb::Stamped> out;
    out.reserve(frames);
    for (uint32_t i = 0; i < frames; i++)
        out.push_back({1700000000ull * 1000000000 + i * 1000ull, by_flow[i % flows]});
    return fb::write_pcap(path, out);
}

bool write_tracked_image(const std::string &path, unsigned rules)
{
    std::vector<uint8_t> img = qva::test::BuildImage([rules](qib *b) {
        qib_add_ifstates(b, 3, QIB_TRACK_TCP | QIB_TRACK_UDP);
        qib_add_rule_mix(b, rules, 1, 0);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
        qib_set_var(b, CT_VAR_UDP_LOW, 1000000);
        qib_set_var(b, CT_VAR_UDP_HIGH, 2000000);
        qib_set_var(b, CT_VAR_TIMEOUT_UDP, 3600000);
    });
    return !img.empty() &&
           std::ofstream(path, std::ios::binary)
               .write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: replay_inputs FOLDER [FRAMES [FLOWS]]\n");
        return 2;
    }
    std::string dir = argv[1];
    uint32_t frames = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 1000000;
    uint32_t flows = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)) : 100000;
    if (frames == 0 || flows == 0) {
        fprintf(stderr, "replay_inputs: FRAMES and FLOWS must be positive\n");
        return 2;
    }
    if (!write_frames(dir + "/frames.pcap", frames, flows) || !write_tracked_image(dir + "/tracked.img", 0) ||
        !write_tracked_image(dir + "/rules.img", 1000)) {
        fprintf(stderr, "replay_inputs: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
