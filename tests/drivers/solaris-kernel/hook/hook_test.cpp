// The Solaris message packet and the per-frame hook.
#include "packet_fixture.h"

namespace {

using fb::Bytes;

TEST(sol_pkt, WalksDataBlocksAndSkipsOthers)
{
    Bytes frame = fb::eth_ip4_udp(Bytes(40, 3));
    fb::ChainOpts o;
    o.splits = {10, 30};
    o.nondata_between = true;
    fb::Chain c = fb::make_chain(frame, o);
    sol_pkt p;
    sol_pkt_init(&p, c.mp, c.ip);
    EXPECT_EQ(p.zp.ops.get_length(&p.zp), frame.size() - 14);
    ASSERT_EQ(p.zp.ops.read_start(&p.zp), 0);
    EXPECT_EQ(p.zp.ops.read_start(&p.zp), ZR_ERR_BUSY) << "a read is open";
    std::vector<uint32_t> lens;
    Bytes all;
    const uint8_t *d;
    uint32_t n;
    while (p.zp.ops.read(&p.zp, &d, &n) == 0) {
        lens.push_back(n);
        all.insert(all.end(), d, d + n);
    }
    EXPECT_EQ(lens, (std::vector<uint32_t>{10, 20, static_cast<uint32_t>(frame.size() - 14 - 30)}));
    EXPECT_EQ(all, Bytes(frame.begin() + 14, frame.end()));
    EXPECT_EQ(p.zp.ops.read(&p.zp, &d, &n), ZR_ERR_ITER_DONE);
    p.zp.ops.read_end(&p.zp);
    EXPECT_EQ(p.zp.ops.read_start(&p.zp), 0) << "a new read may follow";
    p.zp.ops.read_end(&p.zp);
    EXPECT_EQ(p.zp.ops.get_valid_checksum(&p.zp, 2), 0xFFFFFFFFu);
    freemsg(c.mp);
}

TEST(sol_pkt, IPHeaderInALaterBlockStartsTheCount)
{
    Bytes frame = fb::eth_ip4_udp(Bytes(8, 1));
    fb::Chain c = fb::make_chain(frame);
    // a control block in front of the data
    mblk_t *ctl = allocb(4, BPRI_MED);
    ctl->b_datap->db_type = M_PROTO;
    ctl->b_cont = c.mp;
    sol_pkt p;
    sol_pkt_init(&p, ctl, c.ip);
    EXPECT_EQ(p.mp, c.mp);
    EXPECT_EQ(p.total, frame.size() - 14);
    freemsg(ctl);
}

struct HeaderCase {
    const char *what;
    uint16_t ethertype;
    bool room;
    bool zero;  // the zero Ethernet header is expected
};

class FrameHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeader, RealOrZero)
{
    const HeaderCase &c = GetParam();
    Bytes frame = fb::cat({fb::eth(fb::kMacB, fb::kMacA, c.ethertype), Bytes(28, 0x45)});
    fb::ChainOpts o;
    o.room = c.room;
    fb::Chain ch = fb::make_chain(frame, o);
    sol_pkt p;
    sol_pkt_init(&p, ch.mp, ch.ip);
    uint8_t *h = nullptr;
    uint32_t len = 0;
    uint16_t type = 0;
    ASSERT_EQ(p.zp.ops.get_frame_header(&p.zp, &h, &len, &type), 0);
    EXPECT_EQ(len, 14u);
    if (c.zero) {
        EXPECT_EQ(h, sol_zero_eth);
        EXPECT_EQ(type, 0x0800);
        EXPECT_EQ(Bytes(h, h + 14), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0}));
    } else {
        EXPECT_EQ(h, ch.ip - 14);
        EXPECT_EQ(type, c.ethertype);
    }
    freemsg(ch.mp);
}

INSTANTIATE_TEST_SUITE_P(
    All, FrameHeader,
    ::testing::Values(HeaderCase{"ipv4", 0x0800, true, false},
                      HeaderCase{"arp", 0x0806, true, false},
                      HeaderCase{"ipv6", 0x86DD, true, false},
                      HeaderCase{"no_room_in_front", 0x0800, false, true},
                      HeaderCase{"other_ethertype", 0x88CC, true, true},
                      HeaderCase{"vlan_tag", 0x8100, true, true}),
    [](const ::testing::TestParamInfo<HeaderCase> &i) { return std::string(i.param.what); });

class Hook : public PacketDriver {};

// A neighbour that forges source = destination gets filtered like any frame.
TEST_F(Hook, ForgedSourceEqualsDestinationIsFiltered)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    stage_rec().rules = 1;
    Bytes forged = fb::eth_ip4_udp({1, 2});
    std::copy(fb::kMacA.begin(), fb::kMacA.end(), forged.begin());  // dst = src = A
    EXPECT_EQ(deliver(ULK_NET_IN, forged), 1);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"Drop"});
    EXPECT_EQ(deliver(ULK_NET_OUT, forged), 1);
}

// The driver's own inward injection passes unfiltered, its destination
// restored to the interface's address.
TEST_F(Hook, OwnInwardInjectionPassesWithTheInterfaceAddress)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    stage_rec().rules = 1;
    Bytes f = fb::eth_ip4_udp({5, 6, 7});
    EXPECT_EQ(zr_dev_inject(dom_, 1, 0, f.data(), 14, f.data() + 14, 20, f.data() + 34, 8,
                            f.data() + 42, 3), 0);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dest, ULK_NET_TO_HOST);
    EXPECT_EQ(sent[0].ifp, if0_);
    Bytes want = f;
    std::copy(fb::kMacB.begin(), fb::kMacB.end(), want.begin());  // the interface's MAC
    EXPECT_EQ(sent[0].frame, want);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"Boomerang packet"});
    EXPECT_TRUE(stage_rec().calls.empty());
}

TEST_F(Hook, OutwardInjectionGoesToTheWireUnchanged)
{
    ASSERT_EQ(load_default(), 0);
    Bytes f = fb::eth_ip4_tcp({1, 2, 3});
    EXPECT_EQ(zr_dev_inject(dom_, 2, ZR_INJECT_OUT, f.data(), 14, f.data() + 14, 20, f.data() + 34,
                            20, f.data() + 54, 3), 0);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].dest, ULK_NET_TO_WIRE);
    EXPECT_EQ(sent[0].ifp, if1_);
    EXPECT_EQ(sent[0].frame, f);
}

struct InjectCase {
    const char *what;
    bool config;
    uint32_t tap;
    uint32_t id;
    bool ipv6;
    bool refuse;
    int rc;
    size_t sent;
};

class Inject : public PacketDriver, public ::testing::WithParamInterface<InjectCase> {};

TEST_P(Inject, ResultAndWhatIsSent)
{
    const InjectCase &c = GetParam();
    if (c.config) {
        ASSERT_EQ(load_default([&](qib *b) { qib_set_var(b, 16, c.tap); }), 0);
    }
    Bytes f = fb::eth_ip4_udp({1});
    if (c.ipv6)
        f[14] = 0x60;
    if (c.refuse)
        ulk_net_fault(ULK_NET_FAULT_INJECT);
    EXPECT_EQ(zr_dev_inject(dom_, c.id, ZR_INJECT_OUT, f.data(), 14, f.data() + 14, 20,
                            f.data() + 34, 9, nullptr, 0), c.rc);
    EXPECT_EQ(feed_->sent().size(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    All, Inject,
    ::testing::Values(InjectCase{"ipv6_refused", true, 0, 1, true, false, ZR_ERR_BAD_IP, 0},
                      InjectCase{"no_configuration_sends_nothing", false, 0, 1, false, false, 0, 0},
                      InjectCase{"tap_mode_sends_nothing", true, 1, 1, false, false, 0, 0},
                      InjectCase{"id_0_is_no_interface", true, 0, 0, false, false, ZR_ERR_NO_DEV, 0},
                      InjectCase{"unknown_id", true, 0, 9, false, false, ZR_ERR_NO_DEV, 0},
                      InjectCase{"stack_refusal_is_an_error", true, 0, 1, false, true, ZR_ERR_UNAVAIL, 0},
                      InjectCase{"sent", true, 0, 1, false, false, 0, 1}),
    [](const ::testing::TestParamInfo<InjectCase> &i) { return std::string(i.param.what); });

TEST_F(Hook, AllocationFailureOfTheInjectedBlock)
{
    ASSERT_EQ(load_default(), 0);
    Bytes f = fb::eth_ip4_udp({1});
    ulk_fault_allocb(1);
    EXPECT_EQ(zr_dev_inject(dom_, 1, 1, f.data(), 14, f.data() + 14, 20, f.data() + 34, 9,
                            nullptr, 0), ZR_ERR_NOMEM);
}

TEST_F(Hook, NonIPv4FamilyTrafficIsNotTheHooksBusinessButStillParses)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    Bytes frame = fb::eth_ip4_udp({1, 2});
    fb::ChainOpts o;
    o.room = false;
    EXPECT_EQ(deliver(ULK_NET_IN, frame, o), 0);
    EXPECT_EQ(done_reasons(), std::vector<std::string>{"Pass"});
}

}  // namespace
