// The TCP state machine, driven through the packet hook: each scenario is a
// list of packets with the state, verdict and reason expected after each.
#include "ct_fixture.h"

namespace ct {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck, F = fb::kTcpFin, R = fb::kTcpRst,
                  P = fb::kTcpPsh;
constexpr int PASS = 0, DROP = 1;

struct Step {
    Pkt p;
    uint32_t state;
    int verdict;
    uint32_t reason;  // 0: no reason expected
};

struct Scenario {
    const char *what;
    std::vector<Step> steps;
};

const std::vector<Scenario> &scenarios()
{
    static const std::vector<Scenario> v = {
        {"open_out_close_local_first",
         {{tcp_pkt(OUT, S, 1000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(IN, S | A, 5000, 1001), CT_TCP_ESTBLING_2, PASS, 0},
          {tcp_pkt(OUT, A, 1001, 5001), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(OUT, P | A, 1001, 5001, 10), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(IN, A, 5001, 1011), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(OUT, F | A, 1011, 5001), CT_TCP_FWAIT, PASS, 0},
          {tcp_pkt(IN, F | A, 5001, 1012), CT_TCP_LAST_ACK, PASS, 0},
          {tcp_pkt(OUT, A, 1012, 5002), CT_TCP_CLSD, PASS, 0},
          {tcp_pkt(OUT, A, 1012, 5002), CT_TCP_CLSD, DROP, 0}}},
        {"open_in_close_remote_first",
         {{tcp_pkt(IN, S, 5000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(OUT, S | A, 1000, 5001), CT_TCP_ESTBLING_2, PASS, 0},
          {tcp_pkt(IN, A, 5001, 1001), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(IN, F | A, 5001, 1001), CT_TCP_FWAIT, PASS, 0},
          {tcp_pkt(OUT, F | A, 1001, 5002), CT_TCP_LAST_ACK, PASS, 0},
          {tcp_pkt(IN, A, 5002, 1002), CT_TCP_CLSD, PASS, 0},
          {tcp_pkt(IN, A, 5002, 1002), CT_TCP_CLSD, DROP, 0}}},
        {"simultaneous_close_acks_both_fins",
         {{tcp_pkt(OUT, A, 1000, 5000), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(OUT, F | A, 1000, 5000), CT_TCP_FWAIT, PASS, 0},
          {tcp_pkt(IN, F | A, 5000, 1000), CT_TCP_LAST_ACK, PASS, 0},
          // acknowledges the remote FIN, but the local FIN is not yet acked
          {tcp_pkt(OUT, A, 1001, 5001), CT_TCP_LAST_ACK, PASS, 0},
          {tcp_pkt(IN, A, 5001, 1001), CT_TCP_CLSD, PASS, 0}}},
        {"outgoing_rst_closes",
         {{tcp_pkt(OUT, A, 1000, 5000), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(OUT, R, 1000, 0), CT_TCP_CLSD, PASS, 0},
          {tcp_pkt(IN, A, 5000, 1000), CT_TCP_CLSD, DROP, 0}}},
        {"incoming_rst_ignored",
         {{tcp_pkt(OUT, A, 1000, 5000), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(IN, R | A, 5000, 1000), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(IN, A, 5000, 1000, 5), CT_TCP_ESTD, PASS, 0}}},
        {"syn_retransmissions",
         {{tcp_pkt(IN, S, 5000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(IN, S, 5000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(IN, S, 7000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(OUT, S, 1000, 0), CT_TCP_ESTBLING_1, PASS, 0}}},
        {"incoming_non_syn_in_establishing_is_invalid",
         {{tcp_pkt(IN, S, 5000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(IN, A, 5001, 0), CT_TCP_ESTBLING_1, DROP, CT_REASON_INVALID_FLAGS}}},
        {"synack_first",
         {{tcp_pkt(OUT, S | A, 1000, 5001), CT_TCP_ESTBLING_2, PASS, 0},
          {tcp_pkt(IN, A, 5001, 1001), CT_TCP_ESTD, PASS, 0}}},
        {"handshake_ack_out_of_bounds",
         {{tcp_pkt(OUT, S, 1000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(IN, S | A, 5000, 1001), CT_TCP_ESTBLING_2, PASS, 0},
          {tcp_pkt(OUT, A, 1001, 4000), CT_TCP_ESTBLING_2, PASS, 0},
          {tcp_pkt(OUT, A, 1001, 0), CT_TCP_ESTBLING_2, PASS, 0},
          {tcp_pkt(OUT, A, 1001, 5001), CT_TCP_ESTD, PASS, 0}}},
        {"invalid_flags_in_every_state",
         {{tcp_pkt(OUT, S, 1000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(OUT, 0, 1000, 0), CT_TCP_ESTBLING_1, DROP, CT_REASON_INVALID_FLAGS},
          {tcp_pkt(IN, S | A, 5000, 1001), CT_TCP_ESTBLING_2, PASS, 0},
          {tcp_pkt(IN, S | F, 5000, 1001), CT_TCP_ESTBLING_2, DROP, CT_REASON_INVALID_FLAGS},
          {tcp_pkt(OUT, A, 1001, 5001), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(OUT, 0, 1001, 5001), CT_TCP_ESTD, DROP, CT_REASON_INVALID_FLAGS},
          {tcp_pkt(OUT, F | A, 1001, 5001), CT_TCP_FWAIT, PASS, 0},
          {tcp_pkt(IN, S | F, 5001, 1002), CT_TCP_FWAIT, DROP, CT_REASON_INVALID_FLAGS}}},
        {"fin_retransmitted_in_last_ack",
         {{tcp_pkt(OUT, A, 1000, 5000), CT_TCP_ESTD, PASS, 0},
          {tcp_pkt(OUT, F | A, 1000, 5000), CT_TCP_FWAIT, PASS, 0},
          {tcp_pkt(IN, F | A, 5000, 1001), CT_TCP_LAST_ACK, PASS, 0},
          {tcp_pkt(OUT, F | A, 1000, 5001), CT_TCP_FWAIT, PASS, 0}}},
        {"new_syn_on_closed_tuple_dropped",
         {{tcp_pkt(OUT, S, 1000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(OUT, R, 1001, 0), CT_TCP_CLSD, PASS, 0},
          {tcp_pkt(OUT, S, 9000, 0), CT_TCP_CLSD, DROP, 0}}},
        {"simultaneous_open",
         {{tcp_pkt(OUT, S, 1000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(IN, S, 5000, 0), CT_TCP_ESTBLING_1, PASS, 0},
          {tcp_pkt(IN, S | A, 5000, 1001), CT_TCP_ESTBLING_2, PASS, 0},
          {tcp_pkt(OUT, A, 1001, 5001), CT_TCP_ESTD, PASS, 0}}},
    };
    return v;
}

class TcpScenario : public ConnTrack, public ::testing::WithParamInterface<Scenario> {};

TEST_P(TcpScenario, states)
{
    const Scenario &sc = GetParam();
    for (size_t i = 0; i < sc.steps.size(); i++) {
        const Step &st = sc.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        Seen s = send(st.p);
        EXPECT_EQ(s.verdict, st.verdict);
        conntrack_conn *c = find(st.p);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(ct_tcp_state(tcp(c)), st.state);
        if (st.reason != 0) {
            EXPECT_EQ(s.reason, st.reason);
            EXPECT_TRUE(s.log_flags & CT_LOG_REASON);
        } else {
            EXPECT_FALSE(s.log_flags & CT_LOG_REASON) << "reason " << s.reason;
        }
    }
    EXPECT_EQ(tcp_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(all, TcpScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario> &i) {
                             return std::string(i.param.what);
                         });

using TcpData = ConnTrack;

// Picked up in the middle: both window scales become 0, list 1, the
// receiver's record follows from the acknowledgement.
TEST_F(TcpData, midstream_pickup)
{
    Pkt p = tcp_pkt(OUT, A, 1000, 5000, 20);
    EXPECT_EQ(send(p).verdict, 0);
    conntrack_conn *c = find(p);
    ASSERT_NE(c, nullptr);
    ct_tcp_data *d = tcp(c);
    EXPECT_EQ(d->tcd_local.ep_wscale, 0);
    EXPECT_EQ(d->tcd_remote.ep_wscale, 0);
    EXPECT_EQ(d->tcd_local.ep_seq_data_sent, 1020u);
    EXPECT_EQ(d->tcd_remote.ep_start_seq, 4999u);
    EXPECT_EQ(d->tcd_remote.ep_seq_data_sent, 4999u + 20);
    EXPECT_EQ(c->ctc_list, (uint32_t)CT_LIST_ESTAB);
    EXPECT_EQ(d->tcd_flags & CT_TCPD_SYN_OPENED, 0);
}

// A SYN with a window-scale and a WAAS option records both.
TEST_F(TcpData, syn_options)
{
    Pkt p = tcp_pkt(IN, S, 5000, 0);
    p.tcp_options = {3, 3, 7, 1};                        // window scale 7, NOP
    fb::Bytes waas = {33, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    p.tcp_options.insert(p.tcp_options.end(), waas.begin(), waas.end());
    EXPECT_EQ(send(p).verdict, 0);
    ct_tcp_data *d = tcp(find(p));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tcd_remote.ep_wscale, 7);
    EXPECT_EQ(d->tcd_local.ep_wscale, CT_WSCALE_NONE);
    EXPECT_TRUE(d->tcd_local.ep_flags & CT_EP_WAAS);
    EXPECT_TRUE(d->tcd_remote.ep_flags & CT_EP_WAAS);
    EXPECT_EQ(d->tcd_remote.ep_seq_data_sent, 5002u);  // SYN + 1, then + 1
}

TEST_F(TcpData, syn_retransmission_with_new_sequence_is_recorded)
{
    send(tcp_pkt(IN, S, 5000, 0));
    Pkt p = tcp_pkt(IN, S, 7000, 0);
    send(p);
    EXPECT_EQ(tcp(find(p))->tcd_remote.ep_start_seq, 7000u);
}

// ---- State checks ----------------------------------------------------------------

struct MoveCase {
    const char *what;
    uint32_t from, to;
    int allowed;
};

const MoveCase move_cases[] = {
    {"first_syn", CT_TCP_NOINIT, CT_TCP_ESTBLING_1, 1},
    {"handshake_done", CT_TCP_ESTBLING_2, CT_TCP_ESTD, 1},
    {"fin_retransmitted_in_last_ack", CT_TCP_LAST_ACK, CT_TCP_FWAIT, 1},
    {"close_closed", CT_TCP_CLSD, CT_TCP_CLSD, 1},
    {"established_back_to_establishing", CT_TCP_ESTD, CT_TCP_ESTBLING_1, 0},
    {"closed_reopened", CT_TCP_CLSD, CT_TCP_ESTD, 0},
    {"last_ack_without_fin_wait", CT_TCP_ESTD, CT_TCP_LAST_ACK, 0},
    {"from_no_state", 8, CT_TCP_FWAIT, 0},
    {"to_no_state", CT_TCP_ESTD, 9, 0},
};

class TcpMove : public ConnTrack, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(TcpMove, checked_against_the_table)
{
    const MoveCase &mc = GetParam();
    EXPECT_EQ(ct_tcp_check_transition(mc.from, mc.to), mc.allowed);
    EXPECT_EQ(assertions(take_log()), mc.allowed ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(all, TcpMove, ::testing::ValuesIn(move_cases),
                         [](const ::testing::TestParamInfo<MoveCase> &i) {
                             return std::string(i.param.what);
                         });

// A state planted on an established connection that the machine could not
// have reached is reported by the next segment's update, which goes on.
struct PlantCase {
    const char *what;
    uint32_t state;
    Pkt next;
    uint32_t state_after;
};

class TcpPlanted : public ConnTrack, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(TcpPlanted, caught_by_the_next_update)
{
    const PlantCase &pc = GetParam();
    Pkt open = tcp_pkt(OUT, A, 1000, 5000);
    send(open);
    ct_tcp_data *d = tcp(find(open));
    ASSERT_NE(d, nullptr);
    ct_tcp_set_state(d, pc.state);
    take_log();
    send(pc.next);
    EXPECT_EQ(ct_tcp_state(d), pc.state_after);
    EXPECT_EQ(assertions(take_log()), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    all, TcpPlanted,
    ::testing::Values(PlantCase{"no_such_state_then_fin", 9, tcp_pkt(OUT, F | A, 1000, 5000),
                                CT_TCP_FWAIT},
                      PlantCase{"fin_wait_without_fin", CT_TCP_FWAIT, tcp_pkt(OUT, A, 1000, 5000),
                                CT_TCP_FWAIT},
                      PlantCase{"establishing_without_syn", CT_TCP_ESTBLING_1,
                                tcp_pkt(OUT, A, 1000, 5000), CT_TCP_ESTBLING_1}),
    [](const ::testing::TestParamInfo<PlantCase> &i) { return std::string(i.param.what); });

// ---- Driver reset --------------------------------------------------------------

struct ResetCase {
    const char *what;
    uint32_t silent;  // filter variable 43
    int send_result;
    size_t sends;
    uint32_t local_flag, remote_flag;
};

class DriverReset : public ConnTrack, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(DriverReset, rst_pair)
{
    const ResetCase &rc = GetParam();
    set_var(CT_VAR_TCP_SILENT_RST, rc.silent);
    glue().ctypes = 1;
    glue().send_result = rc.send_result;
    send(tcp_pkt(IN, S, 5000, 0));
    send(tcp_pkt(OUT, S | A, 1000, 5001));
    send(tcp_pkt(IN, A, 5001, 1001));
    Pkt data = tcp_pkt(IN, P | A, 5001, 1001, 30);
    glue().tracker_result = ZR_ERR_CONN_RESET;
    Seen s = send(data);
    EXPECT_EQ(s.verdict, 1);
    ASSERT_EQ(glue().sent.size(), rc.sends);
    ct_tcp_data *d = tcp(find(data));
    EXPECT_EQ(ct_tcp_state(d), (uint32_t)CT_TCP_CLSD);
    EXPECT_EQ(d->tcd_status, CT_TCP_ST_RESET_BY_FILTER);
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD2_TCP_CONN_RESET), 1u);
    size_t i = 0;
    if (!rc.silent) {
        // towards the remote host: the peer MAC, the packet's other direction
        EXPECT_EQ(glue().sent[0].seq, d->tcd_remote.ep_highest_ack_sent);
        EXPECT_EQ(glue().sent[0].seq, 1001u);
        EXPECT_EQ(glue().sent[0].ack, d->tcd_local.ep_last_ack_sent);
        EXPECT_EQ(glue().sent[0].ack, 5001u);
        EXPECT_EQ(glue().sent[0].direction, 1);
        EXPECT_TRUE(glue().sent[0].with_mac);
        i = 1;
    }
    if (rc.sends > i) {
        EXPECT_EQ(glue().sent[i].seq, d->tcd_local.ep_highest_ack_sent);
        EXPECT_EQ(glue().sent[i].ack, d->tcd_remote.ep_last_ack_sent);
        EXPECT_EQ(glue().sent[i].direction, 0);
        EXPECT_FALSE(glue().sent[i].with_mac);
    }
    for (const SentCtl &c : glue().sent) {
        EXPECT_EQ(c.flags, CT_TH_RST);
        EXPECT_EQ(c.window, 0);
    }
    EXPECT_EQ(d->tcd_local.ep_flags & CT_EP_DRIVER_RST, rc.local_flag);
    EXPECT_EQ(d->tcd_remote.ep_flags & CT_EP_DRIVER_RST, rc.remote_flag);
    // later packets of a connection the driver reset carry reason 138
    glue().tracker_result = 0;
    Seen after = send(tcp_pkt(IN, A, 5031, 1001));
    EXPECT_EQ(after.verdict, 1);
    if (rc.local_flag | rc.remote_flag) {
        EXPECT_EQ(after.reason, (uint32_t)CT_REASON_RESET_CONN);
    } else {
        EXPECT_FALSE(after.log_flags & CT_LOG_REASON);
    }
}

INSTANTIATE_TEST_SUITE_P(
    all, DriverReset,
    ::testing::Values(ResetCase{"both_ends", 0, 0, 2, CT_EP_DRIVER_RST, CT_EP_DRIVER_RST},
                      ResetCase{"silent_remote", 1, 0, 1, CT_EP_DRIVER_RST, 0},
                      ResetCase{"remote_send_fails_skips_local", 0, ZR_ERR_UNAVAIL, 1, 0, 0}),
    [](const ::testing::TestParamInfo<ResetCase> &i) { return std::string(i.param.what); });

}  // namespace
}  // namespace ct
