#include "tr_fixture.h"

namespace tr {

namespace {

std::vector<Seen> g_seen;
std::function<int(core_pkt *)> g_decide;
std::function<void(core_pkt *)> g_inside;

Bytes read_ip(core_pkt *p)
{
    Bytes out;
    const uint8_t *d;
    uint32_t n;
    if (core_pkt_iterate_start(p, CORE_ITER_IP, 0) != 0)
        return out;
    while (core_pkt_iterate_read(p, &d, &n) == 0)
        out.insert(out.end(), d, d + n);
    core_pkt_iterate_end(p);
    return out;
}

int st_pass(core_pkt *) { return 0; }
void st_lookup(core_pkt *, uint8_t *) {}

int st_rules(core_pkt *p, uint8_t *)
{
    if (core_pkt_is_fragment(p))
        return 0;
    Seen s;
    s.reentry = p->reentry;
    s.depth = tr_depth_of(p->raw_pkt);
    s.ethertype = p->ethertype;
    s.proto = p->proto;
    s.ip = read_ip(p);
    g_seen.push_back(s);
    if (g_inside)
        g_inside(p);
    return g_decide ? g_decide(p) : 0;
}

struct core_pkt_stages g_stages;

}  // namespace

const fb::Ip6Addr kSrc6 = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const fb::Ip6Addr kDst6 = {0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

Bytes ip4(uint8_t proto, const Bytes &payload, uint32_t src, uint32_t dst, uint16_t id)
{
    fb::Ip4 h;
    h.proto = proto;
    h.src = src;
    h.dst = dst;
    h.id = id;
    return fb::ipv4(h, payload);
}

Bytes ip6(uint8_t nh, const Bytes &payload, const std::vector<fb::Ext6> &exts)
{
    return fb::ipv6(kSrc6, kDst6, nh, exts, payload);
}

Bytes gre(uint16_t flags, uint16_t type, const Bytes &inner)
{
    Bytes b = {static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags), static_cast<uint8_t>(type >> 8),
               static_cast<uint8_t>(type)};
    if (flags & TR_GRE_FLAG_SEQ)
        b.insert(b.end(), {0, 0, 0, 7});
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

Bytes tcp4(uint32_t src, uint32_t dst)
{
    fb::Ip4 h;
    h.src = src;
    h.dst = dst;
    return fb::ipv4(h, fb::tcp(40000, 80, 1000, 2000, fb::kTcpAck, {}, {1, 2, 3, 4}, &h));
}

Bytes tcp6()
{
    return fb::ipv6(kSrc6, kDst6, 6, {}, fb::tcp(40000, 80, 1000, 2000, fb::kTcpAck, {}, {1, 2, 3, 4}, nullptr, &kSrc6, &kDst6));
}

Bytes frag4(uint8_t proto, const Bytes &part, size_t offset, bool more, uint16_t id)
{
    fb::Ip4 h;
    h.proto = proto;
    h.id = id;
    h.frag_off = static_cast<uint16_t>(offset / 8);
    h.mf = more;
    return fb::ipv4(h, part);
}

Bytes frame(uint16_t type, const Bytes &net)
{
    return fb::cat({fb::eth(fb::kMacB, fb::kMacA, type), net});
}

void Tunnels::SetUp()
{
    PacketDriver::SetUp();
    if (HasFatalFailure())
        return;
    g_seen.clear();
    g_decide = nullptr;
    g_inside = nullptr;
    g_stages = core_pkt_default_stages;
    g_stages.micro = st_pass;
    g_stages.blacklist_v4 = st_pass;
    g_stages.blacklist_v6 = st_pass;
    g_stages.rules = st_rules;
    g_stages.conn_lookup = st_lookup;
    g_stages.stateful = st_pass;
    core_pkt_set_stages(&g_stages);
    load_vars();
}

void Tunnels::load_vars(const std::function<void(qib *)> &edit)
{
    ASSERT_EQ(load_default([&](qib *b) {
                  qib_set_var(b, TR_VAR_IPV4_TUNNEL_FILTERING, 1);
                  qib_set_var(b, TR_VAR_IPV6_TUNNEL_FILTERING, 1);
                  qib_set_var(b, TR_VAR_MAX_TUNNEL_DEPTH, 8);
                  qib_set_var(b, 0, 5000);  // reassembly timeout
                  qib_set_var(b, 18, 64);   // MAX_IPFRAG
                  if (edit)
                      edit(b);
              }),
              0);
    take_log();
}

std::vector<Seen> &Tunnels::seen() { return g_seen; }

int Tunnels::handler_rc(core_pkt *p)
{
    tr_pkt *inner = nullptr;
    int rc = p->ethertype == ETHERTYPE_IPV6 ? transition_handle_ipv6(p, &inner) : transition_handle_ipv4(p, &inner);
    if (inner)
        tr_pkt_free(inner);
    return rc;
}
std::function<int(core_pkt *)> &Tunnels::decide() { return g_decide; }
std::function<void(core_pkt *)> &Tunnels::inside() { return g_inside; }

}  // namespace tr
