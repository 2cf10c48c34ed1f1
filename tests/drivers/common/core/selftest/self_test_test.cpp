// Packet self-tests: the self-test word, the zr_pkt and core_pkt tests on
// valid and corrupted packets of the variants, and the scan test on frames
// through the hook (reporting only: verdicts stay).
#include "packet_fixture.h"

extern "C" {
#include "core_inject.h"
#include "core_self_test.h"
#include "qvx_engine.h"
}

namespace {

using fb::Bytes;

class SelfTest : public PacketDriver {
protected:
    void TearDown() override
    {
        qva_stconf = 0;
        PacketDriver::TearDown();
    }
    void set_word(uint32_t word) { ASSERT_EQ(core_self_test_ioctl_set(&word, 4, ZR_COPY_KERNEL), 0); }
    // The failed check names the console shows since the last call.
    static std::vector<std::string> failures()
    {
        std::vector<std::string> out;
        const std::string log = take_log();
        const std::string lead = "qva: self test ";
        for (size_t at = log.find(lead); at != std::string::npos; at = log.find(lead, at + 1)) {
            size_t from = at + lead.size();
            out.push_back(log.substr(from, log.find(' ', from) - from));
        }
        return out;
    }
};

// A UDP payload of `body` followed by its CRC-32 in network order.
Bytes with_crc(Bytes body)
{
    uint32_t crc = qva_crc32(0, body.data(), static_cast<uint32_t>(body.size()));
    for (int s = 24; s >= 0; s -= 8)
        body.push_back(static_cast<uint8_t>(crc >> s));
    return body;
}

Bytes scan_payload()
{
    Bytes body(90, 'x');
    const char marker[] = "QVA-PKT-SCN";
    std::copy(marker, marker + 11, body.begin() + 30);
    return with_crc(body);
}

TEST_F(SelfTest, WordSwitchAndItsEdges)
{
    uint32_t word = 0x12345678, out = 0, used = 0;
    EXPECT_EQ(core_self_test_ioctl_set(&word, 3, ZR_COPY_KERNEL), ZR_ERR_INVAL);
    EXPECT_EQ(core_self_test_ioctl_set(nullptr, 4, ZR_COPY_KERNEL), ZR_ERR_INVAL);
    EXPECT_EQ(core_self_test_ioctl_set(&word, 4, 7), ZR_ERR_INVAL);
    EXPECT_EQ(qva_stconf, 0u);
    EXPECT_EQ(core_self_test_ioctl_set(&word, 4, ZR_COPY_KERNEL), 0);
    EXPECT_EQ(core_self_test_ioctl_get(&out, 3, ZR_COPY_KERNEL, &used), ZR_ERR_NOSPACE);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(core_self_test_ioctl_get(&out, 4, ZR_COPY_KERNEL, nullptr), ZR_ERR_INVAL);
    EXPECT_EQ(core_self_test_ioctl_get(&out, 4, ZR_COPY_KERNEL, &used), 0);
    EXPECT_EQ(out, word);
}

TEST_F(SelfTest, WordZeroRunsNothingAndLiveTrafficPasses)
{
    ASSERT_EQ(load_default(), 0);
    take_log();
    Bytes bad = scan_payload();
    bad[5] ^= 1;
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_udp(bad)), 0);
    EXPECT_TRUE(failures().empty());

    set_word(QVA_STCONF_ZR_PKT | QVA_STCONF_CORE_PKT | QVA_STCONF_SCAN_ALL << QVA_STCONF_SCAN_SHIFT);
    const int good_verdict = deliver(ULK_NET_IN, fb::eth_ip4_udp(scan_payload()));
    EXPECT_TRUE(failures().empty()) << "a sound frame passes every check";
    EXPECT_EQ(deliver(ULK_NET_IN, fb::eth_ip4_udp(bad)), good_verdict) << "verdicts stay";
    EXPECT_EQ(failures(), std::vector<std::string>{"scan_crc_missmatch"});

    // The scan port selects by either port; other traffic is not scanned.
    set_word(53u << QVA_STCONF_SCAN_SHIFT);
    deliver(ULK_NET_IN, fb::eth_ip4_udp(bad, 40000, 53));
    EXPECT_EQ(failures().size(), 1u);
    deliver(ULK_NET_IN, fb::eth_ip4_udp(bad, 40000, 54));
    EXPECT_TRUE(failures().empty());
    // A payload without the marker passes whatever its last bytes.
    deliver(ULK_NET_IN, fb::eth_ip4_udp(Bytes(120, 'y'), 40000, 53));
    EXPECT_TRUE(failures().empty());
}

TEST_F(SelfTest, SoundPacketsOfEveryVariantPass)
{
    ASSERT_EQ(load_default(), 0);
    set_word(QVA_STCONF_ZR_PKT | QVA_STCONF_CORE_PKT | QVA_STCONF_SCAN_ALL << QVA_STCONF_SCAN_SHIFT);
    take_log();
    // Two fragments make a reassembled datagram that enters the hook again.
    fb::Ip4 ip;
    ip.proto = 17;
    ip.id = 77;
    ip.mf = true;
    const Bytes udp = fb::udp(1, 2, scan_payload());
    Bytes head(udp.begin(), udp.begin() + 48), tail(udp.begin() + 48, udp.end());
    deliver(ULK_NET_IN, fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(ip, head)}));
    ip.mf = false;
    ip.frag_off = 6;
    deliver(ULK_NET_IN, fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(ip, tail)}));
    // A tunnel's inner packet.
    fb::Ip4 outer;
    outer.proto = 47;
    fb::Ip4 inner;
    inner.proto = 17;
    deliver(ULK_NET_IN, fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800),
                                 fb::ipv4(outer, fb::gre(0x0800, fb::ipv4(inner, fb::udp(3, 4, scan_payload()))))}));
    EXPECT_EQ(failures(), std::vector<std::string>{});
}

// zr_pkt corruptions on a fake packet over a frame buffer.
struct ZrCase {
    const char *check;
    void (*corrupt)(zr_pkt *zp);
};

uint32_t tiny_length(zr_pkt *) { return 12; }
int broken_read(zr_pkt *, const uint8_t **data, uint32_t *len)
{
    *data = nullptr;
    *len = 4;
    return 0;
}
int failing_read(zr_pkt *, const uint8_t **, uint32_t *) { return ZR_ERR_INVAL; }
int open_read_start(zr_pkt *) { return 0; }

const ZrCase kZrCases[] = {
    {"zrpkt_ops_gfh_null", [](zr_pkt *zp) { zp->ops.get_frame_header = nullptr; }},
    {"zrpkt_ops_gl_null", [](zr_pkt *zp) { zp->ops.get_length = nullptr; }},
    {"zrpkt_ops_rs_null", [](zr_pkt *zp) { zp->ops.read_start = nullptr; }},
    {"zrpkt_ops_rd_null", [](zr_pkt *zp) { zp->ops.read = nullptr; }},
    {"zrpkt_ops_re_null", [](zr_pkt *zp) { zp->ops.read_end = nullptr; }},
    {"frame_too_small", [](zr_pkt *zp) { zp->ops.get_length = tiny_length; }},
    {"seqread_allow_concurrent", [](zr_pkt *zp) { zp->ops.read_start = open_read_start; }},
    {"seqread_ptr_null", [](zr_pkt *zp) { zp->ops.read = broken_read; }},
    {"seqread_fail", [](zr_pkt *zp) { zp->ops.read = failing_read; }},
};

TEST_F(SelfTest, ZrPktChecksOnAFakePacket)
{
    Bytes frame = fb::eth_ip4_udp(Bytes(40, 'a'));
    fake_pkt *fp = nullptr;
    ASSERT_EQ(fake_pkt_new_from_buffer(&fp, frame.data(), static_cast<uint32_t>(frame.size()), 1, 0, 1), 0);
    int result = 1;
    EXPECT_EQ(do_core_self_test_zr_pkt_sanity(&result, &fp->zp), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(do_core_self_test_zr_pkt_sanity(nullptr, nullptr), ZR_ERR_ZRPKT_SELFTEST);
    take_log();
    const zr_pkt_ops saved = fp->zp.ops;
    for (const ZrCase &c : kZrCases) {
        c.corrupt(&fp->zp);
        EXPECT_EQ(do_core_self_test_zr_pkt_sanity(&result, &fp->zp), ZR_ERR_ZRPKT_SELFTEST) << c.check;
        EXPECT_EQ(result, ZR_ERR_ZRPKT_SELFTEST);
        EXPECT_EQ(failures(), std::vector<std::string>{c.check});
        fp->zp.ops = saved;
        EXPECT_EQ(do_core_self_test_zr_pkt_sanity(nullptr, &fp->zp), 0) << c.check << ": the read was ended";
    }
    fake_pkt_delete(fp);
}

// core_pkt corruptions on packets parsed by the hook, inside the rules stage.
struct CoreCase {
    const char *check;
    void (*corrupt)(core_pkt *p);
};

const CoreCase kCoreCases[] = {
    {"pkt_bad_flags", [](core_pkt *p) { p->flags |= 0x80; }},
    {"eth_hdr_len_missmatch", [](core_pkt *p) { p->link_len += 2; }},
    {"eth_data_len_missmatch", [](core_pkt *p) { p->dgram_len += 1; }},
    {"eth_type_missmatch", [](core_pkt *p) { p->ethertype = ETHERTYPE_IPV6; }},
    {"ipv4_hdr_bad_ver", [](core_pkt *p) { p->ip_hdr[0] = 0x65; }},
    {"iterate_iph_read_missmatch", [](core_pkt *p) { p->ip_hdr[8] ^= 0xFF; }},
    {"udp_hdr_too_small", [](core_pkt *p) { p->trans_hlen = 4; }},
    {"iterate_transhdr_read_missmatch", [](core_pkt *p) { p->trans_hdr[1] ^= 0xFF; }},
};

TEST_F(SelfTest, CorePktChecksOnParsedPackets)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    const CoreCase *current = nullptr;
    std::vector<int> results;
    stage_rec().on_rules = [&](core_pkt *p) {
        core_pkt saved;
        memcpy(&saved, p, sizeof saved);
        if (current != nullptr)
            current->corrupt(p);
        results.push_back(do_core_self_test_core_pkt_sanity(nullptr, p));
        memcpy(p, &saved, sizeof saved);
    };
    take_log();
    // The platform packet, IPv4 and IPv6, with and without a payload.
    deliver(ULK_NET_IN, fb::eth_ip4_udp(Bytes(40, 'a')));
    deliver(ULK_NET_OUT, fb::eth_ip4_udp(Bytes()));
    const fb::Ip6Addr a6{0xfe, 0x80, 15, 1}, b6{0xfe, 0x80, 15, 2};
    deliver(ULK_NET_IN, fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x86DD),
                                 fb::ipv6(a6, b6, 17, {}, fb::udp(1, 2, Bytes(30, 'b')))}));
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(failures().empty());
    for (const CoreCase &c : kCoreCases) {
        results.clear();
        current = &c;
        deliver(ULK_NET_IN, fb::eth_ip4_udp(Bytes(40, 'a')));
        EXPECT_EQ(results, std::vector<int>{ZR_ERR_COREPKT_SELFTEST}) << c.check;
        EXPECT_EQ(failures(), std::vector<std::string>{c.check});
    }
}

} // namespace
