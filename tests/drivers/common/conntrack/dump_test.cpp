// The connection dump (ioctl 51): a golden buffer for a fixture table of
// two UDP and three TCP connections on all lists, the count query, the
// filters and caps, the request errors and a copy-out fault mid-list; and
// the command through the loaded driver's device.
#include <arpa/inet.h>

#include "ct_fixture.h"
#include "driver_fixture.h"
#include "ulk/harness.h"

namespace ct {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck;

void put16(std::vector<uint8_t> &b, size_t off, uint16_t v) { memcpy(&b[off], &v, 2); }
void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) { memcpy(&b[off], &v, 4); }
uint16_t get16(const std::vector<uint8_t> &b, size_t off)
{
    uint16_t v;
    memcpy(&v, &b[off], 2);
    return v;
}

struct Expect {
    uint32_t remote;
    uint32_t idle, state, list;
    uint16_t lport, rport;
    uint32_t proto;
};

// One 56-byte entry, laid out by offset.
std::vector<uint8_t> entry(const Expect &e)
{
    std::vector<uint8_t> b(56, 0);
    uint32_t l = htonl(0x0A000001), r = htonl(e.remote);
    memcpy(&b[0], &l, 4);
    memcpy(&b[16], &r, 4);
    put32(b, 32, e.idle);
    put32(b, 36, 0x0800);
    put32(b, 40, e.state);
    put32(b, 44, e.list);
    put16(b, 48, htons(e.lport));
    put16(b, 50, htons(e.rport));
    put32(b, 52, e.proto);
    return b;
}

class Dump : public ConnTrack {
protected:
    void SetUp() override
    {
        ConnTrack::SetUp();
        send(udp_pkt(OUT, 4, 4000, 53));
        send(udp_pkt(OUT, 4, 4001, 53));
        Pkt est = tcp_pkt(OUT, A, 1000, 5000), syn = tcp_pkt(OUT, S, 1000, 0),
            dead = tcp_pkt(OUT, S, 1000, 0);
        est.lport = 5001;
        syn.lport = 5002;
        dead.lport = 5003;
        send(est);
        send(syn);
        send(dead);
        advance(1);
        conntrack_mark_state(table(), find(dead), CT_LIST_DEAD);
        advance(2);
        golden_ = {
            entry({0x0A000002, 3, 0, 0, 4000, 53, 17}),
            entry({0x0A000002, 3, 0, 0, 4001, 53, 17}),
            entry({0x0A000002, 3, CT_TCP_ESTD, 1, 5001, 80, 6}),
            entry({0x0A000002, 3, CT_TCP_ESTBLING_1, 2, 5002, 80, 6}),
            entry({0x0A000002, 2, CT_TCP_ESTBLING_1, 3, 5003, 80, 6}),
        };
    }

    // A request in a buffer of room for `space` entries; the fields the
    // driver must not write carry marks.
    std::vector<uint8_t> request(uint16_t max, uint8_t proto, uint16_t family = 0,
                                 size_t space = 8)
    {
        std::vector<uint8_t> b(16 + 56 * space, 0xEE);
        put16(b, 0, CT_DUMP_VERSION);
        put16(b, 2, family);
        put16(b, 4, max);
        put16(b, 6, 0xAAAA);
        put32(b, 8, 0xDEADBEEF);
        b[12] = proto;
        b[13] = 0x11, b[14] = 0x22, b[15] = 0x33;
        return b;
    }

    int dump(std::vector<uint8_t> &b, uint32_t *used, int mode = ZR_COPY_KERNEL)
    {
        return qva_conntrack_get_conns(&dom_, b.data(), static_cast<uint32_t>(b.size()),
                                       b.data(), static_cast<uint32_t>(b.size()), mode, used);
    }

    void expect_entries(const std::vector<uint8_t> &b, const std::vector<size_t> &which)
    {
        ASSERT_EQ(get16(b, 4), which.size());
        for (size_t i = 0; i < which.size(); i++) {
            std::vector<uint8_t> got(b.begin() + 16 + 56 * i, b.begin() + 16 + 56 * (i + 1));
            EXPECT_EQ(got, golden_[which[i]]) << "entry " << i;
        }
        EXPECT_EQ(get16(b, 6), 0xAAAA);
        uint32_t mark;
        memcpy(&mark, &b[8], 4);
        EXPECT_EQ(mark, 0xDEADBEEFu);
        EXPECT_EQ(b[13], 0x11);
        EXPECT_EQ(b[15], 0x33);
    }

    std::vector<std::vector<uint8_t>> golden_;
};

TEST_F(Dump, all_lists_in_order)
{
    auto b = request(10, 0, 0, 10);
    uint32_t used = 0;
    ASSERT_EQ(dump(b, &used), 0);
    EXPECT_EQ(used, 16u + 56 * 5);
    expect_entries(b, {0, 1, 2, 3, 4});
}

TEST_F(Dump, tcp_only_contiguous)
{
    auto b = request(8, 6);
    uint32_t used = 0;
    ASSERT_EQ(dump(b, &used), 0);
    expect_entries(b, {2, 3, 4});
    EXPECT_EQ(used, 16u + 56 * 3);
}

struct CapCase {
    const char *what;
    uint16_t max;
    uint8_t proto;
    uint16_t family;
    std::vector<size_t> which;
};

class DumpCaps : public Dump, public ::testing::WithParamInterface<CapCase> {};

TEST_P(DumpCaps, entries)
{
    const CapCase &c = GetParam();
    auto b = request(c.max, c.proto, c.family);
    uint32_t used = 0;
    ASSERT_EQ(dump(b, &used), 0);
    expect_entries(b, c.which);
    EXPECT_EQ(used, 16u + 56 * c.which.size());
}

INSTANTIATE_TEST_SUITE_P(
    all, DumpCaps,
    ::testing::Values(CapCase{"udp_only", 8, 17, 0, {0, 1}},
                      CapCase{"max_2", 2, 0, 0, {0, 1}},
                      CapCase{"max_3_crosses_lists", 3, 0, 0, {0, 1, 2}},
                      CapCase{"max_4_tcp", 4, 6, 0, {2, 3, 4}},
                      CapCase{"other_protocol_walks_nothing", 5, 1, 0, {}},
                      CapCase{"family_v4", 8, 0, 0x0800, {0, 1, 2, 3, 4}},
                      CapCase{"family_v6", 8, 0, 0x86DD, {}}),
    [](const ::testing::TestParamInfo<CapCase> &i) { return std::string(i.param.what); });

TEST_F(Dump, count_only)
{
    const struct {
        uint8_t proto;
        uint16_t count;
    } cases[] = {{6, 3}, {17, 2}, {0, 5}, {1, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.proto);
        auto b = request(0, c.proto);
        uint32_t used = 0;
        ASSERT_EQ(dump(b, &used), 0);
        EXPECT_EQ(get16(b, 4), c.count);
        EXPECT_EQ(used, 16u);
        EXPECT_EQ(b[16], 0xEE) << "no entries written";
    }
}

TEST_F(Dump, request_errors)
{
    uint32_t used = 0;
    auto b = request(1, 0);
    EXPECT_EQ(qva_conntrack_get_conns(&dom_, b.data(), 15, b.data(), 200, 0, &used),
              ZR_ERR_NOSPACE);
    EXPECT_EQ(qva_conntrack_get_conns(&dom_, b.data(), 16, b.data(), 15, 0, &used),
              ZR_ERR_NOSPACE);
    EXPECT_EQ(qva_conntrack_get_conns(&dom_, nullptr, 16, b.data(), 200, 0, &used),
              ZR_ERR_NOSPACE);
    auto small = request(3, 0, 0, 2);
    EXPECT_EQ(dump(small, &used), ZR_ERR_NOSPACE) << "room for 2 of 3";
    auto old = request(1, 0);
    put16(old, 0, 2);
    EXPECT_EQ(dump(old, &used), ZR_ERR_REVISION);
}

TEST_F(Dump, copy_fault_ends_lists_quietly)
{
    auto in = request(5, 0);
    std::vector<uint8_t> out = in;
    uint32_t used = 0;
    ulk_umem_register(in.data(), in.size());
    ulk_umem_register(out.data(), 16 + 56);  // room for one entry only
    int rc = qva_conntrack_get_conns(&dom_, in.data(), static_cast<uint32_t>(in.size()),
                                     out.data(), static_cast<uint32_t>(out.size()), ZR_COPY_OUT,
                                     &used);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(used, 16u + 56);
    expect_entries(out, {0});
    ulk_umem_unregister(in.data());
    EXPECT_EQ(qva_conntrack_get_conns(&dom_, in.data(), 16, out.data(), 16, ZR_COPY_OUT, &used),
              ZR_ERR_FAULT) << "the request itself cannot be read";
    ulk_umem_clear();
}

// The command number reaches the dump through the device.
class DumpIoctl : public LoadedDriver {};

TEST_F(DumpIoctl, count_through_the_device)
{
    constexpr uint32_t kGetConntrack = 0x33001010;
    std::vector<uint8_t> b(16 + 56, 0);
    put16(b, 0, CT_DUMP_VERSION);
    IoctlResult r = issue_ioctl(h_, kGetConntrack, b.data(), 16, b.data(),
                                static_cast<uint32_t>(b.size()));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out_len, 16u);
    EXPECT_EQ(get16(b, 4), 0);
    put16(b, 0, 4);
    r = issue_ioctl(h_, kGetConntrack, b.data(), 16, b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_NE(r.rc, 0);
}

}  // namespace
}  // namespace ct
