// The TCP option parser over the options of a fed packet.
#include "packet_fixture.h"

namespace {

using fb::Bytes;

struct Opt {
    int kind;
    Bytes value;
};

struct OptCase {
    const char *what;
    Bytes options;  // padded by the builder to 4 bytes with zeros (end of list)
    std::vector<Opt> want;
};

class TcpOptions : public PacketDriver, public ::testing::WithParamInterface<OptCase> {};

TEST_P(TcpOptions, WalkGivesEachOptionOnce)
{
    const OptCase &c = GetParam();
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    std::vector<Opt> got;
    int start_rc = -1;
    stage_rec().on_rules = [&](core_pkt *p) {
        core_tcp_opt_parser parser;
        start_rc = core_pkt_tcp_opt_parser_start(&parser, p);
        const uint8_t *v;
        uint8_t l;
        int k;
        while ((k = core_pkt_tcp_opt_parser_next(&parser, &v, &l)) != 0)
            got.push_back({k, Bytes(v, v + l)});
        core_pkt_tcp_opt_parser_end(&parser);
    };
    deliver(ULK_NET_IN, fb::eth_ip4_tcp({1, 2, 3}, 1, 2, c.options));
    EXPECT_EQ(start_rc, 0);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].kind, c.want[i].kind) << i;
        EXPECT_EQ(got[i].value, c.want[i].value) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, TcpOptions,
    ::testing::Values(
        OptCase{"none", {}, {}},
        OptCase{"mss", {2, 4, 0x05, 0xb4}, {{2, {0x05, 0xb4}}}},
        OptCase{"syn_set",
                {2, 4, 0x05, 0xb4, 1, 3, 3, 7, 4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2},
                {{2, {0x05, 0xb4}}, {3, {7}}, {4, {}}, {8, {0, 0, 0, 1, 0, 0, 0, 2}}}},
        OptCase{"nop_padding", {1, 1, 1, 4, 2}, {{4, {}}}},
        OptCase{"end_of_list_stops", {4, 2, 0, 0, 2, 4, 1, 1}, {{4, {}}}},
        OptCase{"length_byte_1_ends_the_walk", {4, 2, 3, 1, 7, 0, 0, 0}, {{4, {}}}},
        OptCase{"length_0_ends_the_walk", {3, 0, 4, 2}, {}},
        OptCase{"option_running_past_the_end", {4, 2, 8, 10, 0, 0}, {{4, {}}}}),
    [](const ::testing::TestParamInfo<OptCase> &i) { return std::string(i.param.what); });

class OptionParse : public PacketDriver {};

TEST_F(OptionParse, FirstOptionOfAKindCutToTheBuffer)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    std::vector<int> rcs;
    Bytes small;
    stage_rec().on_rules = [&](core_pkt *p) {
        uint8_t buf[8] = {};
        rcs.push_back(core_tcp_option_parse(p, 2, buf, sizeof buf));
        rcs.push_back(core_tcp_option_parse(p, 8, buf, 3));
        small.assign(buf, buf + 3);
        rcs.push_back(core_tcp_option_parse(p, 5, buf, sizeof buf));
    };
    deliver(ULK_NET_IN, fb::eth_ip4_tcp({1}, 1, 2, {2, 4, 5, 0xb4, 8, 10, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(rcs, (std::vector<int>{2, 3, ZR_ERR_UNAVAIL}));
    EXPECT_EQ(small, (Bytes{1, 2, 3}));
}

TEST_F(OptionParse, TwentyByteHeaderHasNone)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    int rc = 0;
    stage_rec().on_rules = [&](core_pkt *p) {
        uint8_t buf[4];
        rc = core_tcp_option_parse(p, 2, buf, sizeof buf);
    };
    deliver(ULK_NET_IN, fb::eth_ip4_tcp({1, 2}));
    EXPECT_EQ(rc, ZR_ERR_UNAVAIL);
}

TEST_F(OptionParse, LargestSackEdgeAfterTheAck)
{
    ASSERT_EQ(load_default(), 0);
    use_recording_stages();
    uint32_t got = 0;
    stage_rec().on_rules = [&](core_pkt *p) { got = core_pkt_tcp_parse_sack_option_max(p); };
    // ack is 2000 (builder): blocks [2100,2200) [1500,1900) [2300,2500)
    Bytes sack{1, 1, 5, 26, 0, 0, 0x08, 0x34, 0, 0, 0x08, 0x98, 0, 0, 0x05, 0xdc, 0, 0, 0x07, 0x6c,
               0, 0, 0x08, 0xfc, 0, 0, 0x09, 0xc4};
    deliver(ULK_NET_IN, fb::eth_ip4_tcp({1}, 1, 2, sack));
    EXPECT_EQ(got, 2500u);
}

}  // namespace
