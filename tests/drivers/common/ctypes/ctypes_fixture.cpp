#include "ctypes_fixture.h"

namespace cty {

namespace {

thread_local const std::function<void(core_pkt *)> *g_probe;

int probe_rules(core_pkt *pkt, uint8_t *)
{
    (*g_probe)(pkt);
    return CORE_VERDICT_PASS;
}

int probe_stateful(core_pkt *pkt)
{
    (*g_probe)(pkt);
    return CORE_VERDICT_PASS;
}

int pass_stateful(core_pkt *) { return CORE_VERDICT_PASS; }

}  // namespace

Rec ports(uint32_t lo, uint32_t hi, uint32_t set, uint8_t flags)
{
    Rec r;
    r.lo = lo;
    r.hi = hi;
    r.set = set;
    r.flags = flags;
    return r;
}

Fset::Fset(std::vector<Rec> recs, std::vector<std::pair<uint32_t, uint32_t>> dyn)
    : fs_(QVX_FS_SIZE, 0), recs_(recs.size() * QVX_CT_SIZE, 0)
{
    for (size_t i = 0; i < recs.size(); i++) {
        uint8_t *c = recs_.data() + i * QVX_CT_SIZE;
        const Rec &r = recs[i];
        qvx_put_u32(c, QVX_CT_LOPORT, r.lo);
        qvx_put_u32(c, QVX_CT_HIPORT, r.hi);
        qvx_put_u32(c, QVX_CT_IFMASK, r.ifmask);
        qvx_put_u32(c, QVX_CT_ADDR, r.addr);
        c[QVX_CT_FLAGS] = r.flags;
        qvx_put_u16(c, QVX_CT_ICMPTYPE, r.icmp);
        qvx_put_u32(c, QVX_CT_SSLID, r.ssl);
        qvx_put_u32(c, QVX_CT_SETID, r.set);
    }
    for (auto &d : dyn) {
        dyn_.push_back(d.first);
        dyn_.push_back(d.second);
    }
    qvx_put_u32(fs_.data(), QVX_FS_NCTYPES, static_cast<uint32_t>(recs.size()));
    qvx_put_ptr(fs_.data(), QVX_FS_CTYPES, recs_.empty() ? nullptr : recs_.data());
    qvx_put_u32(fs_.data(), QVX_FS_NDYNPORT, static_cast<uint32_t>(dyn_.size()));
    qvx_put_ptr(fs_.data(), QVX_FS_DYNPORT, dyn_.empty() ? nullptr : dyn_.data());
}

qvx_conndesc query(uint32_t dport, uint16_t proto, bool incoming, uint32_t vport, uint32_t daddr)
{
    qvx_conndesc q{};
    q.cd_proto = proto;
    q.cd_incoming = incoming ? 1 : 0;
    q.cd_vport = vport;
    q.cd_saddr = 0x0A000001;
    q.cd_daddr = daddr;
    q.cd_sport = 40000;
    q.cd_dport = dport;
    return q;
}

std::vector<int> ids(const qvx_conndesc &q, int n)
{
    return std::vector<int>(q.cd_sets, q.cd_sets + n);
}

std::vector<int> classify(Fset &f, qvx_conndesc &q, uint32_t ifid)
{
    return ids(q, ctypes_recompute(f.get(), ifid, &q));
}

void Ctypes::SetUp()
{
    ct::ConnTrack::SetUp();
    ctypes_init();
    zr_prng_seed(12345);
}

void Ctypes::probe(const ct::Pkt &p, const std::function<void(core_pkt *)> &fn, At at)
{
    const struct core_pkt_stages *before = core_pkt_stage_table();
    struct core_pkt_stages stages = *before;
    if (at == At::rules) {
        stages.rules = probe_rules;
        stages.stateful = pass_stateful;
    } else {
        stages.rules = core_pkt_default_stages.rules;
        stages.stateful = probe_stateful;
    }
    g_probe = &fn;
    core_pkt_set_stages(&stages);
    send(p);
    core_pkt_set_stages(before);
    g_probe = nullptr;
}

}  // namespace cty
