#include "ac_builder.h"

#include <algorithm>
#include <deque>
#include <map>

#include "engine_fixture.h"
#include "qvx_chartab.h"

namespace qvxtest {

namespace {

struct Node {
  std::map<uint8_t, uint32_t> next;  // trie children
  uint32_t fail = 0, depth = 0;
  std::vector<uint32_t> out;          // rules whose literal ends here
};

uint8_t key_of(uint8_t c, bool nocase) { return nocase ? trlower[c] : c; }

void put_record(std::vector<uint8_t> *v, const AcRule &r, uint32_t text, uint16_t counter,
                bool last) {
  size_t at = v->size();
  v->resize(at + QVX_RR_SIZE, 0);
  uint8_t *rr = &(*v)[at];
  size_t plen = r.prefix.size() + r.lit.size() + r.suffix.size();
  put_rule_fields(rr, r);
  rr[QVX_RR_PATLEN] = (uint8_t)plen;
  qvx_put_u32(rr, QVX_RR_PATTERN, text);
  qvx_put_u16(rr, QVX_RR_COUNTER, counter);
  rr[QVX_RR_FLAGS] = (uint8_t)(r.flags | (last ? QVX_RRF_LAST : 0));
}

}  // namespace

void put_rule_fields(uint8_t *rr, const AcRule &r) {
  qvx_put_u16(rr, QVX_RR_PFIDX, r.pfidx);
  rr[QVX_RR_SETID] = r.set;
  qvx_put_u32(rr, QVX_RR_INSN, r.insn);
  qvx_put_u16(rr, QVX_RR_DMIN, r.dmin);
  qvx_put_u16(rr, QVX_RR_DMAX, r.dmax);
  rr[QVX_RR_NPREFIX] = (uint8_t)r.prefix.size();
  rr[QVX_RR_NSUFFIX] = (uint8_t)r.suffix.size();
  rr[QVX_RR_GAPCLASS] = r.gap;
  rr[QVX_RR_PGSLOT] = r.pgslot;
  rr[QVX_RR_PGBIT] = r.pgbit;
  rr[QVX_RR_PGREQ] = r.pgreq;
  rr[QVX_RR_R0REQ] = r.r0req;
  rr[QVX_RR_CREG] = r.creg;
}

AcTables build_ac(FilterSet &fs, const std::vector<AcRule> &rules, uint32_t full_depth, bool nocase,
                  const std::vector<AcRule> &initial) {
  // Trie and failure links, states numbered breadth first.
  std::vector<Node> trie(1);
  for (uint32_t i = 0; i < rules.size(); i++) {
    uint32_t s = 0;
    for (unsigned char c : rules[i].lit) {
      uint8_t k = key_of(c, nocase);
      auto it = trie[s].next.find(k);
      if (it == trie[s].next.end()) {
        trie.push_back(Node());
        trie.back().depth = trie[s].depth + 1;
        trie[s].next[k] = (uint32_t)trie.size() - 1;
        s = (uint32_t)trie.size() - 1;
      } else {
        s = it->second;
      }
    }
    trie[s].out.push_back(i);
  }
  std::vector<uint32_t> order, number(trie.size());
  std::deque<uint32_t> q{0};
  while (!q.empty()) {
    uint32_t s = q.front();
    q.pop_front();
    number[s] = (uint32_t)order.size();
    order.push_back(s);
    for (auto &e : trie[s].next) {
      uint32_t t = e.second, f = trie[s].fail;
      if (s != 0) {
        while (f != 0 && !trie[f].next.count(e.first)) f = trie[f].fail;
        auto it = trie[f].next.find(e.first);
        trie[t].fail = it != trie[f].next.end() && it->second != t ? it->second : 0;
      }
      q.push_back(t);
    }
  }
  // Outputs include the suffixes' (failure states are numbered earlier).
  for (uint32_t s : order)
    if (s != 0) {
      auto &o = trie[s].out;
      const auto &fo = trie[trie[s].fail].out;
      o.insert(o.end(), fo.begin(), fo.end());
      std::sort(o.begin(), o.end());
    }
  AcTables t;
  uint32_t n = (uint32_t)trie.size();
  t.nstates = n;
  for (uint32_t s : order) t.nfull += trie[s].depth <= full_depth;
  auto accepts = [&](uint32_t s) { return !trie[s].out.empty(); };
  auto full = [&](uint32_t s) { return number[s] < t.nfull; };
  auto word = [&](uint32_t s) {
    return (number[s] << 2) | (accepts(s) ? QVX_TW_ACCEPT : 0) | (full(s) ? 0 : QVX_TW_COMPRESSED);
  };
  // Full rows: the complete transition function (a full state's failure
  // state is shallower, so full and filled already).
  t.full.assign((size_t)t.nfull * 256, 0);
  std::vector<uint32_t> delta((size_t)t.nfull * 256, 0);
  for (uint32_t s : order) {
    if (!full(s)) break;
    for (int c = 0; c < 256; c++) {
      uint8_t k = key_of((uint8_t)c, nocase);
      auto it = trie[s].next.find(k);
      uint32_t to;
      if (it != trie[s].next.end() && (nocase || k == c))
        to = it->second;
      else
        to = s == 0 ? 0 : delta[(size_t)number[trie[s].fail] * 256 + c];
      delta[(size_t)number[s] * 256 + c] = to;
      t.full[(size_t)number[s] * 256 + c] = word(to);
    }
  }
  // Compressed lists (lower case, sorted, closed by 256) and failure links.
  t.cidx.assign(n, 0);
  t.fail.assign(n, 0);
  for (uint32_t s : order) {
    uint32_t f = trie[s].fail;
    t.fail[number[s]] = (number[f] << 1) | (full(f) ? 0 : QVX_FL_COMPRESSED);
    if (full(s)) continue;
    t.cidx[number[s]] = (uint32_t)t.ctrans.size();
    std::map<uint8_t, uint32_t> low;
    for (auto &e : trie[s].next) low[trlower[e.first]] = e.second;
    for (auto &e : low) t.ctrans.push_back((word(e.second) << 12) | e.first);
    t.ctrans.push_back(QVX_CE_END);
  }
  if (t.ctrans.empty()) t.ctrans.push_back(QVX_CE_END);
  // Rule records: record 0 unused, then each accepting state's list, then
  // the counter-only records.  Suffix rules get counters 1..k.
  std::vector<uint32_t> texts(rules.size()), counter(rules.size(), 0);
  for (uint32_t i = 0; i < rules.size(); i++) {
    texts[i] = fs.pool_string(rules[i].prefix + rules[i].lit + rules[i].suffix);
    if (!rules[i].suffix.empty()) counter[i] = ++t.ncounters;
  }
  t.lastnoninit = t.ncounters;
  t.cntmap.assign(t.ncounters + 1 + initial.size(), 0);
  t.rules.assign(QVX_RR_SIZE, 0);
  t.rule_of_record.push_back(~0u);
  t.first.assign(n, 0);
  for (uint32_t s : order) {
    const auto &o = trie[s].out;
    if (o.empty()) continue;
    t.first[number[s]] = (uint32_t)t.rule_of_record.size();
    for (size_t j = 0; j < o.size(); j++) {
      uint32_t rec = (uint32_t)t.rule_of_record.size();
      put_record(&t.rules, rules[o[j]], texts[o[j]], (uint16_t)counter[o[j]], j + 1 == o.size());
      t.rule_of_record.push_back(o[j]);
      if (counter[o[j]] != 0 && t.cntmap[counter[o[j]]] == 0) t.cntmap[counter[o[j]]] = rec;
    }
  }
  t.nlistrules = (uint32_t)t.rule_of_record.size() - 1;
  for (const AcRule &r : initial) {
    uint32_t rec = (uint32_t)t.rule_of_record.size(), id = ++t.ncounters;
    put_record(&t.rules, r, fs.pool_string(r.prefix + r.lit + r.suffix), (uint16_t)id, true);
    t.rule_of_record.push_back(~0u);
    t.cntmap[id] = rec;
  }
  t.ncntrules = (uint32_t)initial.size();
  t.profile.assign(t.rule_of_record.size() * QVX_PC_SIZE, 0);
  return t;
}

}  // namespace qvxtest
