// The stateful TCP and UDP filters: who may open a connection, checksums,
// connection types and the segment tracker, the busy flag, the UDP engine
// answers; verdicts, reasons and log bits.
#include "ct_fixture.h"
#include "ulk/harness.h"

namespace ct {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck, F = fb::kTcpFin, R = fb::kTcpRst,
                  P = fb::kTcpPsh;

struct TcpNewCase {
    const char *what;
    bool inspect, cold;
    Dir dir;
    uint8_t flags;
    int ctypes;
    int verdict;
    uint32_t reason;  // 0 none
    bool conn;
};

class TcpNew : public ConnTrack, public ::testing::WithParamInterface<TcpNewCase> {};

TEST_P(TcpNew, verdict)
{
    const TcpNewCase &c = GetParam();
    set_if(QVX_IFS_TCP, c.inspect);
    set_coldstart(c.cold);
    glue().ctypes = c.ctypes;
    Pkt p = tcp_pkt(c.dir, c.flags, 1000, c.flags & A ? 5000 : 0, c.flags & P ? 10 : 0);
    Seen s = send(p);
    EXPECT_EQ(s.verdict, c.verdict);
    if (c.reason) {
        EXPECT_EQ(s.reason, c.reason);
        EXPECT_TRUE(s.log_flags & CT_LOG_REASON);
        EXPECT_FALSE(s.log_flags & CT_LOG_STATEFUL) << "inspection on, logging off";
        EXPECT_EQ(s.logged_type, -1);
    } else {
        EXPECT_FALSE(s.log_flags & CT_LOG_REASON);
    }
    EXPECT_EQ(find(p) != nullptr, c.conn);
    EXPECT_EQ(s.conn != nullptr, c.conn);
}

INSTANTIATE_TEST_SUITE_P(
    all, TcpNew,
    ::testing::Values(
        TcpNewCase{"syn_in", true, false, IN, S, 0, 0, 0, true},
        TcpNewCase{"ack_in", true, false, IN, A, 0, 1, CT_REASON_OUT_OF_CONN, false},
        TcpNewCase{"ack_in_cold", true, true, IN, A, 0, 1, CT_REASON_OUT_OF_CONN, false},
        TcpNewCase{"synack_in_cold", true, true, IN, S | A, 0, 1, CT_REASON_OUT_OF_CONN, false},
        TcpNewCase{"pshack_in_cold", true, true, IN, P | A, 0, 0, 0, true},
        TcpNewCase{"pshack_in", true, false, IN, P | A, 0, 1, CT_REASON_OUT_OF_CONN, false},
        TcpNewCase{"ack_out", true, false, OUT, A, 0, 0, 0, true},
        TcpNewCase{"synack_out", true, false, OUT, S | A, 0, 0, 0, true},
        TcpNewCase{"finack_out", true, false, OUT, F | A, 0, 1, 0, false},
        TcpNewCase{"rst_in", true, false, IN, R, 0, 1, 0, false},
        TcpNewCase{"no_flags_in", true, false, IN, 0, 0, 1, CT_REASON_INVALID_FLAGS, false},
        TcpNewCase{"off_ack_in", false, false, IN, A, 0, 0, 0, false},
        TcpNewCase{"off_syn_in", false, false, IN, S, 0, 0, 0, false},
        TcpNewCase{"off_syn_in_ctype", false, false, IN, S, 1, 0, 0, true},
        TcpNewCase{"off_synack_in_ctype", false, false, IN, S | A, 1, 0, 0, true},
        TcpNewCase{"off_ack_in_ctype", false, false, IN, A, 1, 0, 0, false},
        TcpNewCase{"off_no_flags", false, false, IN, 0, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<TcpNewCase> &i) { return std::string(i.param.what); });

using Filter = ConnTrack;

TEST_F(Filter, refusal_log_bit_follows_the_interface)
{
    set_if(QVX_IFS_TCPLOG, 1);
    Seen s = send(tcp_pkt(IN, A, 1, 2));
    EXPECT_EQ(s.reason, (uint32_t)CT_REASON_OUT_OF_CONN);
    EXPECT_TRUE(s.log_flags & CT_LOG_STATEFUL);
    EXPECT_EQ(s.logged_type, 1) << "the dispatcher writes a drop record";
    EXPECT_EQ(stat(QVA_STAT_CONN_OUT_OF_CONNECTION), 1u);
}

struct CksumCase {
    const char *what;
    uint32_t verify;
    Dir dir;
    bool bad;
    int verdict;
};

class Checksum : public ConnTrack, public ::testing::WithParamInterface<CksumCase> {};

TEST_P(Checksum, incoming_only_with_variable_71)
{
    const CksumCase &c = GetParam();
    set_var(CT_VAR_VERIFY_TCP_CKSUM, c.verify);
    Pkt p = tcp_pkt(c.dir, S, 1000, 0);
    p.tcp_options = {2, 4, 5, 0xb4};  // the sum covers the options too
    p.bad_checksum = c.bad;
    Seen s = send(p);
    EXPECT_EQ(s.verdict, c.verdict);
    if (c.verdict) {
        EXPECT_EQ(s.reason, (uint32_t)CT_REASON_BAD_CHECKSUM);
        EXPECT_EQ(stat(QVA_STAT_CONN_CHECKSUM_DROP), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    all, Checksum,
    ::testing::Values(CksumCase{"good_in", 1, IN, false, 0}, CksumCase{"bad_in", 1, IN, true, 1},
                      CksumCase{"bad_out_not_checked", 1, OUT, true, 0},
                      CksumCase{"bad_in_without_variable", 0, IN, true, 0}),
    [](const ::testing::TestParamInfo<CksumCase> &i) { return std::string(i.param.what); });

TEST_F(Filter, tracker_attached_for_connection_types)
{
    glue().ctypes = 1;
    glue().ssl_key = 7;
    Pkt p = tcp_pkt(IN, S, 5000, 0);
    p.v6 = true;
    p.vport = 12;
    EXPECT_EQ(send(p).verdict, 0);
    ct_tcp_data *d = tcp(find(p));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->tcd_flags & CT_TCPD_TRACKER);
    ASSERT_NE(d->tcd_payload, nullptr);
    EXPECT_NE(d->tcd_payload->cs_ssl, nullptr);
    EXPECT_EQ(d->tcd_payload->cs_conn, find(p));
    EXPECT_EQ(d->tcd_payload->cs_flags & 0x90, 0x90) << "IPv6 and virtual port";
}

// A tracker that cannot be made refuses the SYN (-305) and leaves no
// connection behind: the retransmitted SYN repeats the set-up.
TEST_F(Filter, tracker_failure_leaves_no_uninspected_connection)
{
    glue().ctypes = 1;
    glue().tracker_fails = true;
    Pkt p = tcp_pkt(IN, S, 5000, 0);
    Seen s = send(p);
    EXPECT_EQ(s.verdict, 1);
    EXPECT_EQ(static_cast<int32_t>(s.reason), CT_REASON_TRACKER);
    EXPECT_TRUE(s.log_flags & CT_LOG_STATEFUL);
    EXPECT_EQ(find(p), nullptr);
    glue().tracker_fails = false;
    EXPECT_EQ(send(p).verdict, 0);
    ct_tcp_data *d = tcp(find(p));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->tcd_flags & CT_TCPD_TRACKER);
}

struct TrackerCase {
    const char *what;
    int result;
    int verdict;
    int flushes;
};

class TrackerResult : public ConnTrack, public ::testing::WithParamInterface<TrackerCase> {};

TEST_P(TrackerResult, verdict)
{
    const TrackerCase &c = GetParam();
    glue().ctypes = 1;
    send(tcp_pkt(OUT, S, 1000, 0));
    glue().tracker_result = c.result;
    Seen s = send(tcp_pkt(IN, S | A, 5000, 1001));
    EXPECT_EQ(s.verdict, c.verdict);
    EXPECT_EQ(glue().slim_feeds, 1);
    EXPECT_EQ(glue().flushes, c.flushes);
}

INSTANTIATE_TEST_SUITE_P(
    all, TrackerResult,
    ::testing::Values(TrackerCase{"pass", 0, 0, 0}, TrackerCase{"positive", 7, 0, 0},
                      TrackerCase{"drop", -1, 1, 0}, TrackerCase{"error_flush_pass", -5, 0, 1},
                      TrackerCase{"reset", ZR_ERR_CONN_RESET, 1, 0}),
    [](const ::testing::TestParamInfo<TrackerCase> &i) { return std::string(i.param.what); });

TEST_F(Filter, block_page_drops_later_packets)
{
    glue().ctypes = 1;
    Pkt syn = tcp_pkt(OUT, S, 1000, 0);
    send(syn);
    tcp(find(syn))->tcd_flags |= CT_TCPD_BLOCK_PAGE;
    EXPECT_EQ(send(tcp_pkt(IN, S | A, 5000, 1001)).verdict, 1);
    EXPECT_EQ(glue().slim_feeds, 0);
}

TEST_F(Filter, busy_connection_holds_packets)
{
    Pkt syn = tcp_pkt(OUT, S, 1000, 0);
    send(syn);
    conntrack_conn *c = find(syn);
    c->ctc_flags |= CT_CONN_SSL_BUSY;
    Seen s = send(tcp_pkt(IN, S | A, 5000, 1001));
    EXPECT_EQ(s.verdict, 1);
    EXPECT_EQ(glue().busy_calls, 1);
    EXPECT_EQ(stat(QVA_STAT_SSL_PACKET_ON_BUSY), 1u);
    EXPECT_EQ(ct_tcp_state(tcp(c)), (uint32_t)CT_TCP_ESTBLING_2) << "updated before the drop";
    c->ctc_flags &= ~CT_CONN_SSL_BUSY;
    EXPECT_EQ(send(tcp_pkt(OUT, A, 1001, 5001)).verdict, 0);
}

TEST_F(Filter, icmp_passes_untracked)
{
    Pkt p;
    p.proto = 1;
    p.len = 8;
    for (Dir d : {IN, OUT}) {
        p.dir = d;
        Seen s = send(p);
        EXPECT_TRUE(s.stateful_ran);
        EXPECT_EQ(s.verdict, 0);
        EXPECT_EQ(s.conn, nullptr);
    }
    EXPECT_EQ(tcp_count() + udp_count(), 0u);
}

// ---- UDP ------------------------------------------------------------------------

struct UdpCase {
    const char *what;
    bool inspect;
    Dir dir;
    uint16_t lport, rport;
    int ctypes;
    uint32_t vport;
    uint8_t fw_flags;
    uint32_t udp_log;
    int verdict;
    uint32_t reason;
    bool conn;
};

class UdpNew : public ConnTrack, public ::testing::WithParamInterface<UdpCase> {};

TEST_P(UdpNew, verdict)
{
    const UdpCase &c = GetParam();
    set_if(QVX_IFS_UDP, c.inspect);
    set_if(QVX_IFS_UDPLOG, c.udp_log);
    glue().ctypes = c.ctypes;
    Pkt p = udp_pkt(c.dir, 8, c.lport, c.rport);
    p.vport = c.vport;
    p.fw_flags = c.fw_flags;
    Seen s = send(p);
    EXPECT_EQ(s.verdict, c.verdict);
    if (c.reason) {
        EXPECT_EQ(s.reason, c.reason);
        EXPECT_EQ((s.log_flags & CT_LOG_STATEFUL) != 0, c.udp_log != 0);
        EXPECT_EQ(stat(QVA_STAT_PAYLOAD2_UDP_PKT_DROP), 1u);
    }
    conntrack_conn *conn = find(p);
    EXPECT_EQ(conn != nullptr, c.conn);
    if (conn && c.ctypes) {
        ct_udp_data *d = qv_udp_conn_udpdata(conn);
        EXPECT_TRUE(d->ucd_flags & CT_UDPD_INSPECT);
        ASSERT_NE(d->ucd_payload, nullptr);
        EXPECT_EQ(d->ucd_payload->cs_stream, &d->ucd_stream);
        EXPECT_EQ((d->ucd_payload->cs_flags & 0x10) != 0, c.vport != 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    all, UdpNew,
    ::testing::Values(
        UdpCase{"outgoing", true, OUT, 4000, 53, 0, 0, 0, 0, 0, 0, true},
        UdpCase{"unsolicited", true, IN, 4000, 53, 0, 0, 0, 0, 1, CT_REASON_UNSOLICITED_UDP,
                false},
        UdpCase{"unsolicited_logged", true, IN, 4000, 53, 0, 0, 0, 1, 1,
                CT_REASON_UNSOLICITED_UDP, false},
        UdpCase{"unsolicited_despite_ctype", true, IN, 4000, 53, 1, 0, 0, 0, 1,
                CT_REASON_UNSOLICITED_UDP, false},
        UdpCase{"virtual_port", true, IN, 4000, 53, 1, 9, 0, 0, 0, 0, true},
        UdpCase{"firewall_force_allow", true, IN, 4000, 53, 0, 0, CT_LOG_FW_ACTION2, 0, 0, 0,
                true},
        UdpCase{"dhcp_reply", true, IN, 68, 67, 0, 0, 0, 0, 0, 0, true},
        UdpCase{"dhcp_wrong_way", true, IN, 67, 68, 0, 0, 0, 0, 1, CT_REASON_UNSOLICITED_UDP,
                false},
        UdpCase{"off_no_ctype", false, IN, 4000, 53, 0, 0, 0, 0, 0, 0, false},
        UdpCase{"off_ctype", false, IN, 4000, 53, 1, 0, 0, 0, 0, 0, true},
        UdpCase{"off_ctype_out", false, OUT, 4000, 53, 1, 0, 0, 0, 0, 0, true}),
    [](const ::testing::TestParamInfo<UdpCase> &i) { return std::string(i.param.what); });

struct EngineCase {
    const char *what;
    int answer;
    uint32_t len;
    int verdict;
    int later_verdict;
    int calls;
};

class UdpEngine : public ConnTrack, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(UdpEngine, answers)
{
    const EngineCase &c = GetParam();
    glue().ctypes = 1;
    glue().payload_result = c.answer;
    Pkt p = udp_pkt(OUT, c.len);
    Seen first = send(p);
    EXPECT_EQ(first.verdict, c.verdict);
    // only an engine error marks the packet as ending its connection
    EXPECT_EQ(first.payload_result, c.answer < 0 ? CT_UDP_ST_ENDED : 0);
    glue().payload_result = 5;
    Pkt later = udp_pkt(OUT, 5);
    EXPECT_EQ(send(later).verdict, c.later_verdict);
    EXPECT_EQ(glue().payload_calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    all, UdpEngine,
    ::testing::Values(EngineCase{"positive_passes", 8, 8, 0, 0, 2},
                      EngineCase{"zero_ends_connection", 0, 8, 1, 1, 1},
                      EngineCase{"negative_ends_connection", -3, 8, 1, 1, 1},
                      EngineCase{"empty_datagram_ends_nothing", 0, 0, 0, 0, 1}),
    [](const ::testing::TestParamInfo<EngineCase> &i) { return std::string(i.param.what); });

TEST_F(Filter, udp_engine_error_counts_reset)
{
    glue().ctypes = 1;
    glue().payload_result = -3;
    send(udp_pkt(OUT));
    EXPECT_EQ(stat(QVA_STAT_PAYLOAD2_UDP_CONN_RESET), 1u);
    EXPECT_EQ(qv_udp_conn_udpdata(find(udp_pkt(OUT)))->ucd_status, CT_UDP_ST_ENDED);
}

struct EventCase {
    const char *what;
    uint32_t var;
    Pkt p;
};

class NewConnEvent : public ConnTrack, public ::testing::WithParamInterface<EventCase> {};

// Variables 64 (TCP) and 65 (UDP) ask for a new-connection record (type 6).
TEST_P(NewConnEvent, record_when_asked)
{
    const EventCase &c = GetParam();
    Seen quiet = send(c.p);
    EXPECT_EQ(quiet.logged_type, -1);
    set_var(c.var, 1);
    Pkt second = c.p;
    second.lport = 41000;
    Seen s = send(second);
    EXPECT_EQ(s.logged_type, 6);
    EXPECT_NE(s.conn, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    all, NewConnEvent,
    ::testing::Values(EventCase{"tcp", CT_VAR_CONN_EVENTS_TCP, tcp_pkt(OUT, S, 1, 0)},
                      EventCase{"udp", CT_VAR_CONN_EVENTS_UDP, udp_pkt(OUT)}),
    [](const ::testing::TestParamInfo<EventCase> &i) { return std::string(i.param.what); });

struct NoConnCase {
    const char *what;
    const char *cache;
    Pkt p;
    bool logged;  // TCP always logs it; UDP as a TCP refusal (logging off here)
};

class NoConnection : public ConnTrack, public ::testing::WithParamInterface<NoConnCase> {};

// No connection object: the packet is refused with reason 150.
TEST_P(NoConnection, reason_150)
{
    const NoConnCase &c = GetParam();
    ulk_fault_kmem(c.cache, 1);
    Seen s = send(c.p);
    ulk_fault_kmem(c.cache, 0);
    EXPECT_EQ(s.verdict, 1);
    EXPECT_EQ(s.reason, (uint32_t)CT_REASON_NO_CONN);
    EXPECT_EQ((s.log_flags & CT_LOG_STATEFUL) != 0, c.logged);
    EXPECT_EQ(find(c.p), nullptr);
    EXPECT_EQ(send(c.p).verdict, 0) << "the next one gets its connection";
}

Pkt v6(Pkt p)
{
    p.v6 = true;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    all, NoConnection,
    ::testing::Values(NoConnCase{"tcp4", "tcpv4_conn", tcp_pkt(IN, S, 1, 0), true},
                      NoConnCase{"tcp6", "tcpv6_conn", v6(tcp_pkt(OUT, S, 1, 0)), true},
                      NoConnCase{"udp4", "udpv4_conn", udp_pkt(OUT), false},
                      NoConnCase{"udp6", "udpv6_conn", v6(udp_pkt(OUT)), false}),
    [](const ::testing::TestParamInfo<NoConnCase> &i) { return std::string(i.param.what); });

TEST_F(Filter, state_lists_by_id)
{
    EXPECT_EQ(qva_conntrack_get_state_list(&dom_, CT_LIST_ESTAB), &table()->ct_estab);
    EXPECT_EQ(qva_conntrack_get_state_list(&dom_, CT_LIST_OTHER), &table()->ct_other);
    EXPECT_EQ(qva_conntrack_get_state_list(&dom_, CT_LIST_DEAD), &table()->ct_dead);
    EXPECT_EQ(qva_conntrack_get_state_list(&dom_, 0), nullptr);
    EXPECT_EQ(qva_conntrack_get_state_list(nullptr, 1), nullptr);
}

}  // namespace
}  // namespace ct
