#include "rules_fixture.h"

#include <arpa/inet.h>

#include "qvx_image_vector.h"

namespace rules {

namespace {

Seen g_seen;
std::function<int(core_pkt *)> *g_inside;

int observe_rules(core_pkt *p, uint8_t *conf)
{
    int v = g_inside && *g_inside ? (*g_inside)(p) : -1;
    if (v < 0)
        v = packet_filter(p, conf);
    g_seen.verdict = v;
    g_seen.log_id = p->log_id;
    g_seen.log_flags = p->log_flags;
    g_seen.log_flags2 = p->log_flags2;
    g_seen.vport = p->vport;
    return v;
}

struct core_pkt_stages g_stages;

Rule base(uint32_t id, uint32_t action)
{
    Rule r;
    r.id = id;
    r.action = action;
    return r;
}

void put_part(qib *b, uint8_t *rule, size_t at, const Part &p)
{
    uint32_t w[8] = {qib_count(b, QVX_TAG_IPMASK), 0, qib_count(b, QVX_TAG_IPRANGE), 0,
                     qib_count(b, QVX_TAG_PORT), 0, qib_count(b, QVX_TAG_MAC), 0};
    for (auto &m : p.masks) {
        uint8_t e[QVX_IPM_SIZE];
        memcpy(e + QVX_IPM_ADDR, m.first.data(), 16);
        memcpy(e + QVX_IPM_MASK, m.second.data(), 16);
        qib_add(b, QVX_TAG_IPMASK, e);
    }
    for (auto &r : p.ranges) {
        uint8_t e[QVX_IPR_SIZE];
        memcpy(e + QVX_IPR_FIRST, r.first.data(), 16);
        memcpy(e + QVX_IPR_LAST, r.second.data(), 16);
        qib_add(b, QVX_TAG_IPRANGE, e);
    }
    for (auto &pr : p.ports) {
        uint8_t e[QVX_PORT_SIZE];
        qvx_put_u16(e, QVX_PORT_LO, pr.first);
        qvx_put_u16(e, QVX_PORT_HI, pr.second);
        qib_add(b, QVX_TAG_PORT, e);
    }
    for (auto &m : p.macs) {
        uint8_t e[QVX_MAC_SIZE] = {};
        qvx_put_u16(e, QVX_MAC_LEN, 6);
        memcpy(e + QVX_MAC_ADDR, m.data(), 6);
        qib_add(b, QVX_TAG_MAC, e);
    }
    w[1] = static_cast<uint32_t>(p.masks.size());
    w[3] = static_cast<uint32_t>(p.ranges.size());
    w[5] = static_cast<uint32_t>(p.ports.size());
    w[7] = static_cast<uint32_t>(p.macs.size());
    for (int i = 0; i < 8; i++)
        qvx_put_u32(rule, at + 4 * static_cast<size_t>(i), w[i]);
    rule[at + QVX_PRP_NEG] = p.neg;
}

}  // namespace

Ip v4(uint32_t host)
{
    Ip a{};
    memcpy(a.data(), &host, 4);
    return a;
}

Ip mask4(uint32_t host) { return v4(host); }

Ip v6(const char *text)
{
    Ip a{};
    EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1) << text;
    return a;
}

fb::Ip6Addr a6(const char *text) { return v6(text); }

Ip ones6()
{
    Ip a;
    a.fill(0xFF);
    return a;
}

Rule allow(uint32_t id) { return base(id, QVX_PRA_ALLOW); }
Rule deny(uint32_t id) { return base(id, QVX_PRA_DENY); }
Rule force(uint32_t id) { return base(id, QVX_PRA_FORCE_ALLOW); }
Rule logonly(uint32_t id) { return base(id, QVX_PRA_LOG_ONLY); }
Rule bypass(uint32_t id) { return base(id, QVX_PRA_BYPASS); }

void add_rules(qib *b, const std::vector<Rule> &rules)
{
    for (const Rule &r : rules) {
        uint8_t rec[QVX_PR_SIZE] = {};
        qvx_put_u32(rec, QVX_PR_TYPE, 1);
        qvx_put_u32(rec, QVX_PR_ID, r.id);
        qvx_put_u16(rec, QVX_PR_PROTO, r.proto);
        qvx_put_u16(rec, QVX_PR_PROTO2, r.proto2);
        qvx_put_u32(rec, QVX_PR_IFMASK, r.ifmask);
        qvx_put_u16(rec, QVX_PR_FRAMETYPE, r.frame);
        qvx_put_u32(rec, QVX_PR_SCHED, r.sched);
        qvx_put_u32(rec, QVX_PR_CONTEXT, static_cast<uint32_t>(r.ctx));
        qvx_put_u32(rec, QVX_PR_ACTION, r.action);
        put_part(b, rec, QVX_PR_SRC, r.src);
        put_part(b, rec, QVX_PR_DST, r.dst);
        qvx_put_u16(rec, QVX_PR_ICMPTYPE, r.icmp_type);
        qvx_put_u16(rec, QVX_PR_ICMPCODE, r.icmp_code);
        qvx_put_u16(rec, QVX_PR_TCPFLAGS, r.tcp_flags);
        rec[QVX_PR_FLAGS] = r.flags;
        rec[QVX_PR_LOGOPT] = r.logopt;
        qvx_put_u32(rec, QVX_PR_PDUPERIOD, r.pdu_period);
        qib_add(b, QVX_TAG_PKTRULES, rec);
    }
}

uint32_t add_schedule(qib *b, const std::vector<std::pair<unsigned, uint8_t>> &bytes)
{
    if (qib_count(b, QVX_TAG_SCHED) == 0)
        qib_add(b, QVX_TAG_SCHED, nullptr);
    uint8_t s[QVX_SCHED_SIZE] = {};
    for (auto &byte : bytes)
        s[byte.first] = byte.second;
    qib_add(b, QVX_TAG_SCHED, s);
    return qib_count(b, QVX_TAG_SCHED) - 1;
}

fb::Bytes frame(const Pkt &p)
{
    fb::Bytes payload(p.payload, 0x5A), l4;
    if (p.eth != ETHERTYPE_IP && p.eth != ETHERTYPE_IPV6)
        return fb::cat({fb::eth(p.dmac, p.smac, p.eth), fb::Bytes(28, 0x01)});
    switch (p.proto) {
    case 6:
        l4 = fb::tcp(p.sport, p.dport, 1, 1, p.tcp_flags, {}, payload);
        break;
    case 17:
        l4 = fb::udp(p.sport, p.dport, payload);
        break;
    case 1:
    case 58:
        l4 = fb::icmp(p.icmp_type, p.icmp_code, payload);
        break;
    default:
        l4 = payload;
        break;
    }
    if (p.eth == ETHERTYPE_IPV6) {
        std::vector<fb::Ext6> ext;
        if (p.mf || p.frag_off)
            ext.push_back(fb::ext6_fragment(p.frag_off, p.mf, 7));
        return fb::cat({fb::eth(p.dmac, p.smac, ETHERTYPE_IPV6),
                        fb::ipv6(a6(p.src6.c_str()), a6(p.dst6.c_str()), p.proto, ext, l4)});
    }
    fb::Ip4 ip;
    ip.src = p.src4;
    ip.dst = p.dst4;
    ip.proto = p.proto;
    ip.mf = p.mf;
    ip.frag_off = p.frag_off;
    return fb::cat({fb::eth(p.dmac, p.smac, ETHERTYPE_IP), fb::ipv4(ip, l4)});
}

void RulesStage::SetUp()
{
    PacketDriver::SetUp();
    g_stages = core_pkt_default_stages;
    g_stages.rules = observe_rules;
    core_pkt_set_stages(&g_stages);
    g_inside = &inside;
}

int RulesStage::load_rules(const std::vector<Rule> &rs, const std::function<void(qib *)> &edit)
{
    return load_default([&](qib *b) {
        qib_clear(b, QVX_TAG_LOGPOL);
        qib_set_var(b, QVA_VAR_MAX_LOGS_PER_SEC, 100);
        qib_set_var(b, PACKET_VAR_PASS_NULL_IP, 1);
        add_rules(b, rs);
        if (edit)
            edit(b);
    });
}

Seen RulesStage::run(const fb::Bytes &f, int dir)
{
    g_seen = Seen{};
    fb::Chain ch = fb::make_chain(f);
    sol_pkt pkt;
    sol_pkt_init(&pkt, ch.mp, ch.ip);
    int hook = core_pkt_hook(&pkt.zp, &sol_dev_get_by_devid(1)->dev, dir == ULK_NET_OUT, 0xFFFFFEFFu);
    freemsg(ch.mp);
    g_seen.hook = hook;
    return g_seen;
}

std::vector<qva_log_entry_s> RulesStage::read_records() { return read_log(dom_); }

std::vector<Rec> RulesStage::records()
{
    std::vector<Rec> out;
    for (const qva_log_entry_s &r : read_records())
        out.push_back({static_cast<uint32_t>(r.type), r.rule_id, static_cast<uint32_t>(r.reason)});
    return out;
}

}  // namespace rules
