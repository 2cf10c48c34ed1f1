#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "framebuilder.h"
#include "pcap.h"
#include "pcap_reader.h"
#include "qvx_image_vector.h"

#include "qvx_image.h"

namespace {

using fb::Bytes;

Bytes header(uint32_t magic, bool swap)
{
    auto put = [&](Bytes &b, uint32_t v) {
        if (swap)
            v = __builtin_bswap32(v);
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    Bytes b;
    put(b, magic);
    put(b, swap ? 0x00040002u : 0x00040002u);
    put(b, 0);
    put(b, 0);
    put(b, 65535);
    put(b, 1);
    return b;
}

Bytes record(uint32_t sec, uint32_t frac, const Bytes &data, bool swap)
{
    Bytes b;
    auto put = [&](uint32_t v) {
        if (swap)
            v = __builtin_bswap32(v);
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(sec);
    put(frac);
    put(static_cast<uint32_t>(data.size()));
    put(static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct PcapCase {
    const char *what;
    Bytes file;
    bool ok;
    size_t frames;
    uint32_t usec;
};

class PcapParse : public ::testing::TestWithParam<PcapCase> {};

TEST_P(PcapParse, ReadsOrRefuses)
{
    const PcapCase &c = GetParam();
    qva_pcap::File f;
    std::string err;
    EXPECT_EQ(qva_pcap::parse(c.file.data(), c.file.size(), f, err), c.ok) << err;
    if (!c.ok) {
        EXPECT_FALSE(err.empty());
        return;
    }
    ASSERT_EQ(f.frames.size(), c.frames);
    EXPECT_EQ(f.link_type, 1u);
    if (c.frames) {
        EXPECT_EQ(f.frames[0].sec, 100u);
        EXPECT_EQ(f.frames[0].usec, c.usec);
        EXPECT_EQ(f.frames[0].bytes, (Bytes{1, 2, 3}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, PcapParse,
    ::testing::Values(
        PcapCase{"micro", fb::cat({header(0xa1b2c3d4, false), record(100, 7, {1, 2, 3}, false)}), true, 1, 7},
        PcapCase{"swapped", fb::cat({header(0xa1b2c3d4, true), record(100, 7, {1, 2, 3}, true)}), true, 1, 7},
        PcapCase{"nano", fb::cat({header(0xa1b23c4d, false), record(100, 7000, {1, 2, 3}, false)}), true, 1, 7},
        PcapCase{"empty", header(0xa1b2c3d4, false), true, 0, 0},
        PcapCase{"bad_magic", fb::cat({header(0x12345678, false)}), false, 0, 0},
        PcapCase{"short_header", Bytes(10, 0), false, 0, 0},
        PcapCase{"truncated_record",
                 [] { Bytes b = fb::cat({header(0xa1b2c3d4, false), record(100, 7, {1, 2, 3}, false)});
                      b.pop_back(); return b; }(), false, 0, 0},
        PcapCase{"cut_record_header", fb::cat({header(0xa1b2c3d4, false), Bytes(9, 0)}), false, 0, 0}),
    [](const ::testing::TestParamInfo<PcapCase> &i) { return std::string(i.param.what); });

std::string temp_path(const char *name)
{
    return std::string(::testing::TempDir()) + "qva_replay_" + std::to_string(getpid()) + "_" + name;
}

int run(const std::string &args, std::string &out)
{
    std::string cmd = std::string(QVA_REPLAY_BIN) + " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[512];
    out.clear();
    while (fgets(buf, sizeof buf, p))
        out += buf;
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void write_image(const std::string &path)
{
    std::vector<uint8_t> img = qva::test::BuildImage([](qib *b) {
        for (int i = 0; i < 3; i++)
            qvx_put_u32(qib_add(b, QVX_TAG_IFSTATE, nullptr), QVX_IFS_MARKER, QVX_IFS_MARKER_VALUE);
        qib_set_var(b, QVX_VAR_FIREWALL_ENABLED, 1);
    });
    ASSERT_FALSE(img.empty());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
}

TEST(qva_replay, VerdictPerFrame)
{
    std::string pcap = temp_path("in.pcap"), image = temp_path("config.bin"), events = temp_path("ev");
    fb::Ip4 bad;
    bad.proto = 17;
    bad.total_len = 300;
    Bytes malformed = fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(bad, fb::udp(1, 2, {1}))});
    Bytes outgoing = fb::eth_ip4_udp({4, 4});
    std::copy(fb::kMacB.begin(), fb::kMacB.end(), outgoing.begin() + 6);  // from the host's MAC
    ASSERT_TRUE(fb::write_pcap(pcap, {fb::eth_ip4_tcp({1, 2, 3}), malformed,
                                      fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0806), Bytes(28, 0)}),
                                      outgoing}));
    write_image(image);
    std::string out;
    ASSERT_EQ(run("-i e1000g0,02:00:00:00:00:0b,auto -r " + pcap, out), 0);
    EXPECT_EQ(out, "1 e1000g0 in pass No configuration\n2 e1000g0 in pass No configuration\n"
                   "3 e1000g0 in skip not IPv4\n4 e1000g0 out pass No configuration\n");
    ASSERT_EQ(run("-c " + image + " -e " + events + " -i e1000g0,02:00:00:00:00:0b,in -r " + pcap, out), 0);
    EXPECT_EQ(out, "1 e1000g0 in pass Pass\n2 e1000g0 in drop Drop\n3 e1000g0 in skip not IPv4\n"
                   "4 e1000g0 in pass Pass\n");
    EXPECT_EQ(access(events.c_str(), F_OK), 0);
    unlink(pcap.c_str());
    unlink(image.c_str());
    unlink(events.c_str());
}

TEST(qva_replay, RefusesBadInput)
{
    std::string out, junk = temp_path("junk");
    std::ofstream(junk) << "not a capture";
    EXPECT_EQ(run("-r " + junk, out), 1);
    EXPECT_EQ(run("-r /nonexistent/file", out), 1);
    EXPECT_EQ(run("-i bad,zz -r " + junk, out), 2);
    EXPECT_EQ(run("", out), 2);
    unlink(junk.c_str());
}

}  // namespace
