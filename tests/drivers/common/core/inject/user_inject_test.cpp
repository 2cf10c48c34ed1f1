// The user injection command (50) through the agent's driver interface
// library in this process: the verdict and the result per request, what
// reaches the test feed, the frame's checksums recomputed on the way out,
// and the request checks made before anything is allocated or read.
#include "frame_check.h"
#include "recording_driver.h"
#include "qvi.h"
#include "qvi_backend.h"

namespace {

using fb::Bytes;
using namespace inject_test;

constexpr uint32_t kInject = 0x32001C00, kUntouched = 0xAAAAAAAAu;
constexpr uint32_t kOut = 0x01, kFilter = 0x02, kStop = 0x04;

void put_le32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The request as the library sends it (the frame and two spare bytes).
Bytes request(uint32_t flags, uint32_t id, const Bytes &frame)
{
    Bytes r(12 + frame.size() + 2, 0);
    put_le32(r, 0, flags);
    put_le32(r, 4, id);
    put_le32(r, 8, static_cast<uint32_t>(frame.size()));
    std::copy(frame.begin(), frame.end(), r.begin() + 12);
    return r;
}

fb::Ip6Addr addr6(uint8_t last)
{
    fb::Ip6Addr a{};
    a[0] = 0xfd;
    a[15] = last;
    return a;
}

Bytes eth4(const Bytes &datagram) { return fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x0800), datagram}); }

Bytes ip4(uint8_t proto, const Bytes &payload)
{
    fb::Ip4 h;
    h.proto = proto;
    return fb::ipv4(h, payload);
}

class UserInject : public inject_test::RecordingDriver {
protected:
    void SetUp() override
    {
        RecordingDriver::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(qvi_open_backend(qvi_backend_inproc(), "/dev/qva", &qh_), 0);
    }
    void TearDown() override
    {
        if (qh_) {
            EXPECT_EQ(qvi_close(qh_), 0);
        }
        PacketDriver::TearDown();
    }
    int inject(uint32_t flags, uint32_t id, const Bytes &frame)
    {
        Bytes r = request(flags, id, frame);
        verdict_ = kUntouched;
        return qvi_inject(qh_, r.data(), &verdict_);
    }
    bool rules_ran()
    {
        const auto &c = stage_rec().calls;
        return std::find(c.begin(), c.end(), "rules") != c.end();
    }
    qvi_handle *qh_ = nullptr;
    uint32_t verdict_ = kUntouched;
};

struct Case {
    const char *what;
    uint32_t flags, id;
    Bytes frame;
    int rules;         // the rules stage's verdict
    int rc;
    uint32_t verdict;  // the library hands no reply back with an error
    int dest;          // -1: nothing injected
};

class Request : public UserInject, public ::testing::WithParamInterface<Case> {};

TEST_P(Request, GivesItsResultVerdictAndInjection)
{
    const Case &c = GetParam();
    stage_rec().rules = c.rules;
    EXPECT_EQ(inject(c.flags, c.id, c.frame), c.rc);
    EXPECT_EQ(verdict_, c.verdict);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), c.dest < 0 ? 0u : 1u);
    if (c.dest >= 0) {
        EXPECT_EQ(sent[0].dest, c.dest);
        EXPECT_EQ(slice(sent[0].frame, 14, c.frame.size() - 14), slice(c.frame, 14, c.frame.size() - 14));
    }
    if ((c.flags & kFilter) && c.id == 1) {
        EXPECT_TRUE(rules_ran()) << "the frame ran through the hook";
    }
}

const Bytes kUdp = fb::eth_ip4_udp({1, 2, 3}, 5353, 53);

Bytes tcp_with_offset(uint8_t words)
{
    Bytes f = fb::eth_ip4_tcp({1, 2});
    f[14 + 20 + 12] = static_cast<uint8_t>(words << 4);
    return f;
}

Bytes cut(const Bytes &f, size_t n) { return Bytes(f.begin(), f.begin() + static_cast<long>(n)); }

Bytes with_byte(Bytes f, size_t at, uint8_t v)
{
    f[at] = v;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    All, Request,
    ::testing::Values(
        Case{"verdict_only_with_a_drop", kFilter | kStop, 1, kUdp, 1, 0, 1, -1},
        Case{"verdict_only_with_a_pass", kFilter | kStop, 1, kUdp, 0, 0, 0, -1},
        Case{"filtered_drop_is_not_injected", kFilter, 1, kUdp, 1, ZR_ERR_SELFTEST_DROP,
             kUntouched, -1},
        Case{"filtered_pass_goes_out", kFilter | kOut, 1, kUdp, 0, 0, 0, ULK_NET_TO_WIRE},
        Case{"unfiltered_goes_in", 0, 1, kUdp, 1, 0, kUntouched, ULK_NET_TO_HOST},
        Case{"no_interface_row_while_filtering_injects_nothing", kFilter | kOut, 20, kUdp, 0,
             ZR_ERR_NO_DEV, kUntouched, -1},
        Case{"no_interface_row_unfiltered", kOut, 20, kUdp, 0, ZR_ERR_NO_DEV, kUntouched, -1},
        Case{"interface_id_33", kOut, 33, kUdp, 0, ZR_ERR_INVAL, kUntouched, -1},
        Case{"ipv6_refused_by_the_platform", kOut, 1,
             fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x86DD),
                      fb::ipv6(addr6(1), addr6(2), 17, {}, Bytes(8, 0))}),
             0, ZR_ERR_BAD_IP, kUntouched, -1},
        Case{"not_ip", kOut, 1, fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x0806), Bytes(28, 0)}), 0,
             ZR_ERR_BAD_ETH, kUntouched, -1},
        Case{"ipv4_with_version_5", kOut, 1, with_byte(kUdp, 14, 0x55), 0, ZR_ERR_BAD_IP,
             kUntouched, -1},
        Case{"ipv4_header_past_the_frame", kOut, 1, with_byte(cut(kUdp, 14 + 24), 14, 0x47), 0,
             ZR_ERR_BAD_IP, kUntouched, -1},
        Case{"tcp_data_offset_16", kOut, 1, tcp_with_offset(4), 0, ZR_ERR_BAD_TCP, kUntouched, -1},
        Case{"tcp_cut_before_its_data_offset", kOut, 1, cut(fb::eth_ip4_tcp({}), 14 + 20 + 12), 0,
             ZR_ERR_HDR_SUM, kUntouched, -1},
        Case{"tcp_options_past_the_frame", kOut, 1, tcp_with_offset(15), 0, ZR_ERR_HDR_SUM,
             kUntouched, -1},
        Case{"udp_cut_inside_its_header", kOut, 1, cut(kUdp, 14 + 20 + 5), 0, ZR_ERR_HDR_SUM,
             kUntouched, -1},
        Case{"icmp_cut_before_its_checksum", kOut, 1,
             fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x0800), ip4(1, Bytes{8, 0})}),
             0, ZR_ERR_HDR_SUM, kUntouched, -1}),
    [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

TEST_F(UserInject, VlanTaggedFrameIsInjectedBehindItsEighteenByteHeader)
{
    fb::Ip4 h;
    h.proto = 17;
    Bytes dgram = fb::ipv4(h, fb::udp(1, 2, {4, 5}, &h));
    Bytes frame = fb::cat({fb::eth(fb::kMacA, fb::kMacB, 0x8100), fb::vlan(7, 0x0800), dgram});
    ASSERT_EQ(inject(kOut, 1, frame), 0);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(slice(sent[0].frame, 14, sent[0].frame.size() - 14), dgram)
        << "the datagram starts behind the tag";
}

struct SumCase {
    const char *what;
    Bytes frame;
    size_t sum_at;  // the transport sum, from the IP header (0: none)
    size_t padding = 0;  // bytes behind the datagram in the request's frame
};

class Sums : public UserInject, public ::testing::WithParamInterface<SumCase> {};

TEST_P(Sums, AreRecomputedOnTheWayOut)
{
    const SumCase &c = GetParam();
    Bytes bad = c.frame;
    bad[14 + 10] ^= 0x33;
    if (c.sum_at != 0)
        bad[14 + c.sum_at] ^= 0x33;
    bad.resize(bad.size() + c.padding, 0);
    ASSERT_EQ(inject(kOut, 1, bad), 0);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame, c.frame) << "the datagram, without padding";
    EXPECT_TRUE(ipv4_sum_ok(sent[0].frame, 14));
}

INSTANTIATE_TEST_SUITE_P(
    All, Sums,
    ::testing::Values(SumCase{"tcp", fb::eth_ip4_tcp({1, 2, 3}, 1, 2, {2, 4, 5, 0xb4}), 20 + 16},
                      SumCase{"udp", kUdp, 20 + 6},
                      SumCase{"icmp_whole_message_as_header",
                              eth4(ip4(1, fb::icmp(8, 0, {1, 2, 3, 4, 5}))), 20 + 2},
                      SumCase{"other_protocol_ip_header_only", eth4(ip4(50, Bytes(12, 7))), 0},
                      SumCase{"tcp_in_a_padded_frame", fb::eth_ip4_tcp({}), 20 + 16, 6},
                      SumCase{"ipv4_in_a_padded_frame", eth4(ip4(50, Bytes(2, 7))), 0, 4}),
    [](const ::testing::TestParamInfo<SumCase> &i) { return std::string(i.param.what); });

// A fragment's transport sum covers bytes the frame does not hold: only the
// IP header's sum is set, the rest goes out as it came.
TEST_F(UserInject, FragmentsKeepTheirTransportBytes)
{
    for (uint16_t offset : {0, 3}) {
        SCOPED_TRACE(offset);
        fb::Ip4 h;
        h.proto = 6;
        h.mf = true;
        h.frag_off = offset;
        Bytes frame = eth4(fb::ipv4(h, fb::tcp(1, 2, 3, 4, fb::kTcpAck, {}, Bytes(8, 1), &h)));
        frame[14 + 20 + 16] = 0xBE;  // the whole datagram's sum, not this part's
        frame[14 + 20 + 17] = 0xEF;
        Bytes bad = frame;
        bad[14 + 10] ^= 0x33;
        ASSERT_EQ(inject(kOut, 1, bad), 0);
        auto sent = feed_->sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].frame, frame);
        feed_->clear_sent();
    }
}

struct LimitCase {
    const char *what;
    uint32_t flags, in_len, frame_len, out_space;
    int rc;
};

class Limits : public UserInject, public ::testing::WithParamInterface<LimitCase> {};

// Straight through the device, with lengths the library would not send.
TEST_P(Limits, RefuseTheRequestAndLeaveNothing)
{
    const LimitCase &c = GetParam();
    Bytes r = request(c.flags, 1, kUdp);
    r.resize(std::max<size_t>(r.size(), c.in_len), 0);
    put_le32(r, 8, c.frame_len);
    uint32_t out = kUntouched;
    size_t live = ulk_kmem_live();
    EXPECT_EQ(pkt_ioctl(h_, kInject, r.data(), c.in_len, &out, c.out_space), c.rc);
    EXPECT_EQ(ulk_kmem_live(), live);
    EXPECT_EQ(out, kUntouched);
    EXPECT_TRUE(feed_->sent().empty());
}

const uint32_t kUdpLen = static_cast<uint32_t>(kUdp.size());

INSTANTIATE_TEST_SUITE_P(
    All, Limits,
    ::testing::Values(
        LimitCase{"frame_longer_than_the_request", kOut, 12 + kUdpLen, kUdpLen + 1, 4,
                  ZR_ERR_INVAL},
        LimitCase{"frame_larger_than_any_frame", kOut, 12 + 65554, 65554, 4, ZR_ERR_INVAL},
        LimitCase{"request_shorter_than_its_head", kOut, 27, 15, 4, ZR_ERR_INVAL},
        LimitCase{"no_room_for_the_verdict", kFilter, 12 + kUdpLen, kUdpLen, 3,
                  ZR_ERR_NOSPACE}),
    [](const ::testing::TestParamInfo<LimitCase> &i) { return std::string(i.param.what); });

TEST_F(UserInject, TheLargestFrameFitsAndAnExactRequestIsEnough)
{
    Bytes big = eth4(ip4(50, Bytes(65535 - 20, 1)));
    Bytes r = request(kOut, 1, big);
    EXPECT_EQ(pkt_ioctl(h_, kInject, r.data(), static_cast<uint32_t>(12 + big.size()), &verdict_, 4),
              0);
    auto sent = feed_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].frame.size(), big.size());
}

}  // namespace
