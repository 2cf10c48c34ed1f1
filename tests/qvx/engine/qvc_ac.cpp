// The compiler's automaton builder (qvc) behind the reference builder's
// interface: the rules become rule entries of tag 0 of a qvc parse state,
// qvc builds and encodes the automaton, and its arrays come back as
// AcTables with the pattern texts moved to the filter set's pool.
#include <map>

#include "ac_builder.h"
#include "engine_fixture.h"

extern "C" {
#include "qvc.h"
}

namespace qvxtest {

namespace {

// Bytes 28-31 of a rule entry are 0 in the image; while qvc builds they
// carry the index of the AcRule the entry came from.
constexpr size_t kOrigin = 28;

void put_entry(qvc_parse *st, const AcRule &r, uint32_t origin, bool initial) {
  uint8_t *rr = static_cast<uint8_t *>(qvc_vec_push(&st->tags[0]));
  std::string text = r.prefix + r.lit + r.suffix;
  put_rule_fields(rr, r);
  rr[QVX_RR_PATLEN] = (uint8_t)text.size();
  if (!text.empty()) qvx_put_u32(rr, QVX_RR_PATTERN, addstrn(st, text.data(), text.size()));
  // the reader marks initial rules with bit 3 and numbers suffix counters
  rr[QVX_RR_FLAGS] = (uint8_t)(r.flags | (initial ? QVX_RRF_LAST : 0));
  if (!initial && !r.suffix.empty()) qvx_put_u16(rr, QVX_RR_COUNTER, ++st->tag_counter[0]);
  qvx_put_u32(rr, kOrigin, origin);
}

template <typename T>
std::vector<T> copy(const T *p, size_t n) {
  return n == 0 || p == nullptr ? std::vector<T>() : std::vector<T>(p, p + n);
}

}  // namespace

AcTables build_qvc(FilterSet &fs, const std::vector<AcRule> &rules, const std::vector<AcRule> &initial) {
  qvc_config cfg = {};
  auto *st = new qvc_parse;
  qvc_parse_setup(st, &cfg);
  for (uint32_t i = 0; i < rules.size(); i++) put_entry(st, rules[i], i, false);
  for (uint32_t i = 0; i < initial.size(); i++) put_entry(st, initial[i], ~0u, true);
  qvc_build_automata(st);
  const qvc_automaton &a = st->automata[0];
  AcTables t;
  t.nstates = qvx_get_u32(a.rec, QVX_TA_NSTATES);
  t.nfull = qvx_get_u32(a.rec, QVX_TA_NFULL);
  t.nlistrules = qvx_get_u32(a.rec, QVX_TA_NLISTRULES);
  t.ncntrules = qvx_get_u32(a.rec, QVX_TA_NCNTRULES);
  t.ncounters = qvx_get_u32(a.rec, QVX_TA_NCOUNTERS);
  t.lastnoninit = qvx_get_u32(a.rec, QVX_TA_LASTNONINIT);
  uint32_t nrules = t.nlistrules + t.ncntrules + 1;
  t.full = copy(a.full, (size_t)t.nfull * 256);
  t.cidx = copy(a.cidx, t.nstates);
  t.ctrans = copy(a.ctrans, qvx_get_u32(a.rec, QVX_TA_NCTRANS));
  t.fail = copy(a.fail, t.nstates);
  t.first = copy(a.first, t.nstates);
  t.cntmap = copy(a.cntmap, (size_t)t.ncounters + 1);
  t.rules = copy(a.rules, (size_t)nrules * QVX_RR_SIZE);
  t.profile.assign((size_t)nrules * QVX_PC_SIZE, 0);
  std::map<uint32_t, uint32_t> moved;  // qvc pool offset -> filter set pool offset
  t.rule_of_record.assign(nrules, ~0u);
  for (uint32_t r = 1; r < nrules; r++) {
    uint8_t *rr = &t.rules[(size_t)r * QVX_RR_SIZE];
    uint32_t off = qvx_get_u32(rr, QVX_RR_PATTERN);
    if (rr[QVX_RR_PATLEN] != 0) {
      auto it = moved.find(off);
      if (it == moved.end())
        it = moved.emplace(off, fs.pool_string(std::string(st->pool + off + 1, (uint8_t)st->pool[off]))).first;
      qvx_put_u32(rr, QVX_RR_PATTERN, it->second);
    }
    t.rule_of_record[r] = qvx_get_u32(rr, kOrigin);
    qvx_put_u32(rr, kOrigin, 0);
  }
  if (t.ctrans.empty()) t.ctrans.push_back(QVX_CE_END);
  qvc_parse_release(st);
  delete st;
  return t;
}

}  // namespace qvxtest
