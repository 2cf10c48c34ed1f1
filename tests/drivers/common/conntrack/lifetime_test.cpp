// Connection lifetime: touch, expiry by state and fill, the bounded passes,
// the grace before freeing, invalidation and the periodic callout.
#include "ct_fixture.h"
#include "ulk/clock.h"

namespace ct {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck, R = fb::kTcpRst;

using Lifetime = ConnTrack;

Pkt est(uint16_t lport)
{
    Pkt p = tcp_pkt(OUT, A, 1000, 5000);
    p.lport = lport;
    return p;
}

Pkt syn(uint16_t lport)
{
    Pkt p = tcp_pkt(OUT, S, 1000, 0);
    p.lport = lport;
    return p;
}

conntrack_conn *head_of(ct_link *head)
{
    return head->next == head ? nullptr
                              : reinterpret_cast<conntrack_conn *>(
                                    reinterpret_cast<char *>(head->next) -
                                    offsetof(conntrack_conn, ctc_lru));
}

TEST_F(Lifetime, touch_moves_after_six_seconds)
{
    send(est(1));
    send(est(2));
    conntrack_conn *a = find(est(1));
    EXPECT_EQ(head_of(&table()->ct_estab), a);
    advance(5);
    send(est(1));
    EXPECT_EQ(head_of(&table()->ct_estab), a) << "touched 5 s ago: stays";
    advance(1);
    send(est(1));
    EXPECT_EQ(head_of(&table()->ct_estab), find(est(2))) << "6 s: moved to the tail";
    EXPECT_EQ(a->ctc_touch, zr_system_uptime_sec());
}

struct ExpiryCase {
    const char *what;
    uint32_t state;
    uint32_t count;           // TCP count used for the fill
    uint32_t low, high;       // variables 31, 32
    uint32_t other_ms;        // variable 8
    uint32_t idle_kept, idle_expired;
    bool throttled;
};

class TcpExpiry : public ConnTrack, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(TcpExpiry, timeout)
{
    const ExpiryCase &ec = GetParam();
    set_var(CT_VAR_TCP_LOW, ec.low);
    set_var(CT_VAR_TCP_HIGH, ec.high);
    set_var(CT_VAR_TIMEOUT_OTHER, ec.other_ms);
    send(est(1));
    conntrack_conn *c = find(est(1));
    ASSERT_NE(c, nullptr);
    uint32_t real = table()->ct_tcp_count;
    table()->ct_tcp_count = ec.count;
    ct_tcp_set_state(tcp(c), ec.state);
    if (ec.state != CT_TCP_CLSD) {
        EXPECT_EQ(tcp_conn_timeout(c, img_, ec.idle_kept), 0);
    }
    EXPECT_EQ(ct_tcp_state(tcp(c)), ec.state);
    EXPECT_EQ(tcp_conn_timeout(c, img_, ec.idle_expired), 1);
    EXPECT_EQ(ct_tcp_state(tcp(c)), (uint32_t)CT_TCP_CLSD);
    EXPECT_EQ(stat(QVA_STAT_CONN_THROTTLE_TCP), ec.throttled ? 1u : 0u);
    table()->ct_tcp_count = real;
}

INSTANTIATE_TEST_SUITE_P(
    all, TcpExpiry,
    ::testing::Values(
        ExpiryCase{"estab_below_low", CT_TCP_ESTD, 5000, 5000, 10000, 120000, 7200, 7201, false},
        ExpiryCase{"estab_halfway", CT_TCP_ESTD, 7500, 5000, 10000, 120000, 3600, 3601, true},
        ExpiryCase{"estab_full", CT_TCP_ESTD, 10000, 5000, 10000, 120000, 10, 11, true},
        ExpiryCase{"other_state_var8", CT_TCP_FWAIT, 1, 5000, 10000, 120000, 120, 121, false},
        ExpiryCase{"short_timeout_not_scaled", CT_TCP_FWAIT, 7500, 5000, 10000, 15000, 15, 16,
                   false},
        ExpiryCase{"floor_10s", CT_TCP_ESTBLING_1, 1, 5000, 10000, 3000, 10, 11, false},
        ExpiryCase{"high_not_above_low", CT_TCP_ESTD, 5001, 5000, 5000, 120000, 10, 11, true},
        ExpiryCase{"closed_at_once", CT_TCP_CLSD, 1, 5000, 10000, 120000, 0, 0, false}),
    [](const ::testing::TestParamInfo<ExpiryCase> &i) { return std::string(i.param.what); });

TEST_F(Lifetime, udp_expires_at_its_timeout)
{
    send(udp_pkt(OUT));
    conntrack_conn *c = find(udp_pkt(OUT));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(udp_conn_timeout(c, img_, 59), 0);
    EXPECT_EQ(udp_conn_timeout(c, img_, 60), 1);
}

TEST_F(Lifetime, other_list_walk_skips_live_entries)
{
    send(syn(1));
    send(syn(2));
    send(syn(3));
    Pkt r1 = syn(1), r3 = syn(3);
    r1.flags = r3.flags = R;
    send(r1);  // closed, moved to the tail
    send(r3);
    ASSERT_EQ(head_of(&table()->ct_other), find(syn(2)));
    advance(7);
    EXPECT_EQ(lru_cleanup(table(), img_, 100), 2u);
    EXPECT_EQ(list_len(CT_LIST_OTHER), 1u);
    EXPECT_EQ(list_len(CT_LIST_DEAD), 2u);
    EXPECT_NE(find(syn(2)), nullptr);
    EXPECT_EQ(find(syn(1)), nullptr) << "unlinked from its bucket";
    EXPECT_EQ(tcp_count(), 3u) << "marked now: not freed in the same pass";
}

TEST_F(Lifetime, established_walk_stops_at_first_live_entry)
{
    for (uint16_t p = 1; p <= 3; p++)
        send(est(p));
    ct_tcp_set_state(tcp(find(est(1))), CT_TCP_CLSD);
    ct_tcp_set_state(tcp(find(est(3))), CT_TCP_CLSD);
    advance(7);
    EXPECT_EQ(lru_cleanup(table(), img_, 100), 1u);
    EXPECT_EQ(list_len(CT_LIST_ESTAB), 2u);
    EXPECT_NE(find(est(3)), nullptr);
}

TEST_F(Lifetime, walks_stop_at_recent_touch_and_maximum)
{
    for (uint16_t p = 1; p <= 5; p++)
        send(syn(p));
    for (uint16_t p = 1; p <= 5; p++)
        ct_tcp_set_state(tcp(find(syn(p))), CT_TCP_CLSD);
    advance(5);
    EXPECT_EQ(lru_cleanup(table(), img_, 100), 0u) << "touched less than 6 s ago";
    advance(1);
    EXPECT_EQ(lru_cleanup(table(), img_, 2), 2u);
    EXPECT_EQ(lru_cleanup(table(), img_, 0), 0u);
    EXPECT_EQ(list_len(CT_LIST_OTHER), 3u);
}

TEST_F(Lifetime, dead_connections_wait_more_than_a_second)
{
    send(est(1));
    send(udp_pkt(OUT));
    advance(100);  // an old touch must not shorten the grace
    conntrack_invalidate_all(&dom_);
    EXPECT_EQ(list_len(CT_LIST_DEAD), 1u);
    EXPECT_EQ(udp_lru_len(), 1u) << "UDP is not invalidated";
    EXPECT_EQ(deadl_cleanup(table(), 10), 0u);
    advance(1);
    EXPECT_EQ(deadl_cleanup(table(), 10), 0u) << "exactly one second: not yet";
    advance(1);
    EXPECT_EQ(deadl_cleanup(table(), 10), 1u);
    EXPECT_EQ(tcp_count(), 0u);
    EXPECT_EQ(stat(QVA_STAT_CONN_FREE_TCP_CONNECTION), 1u);
}

TEST_F(Lifetime, no_filtering_invalidates_tcp)
{
    send(est(1));
    send(syn(2));
    send(udp_pkt(OUT));
    set_var(CORE_VAR_FIREWALL_ENABLED, 0);
    set_var(CORE_VAR_DPI_ENABLED, 0);
    advance(10);
    EXPECT_EQ(lru_cleanup(table(), img_, 100), 0u);
    EXPECT_EQ(list_len(CT_LIST_DEAD), 2u);
    EXPECT_EQ(list_len(CT_LIST_ESTAB) + list_len(CT_LIST_OTHER), 0u);
    EXPECT_EQ(udp_lru_len(), 1u);
    EXPECT_EQ(tcp_count(), 2u);
}

// A UDP connection marked dead stays on the dead list when a packet that
// found it before touches it; a TCP state change does not take a dead
// connection off the dead list either.
TEST_F(Lifetime, dead_connections_stay_dead)
{
    send(udp_pkt(OUT));
    send(est(1));
    conntrack_conn *u = find(udp_pkt(OUT)), *t = find(est(1));
    advance(61);
    zr_spin_lock(&table()->ct_udp_lock);
    EXPECT_EQ(_lru_cleanup_udp(table(), img_, 10), 1u);
    zr_spin_unlock(&table()->ct_udp_lock);
    EXPECT_EQ(u->ctc_list, (uint32_t)CT_LIST_DEAD);
    conntrack_invalidate_all(&dom_);
    advance(7);
    lru_touch(table(), u);
    EXPECT_EQ(u->ctc_list, (uint32_t)CT_LIST_DEAD);
    EXPECT_EQ(list_len(CT_LIST_DEAD), 2u);
    EXPECT_EQ(udp_lru_len(), 0u);
    // the move's cleaning frees the old dead head (the UDP connection); the
    // TCP connection itself stays on the dead list
    conntrack_mark_otherl(table(), t);
    EXPECT_EQ(t->ctc_list, (uint32_t)CT_LIST_DEAD);
    EXPECT_EQ(head_of(&table()->ct_dead), t);
    EXPECT_EQ(list_len(CT_LIST_DEAD), 1u);
    EXPECT_EQ(list_len(CT_LIST_OTHER), 0u);
    EXPECT_EQ(udp_count(), 0u);
    EXPECT_EQ(stat(QVA_STAT_CONN_OPCLEAN_DEAD), 1u);
}

TEST_F(Lifetime, new_udp_connection_marks_two_expired)
{
    for (uint16_t p = 1; p <= 5; p++)
        send(udp_pkt(OUT, 4, p));
    advance(60);
    send(udp_pkt(OUT, 4, 100));
    EXPECT_EQ(udp_lru_len(), 4u);
    EXPECT_EQ(list_len(CT_LIST_DEAD), 2u);
    EXPECT_EQ(stat(QVA_STAT_CONN_OPCLEAN_UDP), 2u);
}

TEST_F(Lifetime, opportunistic_cleaning_on_state_moves)
{
    send(est(1));
    send(syn(2));
    ct_tcp_set_state(tcp(find(syn(2))), CT_TCP_CLSD);
    ct_tcp_set_state(tcp(find(est(1))), CT_TCP_CLSD);
    advance(3);
    send(syn(3));  // its placement on list 2 examines both heads
    EXPECT_EQ(stat(QVA_STAT_CONN_OPCLEAN_TCP_ESTAB), 1u);
    EXPECT_EQ(stat(QVA_STAT_CONN_OPCLEAN_TCP_OTHER), 1u);
    EXPECT_EQ(list_len(CT_LIST_DEAD), 1u);
    EXPECT_EQ(list_len(CT_LIST_OTHER), 2u);
}

TEST_F(Lifetime, periodic_pass_examines_at_least_100)
{
    set_var(CT_VAR_PERIODIC_MAX, 0);
    set_var(CT_VAR_PERIODIC_MSECS, 0);
    EXPECT_EQ(conntrack_timer_period_usec(img_), 100000u) << "clamped to 100 ms";
    EXPECT_EQ(conntrack_timer_period_usec(nullptr), 20000000u);
    for (uint16_t p = 1; p <= 150; p++)
        send(udp_pkt(OUT, 4, p));
    advance(60);
    ASSERT_EQ(conntrack_timer_start(&dom_), 0);
    connection_timer_dpc(&dom_);
    EXPECT_EQ(udp_lru_len(), 50u);
    conntrack_timer_stop(&dom_);
}

TEST_F(Lifetime, periodic_callout)
{
    set_var(CT_VAR_TIMEOUT_UDP, 10000);
    set_var(CT_VAR_PERIODIC_MSECS, 60000);
    for (uint16_t p = 1; p <= 150; p++)
        send(udp_pkt(OUT, 4, p));
    ASSERT_EQ(dom_payload_init(&dom_), 0);
    EXPECT_EQ(ulk_callouts_pending(), 1u);
    ulk_clock_advance(20100000);
    EXPECT_EQ(udp_lru_len(), 150u) << "not before 20.1001 s";
    ulk_clock_advance(10177177);
    EXPECT_EQ(udp_lru_len(), 50u) << "the first run, 100 entries";
    EXPECT_EQ(ulk_callouts_pending(), 1u) << "re-armed";
    advance(60);
    EXPECT_EQ(udp_lru_len(), 0u);
    EXPECT_EQ(udp_count(), 50u) << "the first run's dead freed by the second";
    advance(60);
    EXPECT_EQ(udp_count(), 0u);
    dom_payload_exit(&dom_);
    EXPECT_EQ(ulk_callouts_pending(), 0u);
}

TEST_F(Lifetime, periodic_callout_without_configuration)
{
    ASSERT_EQ(conntrack_timer_start(&dom_), 0);
    dom_.current = nullptr;
    advance(31);
    EXPECT_EQ(ulk_callouts_pending(), 1u);
    dom_.current = reinterpret_cast<core_config_obj *>(obj_.data());
    conntrack_timer_stop(&dom_);
    EXPECT_EQ(ulk_callouts_pending(), 0u);
}

}  // namespace
}  // namespace ct
