#include "payload_image_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine_fixture.h"
#include "qvx_image.h"

namespace qvxtest {

namespace {

// The tables in the image, as set_automaton describes.
void put_tables(qib *b, unsigned tag, AcTables t, const std::vector<AcRule> &rules,
                const std::vector<uint32_t> &counters)
{
    for (size_t rec = 1; rec < t.rule_of_record.size(); rec++) {
        const AcRule &r = rules[t.rule_of_record[rec]];
        qvx_put_u32(&t.rules[rec * QVX_RR_SIZE], QVX_RR_PATTERN,
                    qib_pool_str(b, (r.prefix + r.lit + r.suffix).c_str()));
    }
    for (size_t rec = 1; !counters.empty() && rec <= t.nlistrules; rec++)
        qvx_put_u16(&t.rules[rec * QVX_RR_SIZE], QVX_RR_COUNTER, (uint16_t)(t.ncounters + 1));
    for (uint32_t insn : counters) {
        AcRule c;
        c.insn = insn;
        size_t at = t.rules.size();
        t.rules.resize(at + QVX_RR_SIZE, 0);
        uint8_t *rr = &t.rules[at];
        rr[QVX_RR_SETID] = c.set;
        qvx_put_u32(rr, QVX_RR_INSN, insn);
        rr[QVX_RR_R0REQ] = c.r0req;
        qvx_put_u16(rr, QVX_RR_COUNTER, (uint16_t)++t.ncounters);
        rr[QVX_RR_FLAGS] = QVX_RRF_LAST;
        t.cntmap.push_back((uint32_t)(at / QVX_RR_SIZE));
        t.ncntrules++;
    }
    t.lastnoninit = t.ncounters; // none is queued at position 0
    qib_automaton a{};
    a.nstates = t.nstates;
    a.nfull = t.nfull;
    a.nctrans = (uint32_t)t.ctrans.size();
    a.ncounters = t.ncounters;
    a.nlistrules = t.nlistrules;
    a.ncntrules = t.ncntrules;
    a.lastnoninit = t.lastnoninit;
    a.full = t.full.data();
    a.cidx = t.cidx.data();
    a.ctrans = t.ctrans.data();
    a.fail = t.fail.data();
    a.first = t.first.data();
    a.rules = t.rules.data();
    a.cntmap = t.cntmap.data();
    qib_set_automaton(b, tag, &a);
}

} // namespace

void set_automaton(qib *b, unsigned tag, const std::vector<AcRule> &rules, const std::vector<uint32_t> &counters)
{
    FilterSet scratch;
    put_tables(b, tag, build_ac(scratch, rules, 1, true), rules, counters);
}

void set_qvc_automaton(qib *b, unsigned tag, const std::vector<AcRule> &rules)
{
    FilterSet scratch;
    put_tables(b, tag, build_qvc(scratch, rules), rules, {});
}

void payload_filter(qib *b, uint32_t id, uint8_t flags, bool office_hours)
{
    uint8_t *pf = qib_payload_filter(b, id, flags);
    if (office_hours) {
        qvx_put_u16(pf, QVX_PF_START_HOUR, 9);
        qvx_put_u16(pf, QVX_PF_START_MIN, 0);
        qvx_put_u16(pf, QVX_PF_END_HOUR, 17);
        qvx_put_u16(pf, QVX_PF_END_MIN, 0);
    }
}

void http_stream_image(qib *b, uint32_t filter_id)
{
    qib_one_set(b, 1);
    payload_filter(b, filter_id, QVX_PFF_LOGDROPS, false);

    qib_insn(b, QVX_OP_BREAK, 0, 0, 0); // instruction 0: no program
    uint32_t open_uri = qib_insn(b, QVX_OP_OPEN, 0, 2, 0);
    qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
    uint32_t close_uri = qib_insn(b, QVX_OP_CLOSE, 0, 2, 0);
    qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
    uint32_t drop_uri = qib_insn(b, QVX_OP_DROP, 0, (int32_t)qib_pool_str(b, "uri literal"), 0);
    qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
    // the header goes up through its last byte, then the body is inflated
    uint32_t body = qib_insn(b, QVX_OP_OPEN, 0, 1, 0);
    qib_insn(b, QVX_OP_CLOSE, 0, 1, 0);
    qib_insn(b, QVX_OP_LOADIMM, 3, 1, 0); // r3: gzip
    qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_ZED, 1, 0);
    qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_SCAN, 2, 0);
    qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
    uint32_t drop_body = qib_insn(b, QVX_OP_DROP, 0, (int32_t)qib_pool_str(b, "body literal"), 0);
    qib_insn(b, QVX_OP_BREAK, 0, 0, 0);

    auto rule = [](const char *lit, uint32_t insn) {
        AcRule r;
        r.lit = lit;
        r.insn = insn;
        return r;
    };
    set_automaton(b, 0, {rule("GET ", open_uri), rule(" HTTP", close_uri)});
    set_automaton(b, 2, {rule("/admin/secret", drop_uri)});
    set_automaton(b, 1, {rule("\r\n\r\n", body), rule("secret", drop_body)});
}

Image::Image(const std::function<void(qib *)> &fill)
{
    built = qva::test::BuildImage(fill);
    EXPECT_FALSE(built.empty());
    img = (uint8_t *)aligned_alloc(8, (built.size() + 7) & ~(size_t)7);
    memcpy(img, built.data(), built.size());
    EXPECT_EQ(qvx_read_filters(built.size(), img), QVX_READ_OK);
    fs = (uint8_t *)qvx_get_ptr(img, QVX_HDR_FSET);
    qvx_put_u32(fs, QVX_FS_GEN, 1);
}

Image::~Image()
{
    free(img);
}

std::ostream &operator<<(std::ostream &os, const Result &r)
{
    os << "status";
    for (int s : r.status)
        os << " " << s;
    os << "; " << r.out.size() << " bytes out; log";
    for (auto &l : r.log)
        os << " {" << std::get<0>(l) << " " << std::get<1>(l) << " @" << std::get<2>(l) << " " << std::get<3>(l) << "}";
    return os;
}

Result run(uint8_t *fs, const std::vector<Packet> &packets, uint32_t now, std::mt19937 *rng, size_t most)
{
    log_records().clear();
    qvx_conndesc d{};
    d.cd_sets[0] = 1;
    qvx_constate *cs = qvx_constate_alloc(&d);
    Result res;
    for (const Packet &p : packets) {
        qvx_bag bag;
        memset(&bag, 0, sizeof(bag));
        bag.qb_fs = fs;
        bag.qb_cs = cs;
        bag.qb_dir = p.fwd ? &cs->cs_fwd : &cs->cs_bwd;
        bag.qb_dirflag = p.fwd ? 1 : 0;
        bag.qb_ifindex = 0xFFFFFFFFu;
        bag.qb_time = now;
        int rc = 0;
        for (size_t at = 0; rc == 0 && at < p.data.size();) {
            size_t n = most == 0 ? p.data.size() : 1 + (*rng)() % most;
            n = std::min(n, p.data.size() - at);
            rc = qvx_process(&bag, (const uint8_t *)p.data.data() + at, (uint32_t)n);
            at += n;
        }
        res.status.push_back(rc);
        if (rc == 0)
            for (qvx_outrange *r = bag.qb_outhead; r; r = r->or_next)
                res.out.append((const char *)r->or_data, r->or_len);
        qvx_docleanup(&bag);
        if (rc != 0)
            break;
    }
    qvx_constate_free(cs);
    for (const LogRecord &l : log_records())
        res.log.emplace_back(l.action, l.filter, l.pos, l.note);
    return res;
}

Result run(uint8_t *fs, bool fwd, const std::vector<std::string> &packets, uint32_t now, std::mt19937 *rng, size_t most)
{
    std::vector<Packet> tagged;
    for (const std::string &p : packets)
        tagged.push_back({fwd, p});
    return run(fs, tagged, now, rng, most);
}

} // namespace qvxtest
