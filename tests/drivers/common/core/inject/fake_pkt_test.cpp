// Fake packets over frame buffers (the link header they find, their read
// contract), fake devices from the interface rows, held copies of parsed
// packets, and every allocation failure of the builders returning its code
// with nothing left behind.
#include "frame_check.h"
#include "recording_driver.h"

extern "C" {
#include "conntrack.h"
#include "core_inject.h"
}

namespace {

using fb::Bytes;
using namespace inject_test;

struct LinkCase {
    const char *what;
    Bytes frame;
    uint32_t link_len;  // 0: no network header
    uint16_t ethertype;
};

class FakeLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(FakeLink, FindsTheNetworkHeaderBehindTheLinkHeader)
{
    const LinkCase &c = GetParam();
    Bytes f = c.frame;
    fake_pkt *fp = nullptr;
    ASSERT_EQ(fake_pkt_new_from_buffer(&fp, f.data(), static_cast<uint32_t>(f.size()), 3, 1, 0),
              0);
    uint8_t *hdr = nullptr;
    uint32_t len = 99;
    uint16_t etype = 99;
    EXPECT_EQ(fp->zp.ops.get_frame_header(&fp->zp, &hdr, &len, &etype), 0);
    EXPECT_EQ(len, c.link_len);
    EXPECT_EQ(etype, c.ethertype);
    EXPECT_EQ(hdr, c.link_len != 0 ? f.data() : nullptr);
    if (c.link_len != 0) {
        EXPECT_EQ(fp->zp.ops.get_length(&fp->zp), f.size() - c.link_len);
        EXPECT_EQ(fp->zp.ops.read_start(&fp->zp), 0);
        fp->zp.ops.read_end(&fp->zp);
    } else {
        EXPECT_EQ(fp->zp.ops.read_start(&fp->zp), ZR_ERR_HDR_SUM);
    }
    EXPECT_EQ(fp->id, 3u);
    EXPECT_EQ(fp->flags, static_cast<uint32_t>(FAKE_PKT_OUTGOING));
    fake_pkt_delete(fp);
}

Bytes tail(size_t n) { return Bytes(n, 0x45); }

INSTANTIATE_TEST_SUITE_P(
    All, FakeLink,
    ::testing::Values(
        LinkCase{"ethernet_ii", fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), tail(20)}), 14,
                 0x0800},
        LinkCase{"one_vlan_tag", fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x8100),
                                          fb::vlan(5, 0x86DD), tail(40)}),
                 18, 0x86DD},
        LinkCase{"vlan_tag_over_a_length", fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x8100),
                                                    fb::vlan(5, 0x05DB), tail(20)}),
                 0, 0},
        LinkCase{"vlan_tag_cut_short", fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x8100), Bytes(3)}),
                 0, 0},
        LinkCase{"an_802_3_length", fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0600), tail(20)}), 0,
                 0},
        LinkCase{"shorter_than_a_header", Bytes(10, 0x08), 0, 0}),
    [](const ::testing::TestParamInfo<LinkCase> &i) { return std::string(i.param.what); });

TEST(FakePacket, ReadsTheRestOfTheFrameInOneChunkThenEnds)
{
    Bytes f = fb::eth_ip4_udp({1, 2, 3});
    for (int copy : {0, 1}) {
        SCOPED_TRACE(copy ? "copied" : "over the caller's buffer");
        Bytes src = f;
        fake_pkt *fp = nullptr;
        ASSERT_EQ(fake_pkt_new_from_buffer(&fp, src.data(), static_cast<uint32_t>(src.size()), 1,
                                           0, copy),
                  0);
        src[20] ^= 0xFF;  // a later change of the caller's buffer
        const zr_pkt_ops &ops = fp->zp.ops;
        EXPECT_EQ(ops.read_start(&fp->zp), 0);
        EXPECT_EQ(ops.read_start(&fp->zp), ZR_ERR_BUSY) << "a read is open";
        const uint8_t *d = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(ops.read(&fp->zp, &d, &n), 0);
        Bytes seen(d, d + n);
        EXPECT_EQ(seen, slice(copy ? f : src, 14, f.size() - 14));
        EXPECT_EQ(ops.read(&fp->zp, &d, &n), ZR_ERR_ITER_DONE);
        ops.read_end(&fp->zp);
        EXPECT_EQ(ops.read_start(&fp->zp), 0) << "again after the end";
        ops.read_end(&fp->zp);
        EXPECT_EQ(ops.get_valid_checksum(&fp->zp, 2), ZR_PKT_NO_CHECKSUM);
        EXPECT_EQ(ops.hw_verified, nullptr);
        EXPECT_EQ(ops.late_init, nullptr);
        EXPECT_EQ(ops.get_tunnel_depth, nullptr);
        fake_pkt_inject(fp);
        fake_pkt_delete(fp);
    }
}

using FakeDriver = inject_test::RecordingDriver;

TEST_F(FakeDriver, FakeDeviceCarriesItsInterfaceRow)
{
    zrdev *dev = nullptr;
    ASSERT_EQ(fake_zrdev_new_from_id(&dev, dom_, 1), 0);
    EXPECT_EQ(dev->dom, dom_);
    EXPECT_EQ(dev->id, 1u);
    EXPECT_STREQ(dev->name, "e1000g0");
    EXPECT_EQ(dev->mtu, 1500u);
    ASSERT_EQ(dev->lladdr_len, 6u);
    EXPECT_EQ(Bytes(dev->lladdr, dev->lladdr + 6), bytes_of(fb::kMacB));
    fake_zrdev_delete(dev);
    dev = reinterpret_cast<zrdev *>(1);
    EXPECT_EQ(fake_zrdev_new_from_id(&dev, dom_, 9), ZR_ERR_NO_DEV);
    EXPECT_EQ(dev, nullptr);
}

TEST_F(FakeDriver, HeldCopyKeepsTheFrameAndItsPartsWithSumsRecomputed)
{
    fb::Ip4 ip;
    ip.bad_checksum = true;
    Bytes seg = fb::tcp(40000, 80, 1, 2, fb::kTcpAck, {}, {7, 8, 9}, &ip);
    seg[16] ^= 0x5A;  // a wrong TCP sum
    Bytes frame = fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(ip, seg)});
    fb::ChainOpts split;
    split.splits = {10, 30};  // three chunks
    fake_pkt *held = nullptr;
    int rc = -1;
    stage_rec().on_rules = [&](core_pkt *p) { rc = fake_pkt_new_copy_from_core_pkt(&held, p, 0); };
    deliver(ULK_NET_OUT, frame, split);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(held, nullptr);
    Bytes got(held->frame, held->frame + held->frame_len);
    ASSERT_EQ(got.size(), frame.size());
    EXPECT_EQ(slice(got, 0, 24), slice(frame, 0, 24));
    EXPECT_EQ(slice(got, 26, 24), slice(frame, 26, 24));
    EXPECT_EQ(slice(got, 52, 5), slice(frame, 52, 5));
    EXPECT_TRUE(ipv4_sum_ok(got, 14));
    EXPECT_TRUE(ipv4_transport_sum_ok(got, 14));
    EXPECT_EQ(held->id, 1u);
    EXPECT_EQ(held->flags, static_cast<uint32_t>(FAKE_PKT_OUTGOING));
    EXPECT_EQ(held->link_len, 14u);
    EXPECT_EQ(held->ethertype, 0x0800);
    EXPECT_EQ(held->net, held->frame + 14);
    EXPECT_EQ(held->net_len, 20u) << "the IP header's length";
    EXPECT_EQ(held->trans, held->frame + 34);
    EXPECT_EQ(held->trans_len, 20u);
    EXPECT_EQ(held->payload, held->frame + 54);
    EXPECT_EQ(held->payload_len, 3u);
    EXPECT_EQ(held->zp.ops.read, nullptr) << "a container, not a packet";
    fake_pkt_delete(held);
}

// Allocation failures: the nth allocation of the driver heap from here on.
TEST_F(FakeDriver, EveryAllocationFailureGivesItsCodeAndLeavesNothing)
{
    Bytes f = fb::eth_ip4_tcp({1});
    zrdev *dev = nullptr;
    fake_pkt *fp = nullptr;
    ulk_fault_kmem(nullptr, 1);
    EXPECT_EQ(fake_zrdev_new_from_id(&dev, dom_, 1), ZR_ERR_NOMEM);
    ulk_fault_kmem(nullptr, 1);
    EXPECT_EQ(fake_pkt_new_from_buffer(&fp, f.data(), static_cast<uint32_t>(f.size()), 1, 0, 1),
              ZR_ERR_NOMEM);
    EXPECT_EQ(fp, nullptr);
    int held = 0, link = 0, segment = 0;
    stage_rec().on_rules = [&](core_pkt *p) {
        ulk_fault_kmem(nullptr, 1);
        held = fake_pkt_new_copy_from_core_pkt(&fp, p, 0);
        ulk_fault_kmem(nullptr, 1);
        link = zr_pkt_send_tcp_ctl(p, nullptr, 1, 2, 0, fb::kTcpRst, nullptr, 0, 1);
        ulk_fault_kmem(nullptr, 2);
        segment = zr_pkt_send_tcp_ctl(p, nullptr, 1, 2, 0, fb::kTcpRst, nullptr, 0, 1);
        ulk_fault_kmem(nullptr, 0);
    };
    deliver(ULK_NET_IN, f);
    EXPECT_EQ(held, ZR_ERR_NOMEM);
    EXPECT_EQ(link, ZR_ERR_NOMEM) << "the link headers";
    EXPECT_EQ(segment, ZR_ERR_NOMEM) << "the segment";
    EXPECT_TRUE(feed_->sent().empty());
}

}  // namespace
