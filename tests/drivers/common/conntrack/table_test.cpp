// The connection table: the hash, both directions of a conversation, the
// family lists of a bucket, table-wide and per-host limits, host entries,
// the under-load cleanup and the look-up by key.
#include <arpa/inet.h>

#include "ct_fixture.h"
#include "ulk/harness.h"

namespace ct {
namespace {

constexpr uint8_t S = fb::kTcpSyn, A = fb::kTcpAck, P = fb::kTcpPsh;

TEST(hash_jenkins, published_lookup3_values)
{
    static const char text[] = "Four score and seven years ago";
    EXPECT_EQ(hash_jenkins("", 0, 0), 0xdeadbeefu);
    EXPECT_EQ(hash_jenkins(text, 30, 0), 0x17770551u);
    EXPECT_EQ(hash_jenkins(text, 30, 1), 0xcd628161u);
}

using Table = ConnTrack;

TEST_F(Table, both_directions_find_one_connection)
{
    Seen a = send(tcp_pkt(OUT, S, 1000, 0));
    Seen b = send(tcp_pkt(IN, S | A, 5000, 1001));
    Seen c = send(tcp_pkt(OUT, A, 1001, 5001));
    ASSERT_NE(a.conn, nullptr);
    EXPECT_EQ(b.conn, a.conn);
    EXPECT_EQ(c.conn, a.conn);
    EXPECT_EQ(tcp_count(), 1u);
    EXPECT_EQ(stat(QVA_STAT_CONN_NEW_TCP_CONNECTION), 1u);
}

// The bucket of a scenario packet's conversation, by the table's own hash.
uint32_t bucket_of(ConnTrack *, core_dom_sdh_object *dom, const fb::Bytes &frame, bool v6,
                   bool out)
{
    core_pkt p{};
    std::vector<uint8_t> img(4328, 0);
    qvx_put_ptr(img.data(), QVX_HDR_DOM, dom);
    p.conf = img.data();
    p.flags = out ? CORE_PKT_IS_OUTGOING : 0;
    p.ethertype = v6 ? ETHERTYPE_IPV6 : ETHERTYPE_IP;
    p.ip_hlen = v6 ? 40 : 20;
    p.proto = 6;
    p.trans_hlen = 20;
    memcpy(p.ip_hdr, frame.data() + 14, p.ip_hlen);
    memcpy(p.trans_hdr, frame.data() + 14 + p.ip_hlen, 20);
    return generate_tcp_hash_key(&p) & (conntrack_dom_table(dom)->ct_nbuckets - 1);
}

TEST_F(Table, families_share_a_bucket_without_seeing_each_other)
{
    Pkt v4 = tcp_pkt(OUT, S, 1000, 0);
    uint32_t b = bucket_of(this, &dom_, frame(v4), false, true);
    Pkt v6 = v4, v4b = v4;
    v6.v6 = true;
    bool found6 = false, found4 = false;
    // local and remote ports: enough tries to meet any one bucket of the largest table
    for (uint32_t n = 0; n < (1u << 22) && !(found6 && found4); n++) {
        uint16_t lport = static_cast<uint16_t>(1 + n % 65534), rport = static_cast<uint16_t>(80 + n / 65534);
        if (!found6) {
            v6.lport = lport;
            v6.rport = rport;
            found6 = bucket_of(this, &dom_, frame(v6), true, true) == b;
        }
        if (!found4 && (lport != v4.lport || rport != v4.rport)) {
            v4b.lport = lport;
            v4b.rport = rport;
            found4 = bucket_of(this, &dom_, frame(v4b), false, true) == b;
        }
    }
    ASSERT_TRUE(found6 && found4);
    conntrack_bucket *bk = &table()->ct_buckets[b];

    send(v4);
    send(v6);
    EXPECT_EQ(stat(QVA_STAT_CONN_COLLISIONS), 0u) << "different family lists";
    EXPECT_EQ(bk->cb_v4.next->next, &bk->cb_v4);
    EXPECT_EQ(bk->cb_v6.next->next, &bk->cb_v6);
    conntrack_conn *c4 = find(v4), *c6 = find(v6);
    ASSERT_NE(c4, nullptr);
    ASSERT_NE(c6, nullptr);
    EXPECT_NE(c4, c6);
    EXPECT_EQ(c6->ctc_family, CT_FAMILY_V6);
    // the IPv6 packet with the IPv4 ports finds nothing of the IPv4 one
    Pkt v6same = v4;
    v6same.v6 = true;
    EXPECT_EQ(find(v6same), nullptr);
    send(v4b);
    EXPECT_EQ(stat(QVA_STAT_CONN_COLLISIONS), 1u);
}

struct LimitCase {
    const char *what;
    uint32_t in_limit, out_limit, halfopen_limit;
    std::vector<Pkt> first;  // all admitted
    Pkt last;
    int verdict;
    uint32_t reason;
};

Pkt syn_from(uint16_t rport, Dir d = IN)
{
    Pkt p = tcp_pkt(d, S, 5000, 0);
    p.rport = rport;
    if (d == IN)
        p.lport = 80;
    return p;
}

class HostLimits : public ConnTrack, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(HostLimits, refusals)
{
    const LimitCase &lc = GetParam();
    set_if(QVX_IFS_INLIMIT, lc.in_limit);
    set_if(QVX_IFS_OUTLIMIT, lc.out_limit);
    set_if(QVX_IFS_HALFOPEN, lc.halfopen_limit);
    for (size_t i = 0; i < lc.first.size(); i++) {
        SCOPED_TRACE(i);
        Seen s = send(lc.first[i]);
        EXPECT_EQ(s.verdict, 0);
        EXPECT_NE(s.conn, nullptr);
    }
    Seen s = send(lc.last);
    EXPECT_EQ(s.verdict, lc.verdict);
    if (lc.reason) {
        EXPECT_EQ(s.reason, lc.reason);
        EXPECT_TRUE(s.log_flags & CT_LOG_REASON);
        EXPECT_EQ(find(lc.last), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(
    all, HostLimits,
    ::testing::Values(
        LimitCase{"zero_is_unlimited", 0, 0, 0,
                  {syn_from(1), syn_from(2), syn_from(3), syn_from(4)}, syn_from(5), 0, 0},
        LimitCase{"incoming_limit", 2, 0, 0, {syn_from(1), syn_from(2)}, syn_from(3), 1,
                  CT_REASON_IN_LIMIT},
        LimitCase{"incoming_before_half_open", 2, 0, 2, {syn_from(1), syn_from(2)}, syn_from(3),
                  1, CT_REASON_IN_LIMIT},
        LimitCase{"half_open_limit", 0, 0, 2, {syn_from(1), syn_from(2)}, syn_from(3), 1,
                  CT_REASON_HALFOPEN_LIMIT},
        LimitCase{"outgoing_limit", 0, 1, 0, {syn_from(1, OUT)}, syn_from(2, OUT), 1,
                  CT_REASON_OUT_LIMIT},
        LimitCase{"outgoing_limit_leaves_incoming", 0, 1, 0, {syn_from(1, OUT)}, syn_from(2, IN),
                  0, 0},
        LimitCase{"first_connection_of_a_host_is_counted", 1, 0, 0, {syn_from(1)}, syn_from(2), 1,
                  CT_REASON_IN_LIMIT}),
    [](const ::testing::TestParamInfo<LimitCase> &i) { return std::string(i.param.what); });

TEST_F(Table, handshake_gives_back_half_open)
{
    set_if(QVX_IFS_HALFOPEN, 1);
    Pkt syn = syn_from(1);
    send(syn);
    ct_hostent *h = find(syn)->ctc_host;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->he_halfopen, 1u);
    EXPECT_EQ(send(syn_from(2)).reason, (uint32_t)CT_REASON_HALFOPEN_LIMIT);
    Pkt synack = tcp_pkt(OUT, S | A, 1000, 5001);
    synack.lport = 80;
    synack.rport = 1;
    send(synack);
    Pkt ack = tcp_pkt(IN, A, 5001, 1001);
    ack.lport = 80;
    ack.rport = 1;
    send(ack);
    EXPECT_EQ(ct_tcp_state(tcp(find(ack))), (uint32_t)CT_TCP_ESTD);
    EXPECT_EQ(h->he_halfopen, 0u);
    EXPECT_EQ(h->he_incoming, 1u);
    EXPECT_EQ(send(syn_from(2)).verdict, 0);
}

// Connections picked up in the middle (cold start) are established from the
// start: they never count as half-open.
TEST_F(Table, midstream_pickup_is_not_half_open)
{
    set_coldstart(true);
    set_if(QVX_IFS_HALFOPEN, 1);
    Pkt a = tcp_pkt(IN, P | A, 5000, 1000, 10), b = a;
    a.rport = 1;
    b.rport = 2;
    EXPECT_EQ(send(a).verdict, 0);
    EXPECT_EQ(send(b).verdict, 0);
    conntrack_conn *c = find(a);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->ctc_host, nullptr);
    EXPECT_EQ(c->ctc_host->he_halfopen, 0u);
    EXPECT_EQ(c->ctc_host->he_incoming, 2u);
    EXPECT_FALSE(c->ctc_flags & CT_CONN_HALFOPEN);
    EXPECT_EQ(send(syn_from(3)).verdict, 0);
}

TEST_F(Table, tcp_table_full)
{
    set_var(CT_VAR_TCP_HIGH, 3);
    for (uint16_t i = 1; i <= 2; i++)
        EXPECT_EQ(send(syn_from(i)).verdict, 0);
    EXPECT_EQ(send(syn_from(3)).verdict, 0) << "one below the cap";
    Seen s = send(syn_from(4));
    EXPECT_EQ(s.verdict, 1);
    EXPECT_FALSE(s.log_flags & CT_LOG_REASON) << "refused before creation, without a reason";
    EXPECT_EQ(stat(QVA_STAT_CONN_MAX_TCP_REACHED), 1u);
    // without inspection a connection-type match still asks for one: 151
    set_if(QVX_IFS_TCP, 0);
    glue().ctypes = 1;
    s = send(syn_from(5));
    EXPECT_EQ(s.verdict, 1);
    EXPECT_EQ(s.reason, (uint32_t)CT_REASON_TCP_FULL);
    EXPECT_TRUE(s.log_flags & CT_LOG_STATEFUL) << "inspection off: logged";
    EXPECT_EQ(tcp_count(), 3u);
}

TEST_F(Table, udp_table_full)
{
    set_var(CT_VAR_UDP_HIGH, 2);
    EXPECT_EQ(send(udp_pkt(OUT, 4, 1000)).verdict, 0);
    EXPECT_EQ(send(udp_pkt(OUT, 4, 1001)).verdict, 0);
    Seen s = send(udp_pkt(OUT, 4, 1002));
    EXPECT_EQ(s.verdict, 1);
    EXPECT_EQ(s.reason, (uint32_t)CT_REASON_UDP_FULL);
    EXPECT_EQ(udp_count(), 2u);
}

TEST_F(Table, host_entry_allocation_failure)
{
    ulk_fault_kmem(nullptr, 1);  // the host entry is the first general allocation
    Pkt syn = syn_from(1);
    EXPECT_EQ(send(syn).verdict, 0);
    ulk_fault_kmem(nullptr, 0);
    conntrack_conn *c = find(syn);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ctc_host, nullptr);
    EXPECT_EQ(stat(QVA_STAT_CONN_HOSTENT_ALLOC), 0u);
    // closing and freeing it touches no host entry
    send(tcp_pkt(OUT, fb::kTcpRst, 1000, 0));
    conntrack_invalidate_all(&dom_);
    advance(2);
    EXPECT_EQ(deadl_cleanup(table(), 10), 1u);
    EXPECT_EQ(tcp_count(), 0u);
    EXPECT_EQ(stat(QVA_STAT_CONN_HOSTENT_FREE), 0u);
}

TEST_F(Table, host_entry_freed_with_last_connection)
{
    send(syn_from(1));
    send(syn_from(2));
    EXPECT_EQ(stat(QVA_STAT_CONN_HOSTENT_ALLOC), 1u) << "one entry per remote address";
    ct_hostent *h = find(syn_from(1))->ctc_host;
    EXPECT_EQ(find(syn_from(2))->ctc_host, h);
    EXPECT_EQ(h->he_refs, 2u);
    conntrack_invalidate_all(&dom_);
    advance(2);
    EXPECT_EQ(deadl_cleanup(table(), 10), 2u);
    EXPECT_EQ(stat(QVA_STAT_CONN_HOSTENT_FREE), 1u);
}

// Above the low-water mark the look-up runs a pass on the first packet and
// then on every 256th.
TEST_F(Table, under_load_cleanup_every_256th_packet)
{
    set_var(CT_VAR_UDP_LOW, 0);
    set_var(CT_VAR_HOOK_MAX, 1);
    for (uint16_t i = 0; i < 4; i++)
        send(udp_pkt(OUT, 4, static_cast<uint16_t>(2000 + i)));
    Pkt data = tcp_pkt(OUT, A, 1000, 5000, 1);
    send(data);
    advance(61);  // every UDP connection has expired
    ASSERT_EQ(udp_lru_len(), 4u);
    table()->ct_pkt_counter = 0;
    send(data);
    EXPECT_EQ(udp_lru_len(), 3u) << "first packet above the mark";
    for (int i = 0; i < 255; i++)
        send(data);
    EXPECT_EQ(udp_lru_len(), 3u);
    send(data);
    EXPECT_EQ(udp_lru_len(), 2u) << "the 257th";
}

TEST_F(Table, lookup_by_key)
{
    Pkt t = tcp_pkt(OUT, S, 1000, 0);
    Pkt u = udp_pkt(IN, 4, 53, 5353);
    Pkt t6 = t;
    t6.v6 = true;
    set_if(QVX_IFS_UDP, 0);  // the incoming datagram may open a connection
    glue().ctypes = 0;
    send(t);
    send(t6);
    EXPECT_EQ(send(u).verdict, 0);
    set_if(QVX_IFS_UDP, 1);
    for (const Pkt *p : {&t, &t6}) {
        conntrack_conn *c = find(*p);
        ASSERT_NE(c, nullptr);
        conntrack_key k{};
        conntrack_get_key(c, &k);
        EXPECT_EQ(lookup_conn_by_key(&k, table()), c);
        uint16_t lp;
        memcpy(&lp, k.ck_bytes + CTK_LPORT, 2);
        EXPECT_EQ(ntohs(lp), 40000);
        k.ck_bytes[CTK_PROTO] = 1;
        EXPECT_EQ(lookup_conn_by_key(&k, table()), nullptr);
    }
    EXPECT_EQ(find(u), nullptr) << "UDP without inspection and without types: no connection";
    EXPECT_EQ(lookup_conn_by_key(nullptr, table()), nullptr);
}

TEST_F(Table, udp_keys_find_their_connections)
{
    Pkt u = udp_pkt(OUT, 4, 4000, 53);
    send(u);
    conntrack_conn *c = find(u);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ctc_proto, CT_PROTO_UDP);
    conntrack_key k{};
    conntrack_get_key(c, &k);
    EXPECT_EQ(k.ck_bytes[CTK_PROTO], CT_PROTO_UDP);
    EXPECT_EQ(lookup_conn_by_key(&k, table()), c);
}

// Without its transport header a packet is neither looked up nor tracked.
TEST_F(Table, no_transport_header_no_connection)
{
    send(tcp_pkt(OUT, A, 1000, 5000));
    core_pkt p{};
    p.conf = img_;
    p.flags = CORE_PKT_IS_OUTGOING;
    p.ethertype = ETHERTYPE_IP;
    p.ip_hlen = 20;
    p.ip_hdr[0] = 0x45;
    p.proto = 6;
    p.trans_hlen = 0;
    EXPECT_EQ(conntrack_lookup_attach(&p, img_), 0);
    EXPECT_EQ(conntrack_new_connection(&p), nullptr);
    EXPECT_EQ(stateful_process(&p), 0);
    EXPECT_EQ(stat(QVA_STAT_CONN_HASH_ERR), 0u);
    EXPECT_EQ(tcp_count(), 1u);
}

TEST_F(Table, start_failures_leave_nothing)
{
    dom_conntrack_exit(&dom_);
    EXPECT_EQ(dom_conntrack_init(nullptr), ZR_ERR_NO_DOM);
    size_t live = ulk_kmem_live();
    ulk_fault_kmem(nullptr, 1);
    EXPECT_EQ(dom_conntrack_init(&dom_), ZR_ERR_NOMEM) << "bucket array";
    EXPECT_EQ(ulk_kmem_live(), live);
    EXPECT_EQ(conntrack_dom_table(&dom_), nullptr);
    ASSERT_EQ(dom_conntrack_init(&dom_), 0);
    EXPECT_EQ(dom_conntrack_init(&dom_), ZR_ERR_RUNNING);
}

}  // namespace
}  // namespace ct
