#include "ct_fixture.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "ulk/clock.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"

namespace ct {

namespace {

// ---- A platform packet over one contiguous frame ----------------------------

struct RawPkt {
    zr_pkt base;  // first: the hook sees a zr_pkt
    fb::Bytes frame;
    int reading = 0;
    int done = 0;
};

int rp_header(zr_pkt *p, uint8_t **hdr, uint32_t *len, uint16_t *etype)
{
    auto *r = reinterpret_cast<RawPkt *>(p);
    *hdr = r->frame.data();
    *len = 14;
    *etype = static_cast<uint16_t>(r->frame[12] << 8 | r->frame[13]);
    return 0;
}
uint32_t rp_length(zr_pkt *p)
{
    return static_cast<uint32_t>(reinterpret_cast<RawPkt *>(p)->frame.size() - 14);
}
int rp_read_start(zr_pkt *p)
{
    auto *r = reinterpret_cast<RawPkt *>(p);
    if (r->reading)
        return ZR_ERR_BUSY;
    r->reading = 1;
    r->done = 0;
    return 0;
}
int rp_read(zr_pkt *p, const uint8_t **data, uint32_t *len)
{
    auto *r = reinterpret_cast<RawPkt *>(p);
    if (r->done)
        return ZR_ERR_ITER_DONE;
    *data = r->frame.data() + 14;
    *len = static_cast<uint32_t>(r->frame.size() - 14);
    r->done = 1;
    return 0;
}
void rp_read_end(zr_pkt *p) { reinterpret_cast<RawPkt *>(p)->reading = 0; }
uint32_t rp_checksum(zr_pkt *, int) { return ZR_PKT_NO_CHECKSUM; }

// ---- Stage watchers ---------------------------------------------------------------

thread_local Seen *g_seen;
thread_local const Pkt *g_cur;
struct core_pkt_stages g_stages;

int watch_stateful(core_pkt *pkt)
{
    pkt->vport = g_cur->vport;
    pkt->log_flags |= g_cur->fw_flags;
    pkt->log_rec.size = 0;  // set again by any record written below
    int v = stateful_process(pkt);
    if (pkt->log_rec.size != 0) {
        g_seen->noted = true;
        g_seen->note_type = pkt->log_rec.type;
        g_seen->note_reason = pkt->log_rec.reason;
        g_seen->note.assign(reinterpret_cast<const char *>(pkt->log_rec.note),
                            pkt->log_rec.note_len);
    }
    g_seen->stateful_ran = true;
    g_seen->verdict = v;
    g_seen->reason = pkt->log_id;
    g_seen->log_flags = pkt->log_flags;
    g_seen->conn = static_cast<conntrack_conn *>(pkt->conn);
    g_seen->payload_result = pkt->payload_result;
    return v;
}

int watch_packet_log(core_pkt *, uint32_t, uint32_t, uint32_t type)
{
    if (g_seen)
        g_seen->logged_type = static_cast<int>(type);
    return 0;
}

// ---- Stream-inspection stand-ins ---------------------------------------------------

GlueState g_glue_state;

struct Tracker {
    qvx_constate cs;
};

int st_ctypes_find(const void *, core_pkt *, uint32_t, void *query, int)
{
    uint32_t ssl = g_glue_state.ssl_key;
    memcpy(static_cast<uint8_t *>(query) + CT_CTYPES_SSL_OFF, &ssl, 4);
    return g_glue_state.ctypes;
}
void *st_slim_init(const void *, void **, void *, core_pkt *)
{
    if (g_glue_state.tracker_fails)
        return nullptr;
    return calloc(1, sizeof(Tracker));
}
qvx_constate *st_slim_constate(void *t) { return &static_cast<Tracker *>(t)->cs; }
int st_slim_feed(void *, core_pkt *)
{
    g_glue_state.slim_feeds++;
    return g_glue_state.tracker_result;
}
void st_slim_free(void *t)
{
    g_glue_state.slim_frees++;
    free(t);
}
void *st_ssl_init(uint32_t, conntrack_conn *, uint32_t) { return malloc(1); }
void st_ssl_exit(void *s) { free(s); }
int st_on_busy(conntrack_conn *, core_pkt *)
{
    g_glue_state.busy_calls++;
    return 0;
}
void st_urep_free(ct_urep_state *) {}
int st_payload(qvx_constate *, core_pkt *, uint32_t)
{
    g_glue_state.payload_calls++;
    return g_glue_state.payload_result;
}
int st_payload_gen(qvx_constate *cs, core_pkt *pkt, uint32_t len, uint32_t)
{
    return st_payload(cs, pkt, len);
}
int st_payload_buffer(qvx_constate *, uint8_t **, uint32_t len, core_pkt *)
{
    g_glue_state.payload_calls++;
    return static_cast<int>(len);
}
qvx_constate *st_constate_alloc(const void *)
{
    return static_cast<qvx_constate *>(calloc(1, sizeof(qvx_constate)));
}
void st_constate_free(qvx_constate *cs) { free(cs); }
void st_zrg_cleanup(ct_capture_group *) {}
void st_zrg_flush(void *, ct_capture_group *) { g_glue_state.flushes++; }
int st_send(core_pkt *, const uint8_t *mac, uint32_t seq, uint32_t ack, uint16_t window,
            uint8_t flags, const void *, uint32_t, int direction)
{
    g_glue_state.sent.push_back({seq, ack, window, flags, direction, mac != nullptr});
    return g_glue_state.send_result;
}

const ct_glue g_glue = {
    st_ctypes_find, st_slim_init,  st_slim_constate, st_slim_feed,     st_slim_feed,
    st_slim_free,   st_ssl_init,   st_ssl_exit,      st_on_busy,       st_urep_free,
    st_payload,     st_constate_alloc,
    st_constate_free, st_zrg_cleanup, st_zrg_flush, st_send,
    st_payload_gen, st_payload_buffer,
};

constexpr uint32_t kLocal4 = 0x0A000001;

fb::Ip6Addr addr6(uint32_t low)
{
    fb::Ip6Addr a{};
    a[0] = 0xfd;
    a[12] = static_cast<uint8_t>(low >> 24);
    a[13] = static_cast<uint8_t>(low >> 16);
    a[14] = static_cast<uint8_t>(low >> 8);
    a[15] = static_cast<uint8_t>(low);
    return a;
}

}  // namespace

GlueState &glue() { return g_glue_state; }

Pkt tcp_pkt(Dir d, uint8_t flags, uint32_t seq, uint32_t ack, uint32_t len)
{
    Pkt p;
    p.dir = d;
    p.flags = flags;
    p.seq = seq;
    p.ack = ack;
    p.len = len;
    return p;
}

Pkt udp_pkt(Dir d, uint32_t len, uint16_t lport, uint16_t rport)
{
    Pkt p;
    p.dir = d;
    p.proto = 17;
    p.len = len;
    p.lport = lport;
    p.rport = rport;
    return p;
}

void ConnTrack::SetUp()
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ulk_log_capture_clear();
    ulk_clock_use_virtual(kBootUsec, kUtcUsec);
    live_before_ = ulk_kmem_live();
    ASSERT_EQ(core_stats_init(), 0);
    ASSERT_EQ(zr_prng_init(), 0);
    g_glue_state = GlueState{};

    obj_.assign(8 + QVX_IFS_SIZE * 0 + 4328 + 64, 0);
    img_ = obj_.data() + 8;
    qvx_put_u32(img_, QVX_HDR_NVARS, 1024);
    pkteng_.assign(QVX_PE_SIZE, 0);
    ifrecs_.assign(2 * QVX_IFS_SIZE, 0);
    for (int i = 0; i < 2; i++)
        qvx_put_u32(ifrecs_.data() + i * QVX_IFS_SIZE, QVX_IFS_MARKER, QVX_IFS_MARKER_VALUE);
    qvx_put_ptr(pkteng_.data(), QVX_PE_IFSTATE, ifrecs_.data());
    qvx_put_u32(pkteng_.data(), QVX_PE_COUNT(QVX_PE_IFSTATE), 2);
    qvx_put_ptr(img_, QVX_HDR_PKTENG, pkteng_.data());
    qvx_put_ptr(img_, QVX_HDR_DOM, &dom_);
    // Every image has a bypass table each way; empty ones bypass nothing.
    micro_.assign(2 * QVX_MT_SIZE, 0);
    qvx_put_u32(img_, QVX_HDR_NMICRO, 1);
    qvx_put_ptr(img_, QVX_HDR_MICRO_IN, micro_.data());
    qvx_put_ptr(img_, QVX_HDR_MICRO_OUT, micro_.data() + QVX_MT_SIZE);
    set_var(CT_VAR_TIMEOUT_ESTAB, 7200000);
    set_var(CT_VAR_TIMEOUT_OTHER, 120000);
    set_var(CT_VAR_TIMEOUT_UDP, 60000);
    set_var(CT_VAR_PERIODIC_MSECS, 10000);
    set_var(CT_VAR_TCP_LOW, 5000);
    set_var(CT_VAR_TCP_HIGH, 10000);
    set_var(CT_VAR_UDP_LOW, 5000);
    set_var(CT_VAR_UDP_HIGH, 10000);
    set_var(CT_VAR_PERIODIC_MAX, 100);
    set_var(CT_VAR_HOOK_MAX, 10);
    set_var(CORE_VAR_FIREWALL_ENABLED, 1);
    set_if(QVX_IFS_TCP, 1);
    set_if(QVX_IFS_UDP, 1);

    dom_.id = QVA_DOMAIN_ID;
    dom_.current = reinterpret_cast<core_config_obj *>(obj_.data());
    dom_.pkt_cache = core_pkt_cache_create();
    ASSERT_NE(dom_.pkt_cache, nullptr);
    ASSERT_EQ(dom_conntrack_init(&dom_), 0);
    dev_.dom = &dom_;
    dev_.id = 1;
    dev_.name = "ct0";
    dev_.lladdr = fb::kMacA.data();  // as every platform device has one
    dev_.lladdr_len = 6;

    g_stages = *core_pkt_stages;
    g_stages.stateful = watch_stateful;
    g_stages.packet_log = watch_packet_log;
    core_pkt_set_stages(&g_stages);
    conntrack_set_glue(&g_glue);
}

void ConnTrack::TearDown()
{
    dom_conntrack_exit(&dom_);
    core_pkt_cache_destroy(dom_.pkt_cache);
    core_pkt_set_stages(nullptr);
    conntrack_set_glue(nullptr);
    zr_prng_exit();
    core_stats_exit();
    ulk_fault_reset();
    ulk_clock_use_real();
    EXPECT_EQ(ulk_kmem_live(), live_before_) << "memory left after the table stopped";
    std::string log = take_log();
    EXPECT_EQ(assertions(log), 0u) << log;
    ulk_log_set_target(ULK_LOG_STDERR);
}

void ConnTrack::set_var(uint32_t id, uint32_t value) { qvx_put_u32(img_, QVX_HDR_VAR(id), value); }
uint32_t ConnTrack::var(uint32_t id) { return qvx_get_u32(img_, QVX_HDR_VAR(id)); }
void ConnTrack::set_if(uint32_t off, uint32_t value)
{
    qvx_put_u32(ifrecs_.data() + QVX_IFS_SIZE, off, value);
}

void ConnTrack::set_coldstart(bool open)
{
    zr_time now;
    zr_get_utc_time(&now);
    qvx_put_u32(ifrecs_.data(), QVX_IFS_LOADTIME, now.sec);
    set_var(QVX_VAR_MSEC_TIMEOUT_COLDSTART, open ? 600000 : 0);
}

void ConnTrack::advance(uint64_t sec) { ulk_clock_advance(sec * 1000000); }

uint64_t ConnTrack::stat(unsigned idx)
{
    auto *blocks = reinterpret_cast<qva_stats_cpu *>(static_cast<uintptr_t>(qva_stats.blocks));
    uint64_t n = 0;
    for (unsigned i = 0; blocks && i < qva_stats.nblocks; i++)
        n += blocks[i].b.counters[idx];
    return n;
}

fb::Bytes ConnTrack::frame(const Pkt &p)
{
    fb::Bytes payload = p.payload.empty() ? fb::Bytes(p.len, 0x41) : p.payload;
    bool out = p.dir == OUT;
    uint16_t sport = out ? p.lport : p.rport, dport = out ? p.rport : p.lport;
    fb::Mac src = out ? fb::kMacA : fb::kMacB, dst = out ? fb::kMacB : fb::kMacA;
    fb::Bytes l4, l3;

    if (!p.v6) {
        fb::Ip4 ip;
        ip.src = out ? kLocal4 : p.remote;
        ip.dst = out ? p.remote : kLocal4;
        ip.proto = p.proto;
        if (p.proto == 1)
            l4 = fb::icmp(8, 0, payload);
        else if (p.proto == 6)
            l4 = fb::tcp(sport, dport, p.seq, p.ack, p.flags, p.tcp_options, payload, &ip);
        else
            l4 = fb::udp(sport, dport, payload, &ip);
        if (p.bad_checksum)
            l4[p.proto == 6 ? 16 : 6] ^= 0x5A;
        l3 = fb::ipv4(ip, l4);
        return fb::cat({fb::eth(dst, src, 0x0800), l3});
    }
    fb::Ip6Addr local = addr6(kLocal4), remote = addr6(p.remote);
    const fb::Ip6Addr &s6 = out ? local : remote, &d6 = out ? remote : local;
    l4 = p.proto == 6 ? fb::tcp(sport, dport, p.seq, p.ack, p.flags, p.tcp_options, payload,
                                nullptr, &s6, &d6)
                      : fb::udp(sport, dport, payload, nullptr);
    l3 = fb::ipv6(s6, d6, p.proto, {}, l4);
    return fb::cat({fb::eth(dst, src, 0x86DD), l3});
}

Seen ConnTrack::send(const Pkt &p)
{
    Seen seen;
    RawPkt raw;
    raw.base.ops = zr_pkt_ops{rp_header, rp_length, rp_read_start, rp_read, rp_read_end,
                              rp_checksum, nullptr, nullptr, nullptr, nullptr, nullptr};
    raw.frame = frame(p);
    g_seen = &seen;
    g_cur = &p;
    int v = core_pkt_hook(&raw.base, &dev_, p.dir == OUT ? 1 : 0, CORE_HOOK_MASK_ALL);
    g_seen = nullptr;
    g_cur = nullptr;
    if (!seen.stateful_ran)
        seen.verdict = v;
    EXPECT_EQ(v, seen.verdict) << "the hook's verdict is the stateful stage's";
    return seen;
}

size_t ConnTrack::list_len(uint32_t list)
{
    ct_link *head = get_state_list(table(), list);
    size_t n = 0;
    for (ct_link *l = head->next; l != head; l = l->next)
        n++;
    return n;
}

size_t ConnTrack::udp_lru_len()
{
    ct_link *head = &table()->ct_udp_lru;
    size_t n = 0;
    for (ct_link *l = head->next; l != head; l = l->next)
        n++;
    return n;
}

conntrack_conn *ConnTrack::find(const Pkt &p)
{
    conntrack_key k{};
    uint16_t lp = htons(p.lport), rp = htons(p.rport);
    k.ck_bytes[CTK_IS_V6] = p.v6;
    k.ck_bytes[CTK_PROTO] = p.proto;
    memcpy(k.ck_bytes + CTK_LPORT, &lp, 2);
    memcpy(k.ck_bytes + CTK_RPORT, &rp, 2);
    if (p.v6) {
        fb::Ip6Addr l = addr6(kLocal4), r = addr6(p.remote);
        memcpy(k.ck_bytes + CTK_V6_LADDR, l.data(), 16);
        memcpy(k.ck_bytes + CTK_V6_RADDR, r.data(), 16);
    } else {
        uint32_t l = htonl(kLocal4), r = htonl(p.remote);
        memcpy(k.ck_bytes + CTK_V4_LADDR, &l, 4);
        memcpy(k.ck_bytes + CTK_V4_RADDR, &r, 4);
    }
    return lookup_conn_by_key(&k, table());
}

}  // namespace ct
