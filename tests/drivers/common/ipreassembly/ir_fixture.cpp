#include "ir_fixture.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<Rebuilt> g_rebuilt; // [g_lock]
std::vector<IcmpSent> g_icmp;   // [g_lock]
int g_whole_verdict = 0;
int g_icmp_result = 0;
uint32_t g_frag_log_id = 0;

const fb::Ip6Addr kSrc6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const fb::Ip6Addr kDst6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

fb::Bytes read_through_iterator(core_pkt *p)
{
    fb::Bytes out;
    const uint8_t *d;
    uint32_t n;
    if (core_pkt_iterate_start(p, CORE_ITER_IP, 0) != 0)
        return out;
    while (core_pkt_iterate_read(p, &d, &n) == 0)
        out.insert(out.end(), d, d + n);
    core_pkt_iterate_end(p);
    return out;
}

int st_pass(core_pkt *)
{
    return 0;
}
void st_lookup(core_pkt *, uint8_t *) {}
int st_tunnels(core_pkt *, uint32_t)
{
    return 0;
}
void st_hostent(void *) {}
int st_verifier(core_pkt *, zrdev *, int, int, const char *)
{
    return 0;
}
int st_log(core_pkt *, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

int st_rules(core_pkt *p, uint8_t *)
{
    if (core_pkt_is_fragment(p)) {
        p->log_id = g_frag_log_id;
        return 0;
    }
    Rebuilt r;
    r.ip = read_through_iterator(p);
    r.reentry = p->reentry;
    r.log_id = p->log_id;
    if (p->raw_pkt->ops.get_tunnel_depth != nullptr) {
        uint32_t unused = 0;
        r.tunnel_depth = p->raw_pkt->ops.get_tunnel_depth(p->raw_pkt, &unused);
    }
    std::lock_guard<std::mutex> g(g_lock);
    g_rebuilt.push_back(r);
    return g_whole_verdict;
}

const struct core_pkt_stages kStages = {
    st_pass,   st_pass, st_pass,    st_rules,    ip_reassembly, ir_zr_pkt_from_irh, ip_reassembly_release, st_tunnels,
    st_lookup, st_pass, st_hostent, st_verifier, st_log};

IcmpSent capture(const void *link, uint32_t link_len, const void *ip, uint32_t ip_len, const void *icmp,
                 uint32_t icmp_len, const void *data, uint32_t data_len, uint32_t id, uint32_t direction)
{
    auto b = [](const void *p, uint32_t n) {
        return fb::Bytes(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    };
    IcmpSent s;
    s.link = b(link, link_len);
    s.ip = b(ip, ip_len);
    s.icmp = b(icmp, icmp_len);
    s.data = b(data, data_len);
    s.id = id;
    s.direction = direction;
    return s;
}

int cap_icmp(const void *link, uint32_t link_len, void *iph, void *icmph, uint32_t icmph_len, const void *data,
             uint32_t data_len, core_dom_sdh_object *, uint32_t id, uint32_t direction)
{
    IcmpSent s = capture(link, link_len, iph, 20, icmph, icmph_len, data, data_len, id, direction);
    std::lock_guard<std::mutex> g(g_lock);
    g_icmp.push_back(s);
    return g_icmp_result;
}

int cap_icmp6(const void *link, uint32_t link_len, void *ip6h, uint32_t ip6h_len, void *icmph, uint32_t icmph_len,
              const void *data, uint32_t data_len, core_dom_sdh_object *, uint32_t id, uint32_t direction)
{
    IcmpSent s = capture(link, link_len, ip6h, ip6h_len, icmph, icmph_len, data, data_len, id, direction);
    s.v6 = true;
    std::lock_guard<std::mutex> g(g_lock);
    g_icmp.push_back(s);
    return g_icmp_result;
}

const ir_glue kGlue = {cap_icmp, cap_icmp6};

} // namespace

Datagram udp_datagram(size_t n, bool v6, uint32_t id)
{
    Datagram d;
    d.v6 = v6;
    d.id = id;
    fb::Bytes data(n);
    for (size_t i = 0; i < n; i++)
        data[i] = static_cast<uint8_t>(1 + i % 100);
    d.payload = fb::udp(40000, 53, data);
    return d;
}

Datagram altered(const Datagram &d)
{
    Datagram a = d;
    for (size_t i = 8; i < a.payload.size(); i++)
        a.payload[i] = static_cast<uint8_t>(a.payload[i] | 0x80);
    return a;
}

fb::Bytes fragment_frame(const Datagram &d, size_t from, const fb::Bytes &part, bool more)
{
    if (d.v6)
        return fb::cat(
            {fb::eth(fb::kMacB, fb::kMacA, 0x86DD),
             fb::ipv6(kSrc6, kDst6, d.proto, {fb::ext6_fragment(static_cast<uint16_t>(from / 8), more, d.id)}, part)});
    fb::Ip4 h;
    h.proto = d.proto;
    h.id = static_cast<uint16_t>(d.id);
    h.frag_off = static_cast<uint16_t>(from / 8);
    h.mf = more;
    return fb::cat({fb::eth(fb::kMacB, fb::kMacA, 0x0800), fb::ipv4(h, part)});
}

fb::Bytes fragment(const Datagram &d, size_t from, size_t to, int mf)
{
    fb::Bytes part(d.payload.begin() + static_cast<long>(from), d.payload.begin() + static_cast<long>(to));
    return fragment_frame(d, from, part, mf >= 0 ? mf != 0 : to < d.payload.size());
}

void Reassembly::SetUp()
{
    PacketDriver::SetUp();
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_rebuilt.clear();
        g_icmp.clear();
    }
    g_whole_verdict = 0;
    g_icmp_result = 0;
    g_frag_log_id = 0;
    core_pkt_set_stages(&kStages);
    ipreassembly_set_glue(&kGlue);
}

void Reassembly::TearDown()
{
    ipreassembly_set_glue(nullptr);
    PacketDriver::TearDown();
}

void Reassembly::load_vars(int policy, bool streaming, const std::function<void(qib *)> &edit)
{
    ASSERT_EQ(load_default([&](qib *b) {
                  qib_set_var(b, IR_VAR_TIMEOUT_MSEC, 5000);
                  qib_set_var(b, IR_VAR_MAX_IPFRAG, 64);
                  qib_set_var(b, IR_VAR_OVERLAP_POLICY, static_cast<uint32_t>(policy));
                  qib_set_var(b, IR_VAR_STREAMING, streaming ? 1 : 0);
                  if (edit)
                      edit(b);
              }),
              0);
    take_log();
}

int Reassembly::send_mt(const fb::Bytes &frame)
{
    fb::Chain c = fb::make_chain(frame);
    int rc = ulk_net_deliver(if0_, ULK_NET_IN, &c.mp, c.ip);
    if (rc == 0)
        freemsg(c.mp);
    return rc;
}

fb::Bytes Reassembly::run_data(const Rebuilt &r)
{
    if (r.ip.empty())
        return {};
    size_t ip = (r.ip[0] >> 4) == 6 ? 40 : static_cast<size_t>(r.ip[0] & 0x0F) * 4;
    uint8_t proto = (r.ip[0] >> 4) == 6 ? r.ip[6] : r.ip[9];
    size_t trans = proto == 6                                   ? static_cast<size_t>(r.ip[ip + 12] >> 4) * 4
                   : (proto == 17 || proto == 1 || proto == 58) ? 8
                                                                : 0;
    if (r.ip.size() < ip + trans)
        return {};
    return fb::Bytes(r.ip.begin() + static_cast<long>(ip + trans), r.ip.end());
}

std::string Reassembly::sources(const fb::Bytes &data, size_t from, const Datagram &orig, const Datagram &alt)
{
    std::string s;
    for (size_t i = 0; i < data.size(); i++) {
        size_t at = from + i;
        if (at < orig.payload.size() && data[i] == orig.payload[at])
            s += 'o';
        else if (at < alt.payload.size() && data[i] == alt.payload[at])
            s += 'n';
        else
            s += '?';
    }
    return s;
}

void Reassembly::cleanup_now()
{
    zr_time now;
    zr_get_utc_time(&now);
    ipreassembly_cleanup(dom_, &now);
}

std::vector<Rebuilt> &Reassembly::rebuilt()
{
    return g_rebuilt;
}
std::vector<IcmpSent> &Reassembly::icmp_sent()
{
    return g_icmp;
}
int &Reassembly::whole_verdict()
{
    return g_whole_verdict;
}
uint32_t &Reassembly::frag_log_id()
{
    return g_frag_log_id;
}
