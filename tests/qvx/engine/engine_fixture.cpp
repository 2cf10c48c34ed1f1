#include "engine_fixture.h"

#include <cassert>
#include <cctype>

namespace qvxtest {

std::vector<LogRecord> &log_records() {
  static std::vector<LogRecord> v;
  return v;
}

std::vector<void *> &zrg_flushes() {
  static std::vector<void *> v;
  return v;
}

std::vector<qvx_drule> &drules() {
  static std::vector<qvx_drule> v;
  return v;
}

uint64_t stat(unsigned index) {
  const qva_stats_cpu *b = (const qva_stats_cpu *)(uintptr_t)qva_stats.blocks;
  uint64_t sum = 0;
  if (b == nullptr) return 0;
  for (unsigned i = 0; i < qva_stats.nblocks; i++) sum += b[i].b.counters[index];
  return sum;
}

// ---- assembler ----

static std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

static int opcode_of(const std::string &m) {
#define QVX_T_OP(id, mnem, num) if (m == mnem) return num;
  QVX_OPCODE_LIST(QVX_T_OP)
#undef QVX_T_OP
  throw std::runtime_error("unknown mnemonic " + m);
}

int32_t Program::operand(const std::string &tok, uint8_t *flags, uint8_t regflag,
                         std::vector<std::pair<size_t, std::string>> *fix, size_t at, int which) {
  if (tok.size() >= 2 && tok[0] == 'r' && isdigit((unsigned char)tok[1])) {
    *flags |= regflag;
    return std::stoi(tok.substr(1));
  }
  if (tok[0] == '@') {
    fix->push_back({at * 2 + (size_t)which, tok.substr(1)});
    return 0;
  }
  if (tok[0] == '$') {
    uint32_t off = (uint32_t)pool_->size();
    std::string s = tok.substr(1);
    pool_->push_back((uint8_t)s.size());
    pool_->insert(pool_->end(), s.begin(), s.end());
    pool_->push_back(0);
    return (int32_t)off;
  }
  return (int32_t)std::stoll(tok, nullptr, 0);
}

uint32_t Program::add(const std::string &text) {
  uint32_t first = (uint32_t)insns_.size();
  std::vector<std::pair<size_t, std::string>> fix;
  std::string flat = text;
  for (char &ch : flat)
    if (ch == '\n') ch = ';';
  std::istringstream in(flat);
  std::string line;
  while (std::getline(in, line, ';')) {
    line = trim(line.substr(0, line.find('#')));
    size_t colon = line.find(':');
    if (colon != std::string::npos && line.find(' ') > colon) {
      labels_[line.substr(0, colon)] = (uint32_t)insns_.size();
      line = trim(line.substr(colon + 1));
    }
    if (line.empty()) continue;
    std::string mnem = line.substr(0, line.find(' '));
    std::string rest = line.size() > mnem.size() ? trim(line.substr(mnem.size())) : "";
    std::vector<std::string> ops;
    std::stringstream rs(rest);
    std::string t;
    while (std::getline(rs, t, ',')) ops.push_back(trim(t));
    qvx_insn ins{};
    ins.qi_op = (uint16_t)opcode_of(mnem);
    size_t at = insns_.size();
    // With one operand the register field stays 0: "JUMP @x", "BREAK".
    size_t k = 0;
    if (ops.size() >= 2) {
      ins.qi_flags = (uint8_t)(std::stoi(ops[0].substr(1)) & 15);
      k = 1;
    }
    if (ops.size() > k) ins.qi_op1 = operand(ops[k], &ins.qi_flags, QVX_INSN_OP1_REG, &fix, at, 0);
    if (ops.size() > k + 1)
      ins.qi_op2 = operand(ops[k + 1], &ins.qi_flags, QVX_INSN_OP2_REG, &fix, at, 1);
    insns_.push_back(ins);
  }
  for (auto &f : fix) {
    auto it = labels_.find(f.second);
    if (it == labels_.end()) throw std::runtime_error("unknown label " + f.second);
    qvx_insn &ins = insns_[f.first / 2];
    (f.first % 2 ? ins.qi_op2 : ins.qi_op1) = (int32_t)it->second;
  }
  return first;
}

// ---- filter set ----

// What the compiler writes into a payload filter without options: every
// interface, no schedule, initial state 1.
static void default_pfilter(uint8_t *pf) {
  qvx_put_u16(pf, QVX_PF_INIT, 1);
  qvx_put_u32(pf, QVX_PF_IFMASK, 0xFFFFFFFFu);
  for (size_t off = QVX_PF_START_HOUR; off <= QVX_PF_END_WDAY; off += 2)
    if (off != QVX_PF_NEG) qvx_put_u16(pf, off, QVX_SCHED_UNSET);
}

FilterSet::FilterSet() : prog(&pool), rec_(QVX_FS_SIZE + 8, 0) {
  pool.push_back(QVX_POOL_FIRST_BYTE);
  firstpf_.assign(1, 0);
  npf_.assign(1, 0);
  nwords_.assign(1, 0);
  gvars_.assign(4, 0);
  pfilters_.assign(QVX_PF_SIZE, 0);  // filter 0: the default filter
  default_pfilter(pfilters_.data());
  prog.add("BREAK");                  // instruction 0: "no program"
  finish();
}

void FilterSet::add_set(uint8_t id, uint32_t nfilters, uint32_t nwords, uint32_t fwd, uint32_t bwd) {
  if (firstpf_.size() <= id) {
    firstpf_.resize(id + 1, 0);
    npf_.resize(id + 1, 0);
    nwords_.resize(id + 1, 0);
  }
  firstpf_[id] = (uint32_t)(pfilters_.size() / QVX_PF_SIZE);
  npf_[id] = nfilters;
  nwords_[id] = nwords;
  for (uint32_t i = 0; i < nfilters; i++) {
    size_t at = pfilters_.size();
    pfilters_.resize(at + QVX_PF_SIZE, 0);
    qvx_put_u32(&pfilters_[at], QVX_PF_ID, 1000u * id + i);
    default_pfilter(&pfilters_[at]);
  }
  size_t ct = ctypes_.size();
  ctypes_.resize(ct + QVX_CT_SIZE, 0);
  qvx_put_u16(&ctypes_[ct], QVX_CT_SETID, id);
  qvx_put_u32(&ctypes_[ct], QVX_CT_FWD, fwd);
  qvx_put_u32(&ctypes_[ct], QVX_CT_BWD, bwd);
  qvx_put_u32(rec_.data(), QVX_FS_SET_CTYPE_AT(id), (uint32_t)(ct / QVX_CT_SIZE));
  finish();
}

uint32_t FilterSet::pool_string(const std::string &s) {
  uint32_t off = (uint32_t)pool.size();
  pool.push_back((uint8_t)s.size());
  pool.insert(pool.end(), s.begin(), s.end());
  pool.push_back(0);
  finish();
  return off;
}

void FilterSet::add_automaton(uint32_t tag, const std::string &w) {
  AcTables a;
  uint32_t m = (uint32_t)w.size(), n = m + 1;
  a.full.assign((size_t)n * 256, 0);
  // The single-word automaton: from state s on byte c, the longest prefix
  // of w that is a suffix of w[0..s) + c.
  for (uint32_t s = 0; s < n; s++)
    for (int c = 0; c < 256; c++) {
      std::string t = w.substr(0, s < m ? s : m) + (char)c;
      uint32_t k = std::min<uint32_t>(m, (uint32_t)t.size());
      while (k > 0 && t.compare(t.size() - k, k, w, 0, k) != 0) k--;
      a.full[(size_t)s * 256 + c] = (k << 2) | (k == m ? QVX_TW_ACCEPT : 0);
    }
  a.fail.assign(n, 0);
  a.cidx.assign(n, 0);
  a.first.assign(n, 0);
  a.first[m] = 1;
  a.rules.assign(2 * QVX_RR_SIZE, 0);
  a.rules[QVX_RR_SIZE + QVX_RR_FLAGS] = QVX_RRF_LAST;
  a.rules[QVX_RR_SIZE + QVX_RR_SETID] = 1;
  a.rules[QVX_RR_SIZE + QVX_RR_R0REQ] = QVX_R0_ANY;
  a.nstates = a.nfull = n;
  a.nlistrules = 1;
  set_tables(tag, std::move(a));
}

void FilterSet::set_tables(uint32_t tag, AcTables t) {
  if (autom_.size() <= tag) autom_.resize(tag + 1);
  autom_[tag] = std::move(t);
  AcTables &a = autom_[tag];
  uint8_t *ta = rec_.data() + QVX_FS_TAG(tag);
  qvx_put_u32(ta, QVX_TA_NSTATES, a.nstates);
  qvx_put_u32(ta, QVX_TA_NFULL, a.nfull);
  qvx_put_u32(ta, QVX_TA_NCIDX, a.nstates);
  qvx_put_u32(ta, QVX_TA_NCTRANS, (uint32_t)a.ctrans.size());
  qvx_put_u32(ta, QVX_TA_NLISTRULES, a.nlistrules);
  qvx_put_u32(ta, QVX_TA_NCNTRULES, a.ncntrules);
  qvx_put_u32(ta, QVX_TA_NCOUNTERS, a.ncounters);
  qvx_put_u32(ta, QVX_TA_LASTNONINIT, a.lastnoninit);
  if (qvx_get_u32(rec_.data(), QVX_FS_NTAGS) <= tag) qvx_put_u32(rec_.data(), QVX_FS_NTAGS, tag + 1);
  finish();
  load_walk_form();
}

FilterSet::~FilterSet() { qvx_release_options(rec_.data()); }

void FilterSet::use_walk_form(bool on) {
  walk_form_ = on;
  load_walk_form();
}

void FilterSet::load_walk_form() {
  if (walk_form_)
    qvx_wform_load(rec_.data());
  else
    qvx_release_options(rec_.data());
}

uint8_t *FilterSet::add_context(uint32_t *number) {
  if (contexts_.empty()) contexts_.assign(QVX_CX_SIZE, 0);
  *number = (uint32_t)(contexts_.size() / QVX_CX_SIZE);
  contexts_.resize(contexts_.size() + QVX_CX_SIZE, 0);
  finish();
  return &contexts_[*number * QVX_CX_SIZE];
}

void FilterSet::finish() {
  uint8_t *r = rec_.data();
  qvx_put_u32(r, QVX_FS_NSETS, (uint32_t)firstpf_.size());
  qvx_put_ptr(r, QVX_FS_SET_FIRSTPF, firstpf_.data());
  qvx_put_ptr(r, QVX_FS_SET_NPF, npf_.data());
  qvx_put_ptr(r, QVX_FS_SET_NWORDS, nwords_.data());
  qvx_put_u32(r, QVX_FS_NGVARS, (uint32_t)gvars_.size());
  qvx_put_ptr(r, QVX_FS_GVARS, gvars_.data());
  qvx_put_u32(r, QVX_FS_NCTYPES, (uint32_t)(ctypes_.size() / QVX_CT_SIZE));
  qvx_put_ptr(r, QVX_FS_CTYPES, ctypes_.empty() ? nullptr : ctypes_.data());
  qvx_put_u32(r, QVX_FS_NPF, (uint32_t)(pfilters_.size() / QVX_PF_SIZE));
  qvx_put_ptr(r, QVX_FS_PF, pfilters_.data());
  qvx_put_ptr(r, QVX_FS_POOL, pool.data());
  qvx_put_u32(r, QVX_FS_POOLLEN, (uint32_t)pool.size());
  qvx_put_u32(r, QVX_FS_NINSN, (uint32_t)prog.insns().size());
  qvx_put_ptr(r, QVX_FS_INSN, prog.insns().data());
  qvx_put_u32(r, QVX_FS_NCTX, (uint32_t)(contexts_.size() / QVX_CX_SIZE));
  qvx_put_ptr(r, QVX_FS_CTX, contexts_.empty() ? nullptr : contexts_.data());
  for (size_t t = 0; t < autom_.size(); t++) {
    AcTables &a = autom_[t];
    if (a.full.empty()) continue;
    uint8_t *ta = r + QVX_FS_TAG(t);
    auto ptr = [](auto &v) { return v.empty() ? nullptr : (void *)v.data(); };
    qvx_put_ptr(ta, QVX_TA_FULL, ptr(a.full));
    qvx_put_ptr(ta, QVX_TA_CIDX, ptr(a.cidx));
    qvx_put_ptr(ta, QVX_TA_CTRANS, ptr(a.ctrans));
    qvx_put_ptr(ta, QVX_TA_FAIL, ptr(a.fail));
    qvx_put_ptr(ta, QVX_TA_FIRSTRULE, ptr(a.first));
    qvx_put_ptr(ta, QVX_TA_RULES, ptr(a.rules));
    qvx_put_ptr(ta, QVX_TA_PROFILE, ptr(a.profile));
    qvx_put_ptr(ta, QVX_TA_CNTMAP, ptr(a.cntmap));
  }
}

// ---- connections ----

Conn::Conn(FilterSet &f, std::vector<uint8_t> sets) : fs(f) {
  qvx_conndesc d{};
  for (size_t i = 0; i < sets.size() && i < 8; i++) d.cd_sets[i] = sets[i];
  d.cd_saddr = 0x0a000001;
  d.cd_daddr = 0x0a000002;
  d.cd_sport = 40000;
  d.cd_dport = 80;
  d.cd_proto = 6;
  cs = qvx_constate_alloc(&d);
  memset(&bag, 0, sizeof(bag));
}

Conn::~Conn() { qvx_constate_free(cs); }

int Conn::packet(const std::string &data, std::vector<size_t> cuts, bool fwd) {
  fs.finish();
  memset(&bag, 0, sizeof(bag));
  bag.qb_time = 1700000000;
  bag.qb_fs = fs.rec();
  bag.qb_cs = cs;
  bag.qb_dir = fwd ? &cs->cs_fwd : &cs->cs_bwd;
  bag.qb_dirflag = fwd ? 1 : 0;
  bag.qb_ifindex = 0xFFFFFFFFu;
  std::vector<std::string> chunks;
  size_t at = 0;
  for (size_t c : cuts) {
    if (at >= data.size()) break;
    chunks.push_back(data.substr(at, c));
    at += c;
  }
  if (at < data.size() || chunks.empty()) chunks.push_back(data.substr(at));
  int rc = 0;
  for (auto &c : chunks) {
    rc = qvx_process(&bag, (const uint8_t *)c.data(), (uint32_t)c.size());
    if (rc != 0) break;
  }
  out.clear();
  for (qvx_outrange *r = bag.qb_outhead; r != nullptr; r = r->or_next)
    out.append((const char *)r->or_data, r->or_len);
  changed = bag.qb_changed != 0;
  outbytes = bag.qb_outbytes;
  qvx_docleanup(&bag);
  return rc;
}

int forward_packet(FilterSet &fs, qvx_constate *cs, const std::string &s, const std::vector<size_t> &cuts,
                   std::string *out) {
  qvx_bag b;
  memset(&b, 0, sizeof(b));
  b.qb_fs = fs.rec();
  b.qb_cs = cs;
  b.qb_dir = &cs->cs_fwd;
  int rc = 0;
  size_t at = 0;
  for (size_t k = 0; rc == 0 && at < s.size(); k++) {
    size_t n = k < cuts.size() ? std::min(cuts[k], s.size() - at) : s.size() - at;
    rc = qvx_process(&b, (const uint8_t *)s.data() + at, (uint32_t)n);
    at += n;
  }
  if (out != nullptr) {
    out->clear();
    for (qvx_outrange *r = b.qb_outhead; r; r = r->or_next) out->append((const char *)r->or_data, r->or_len);
  }
  qvx_docleanup(&b);
  return rc;
}

void DirectConn::open(const std::vector<uint8_t> &sets) {
  assert(cs == nullptr);
  qvx_conndesc d{};
  const size_t max = sizeof(d.cd_sets) / sizeof(d.cd_sets[0]);
  for (size_t i = 0; i < sets.size() && i < max; i++) d.cd_sets[i] = sets[i];
  cs = qvx_constate_alloc(&d);
  direct_bag(&bag, fs, cs);
}

void DirectConn::close() {
  if (cs == nullptr) return;
  qvx_docleanup(&bag);
  qvx_constate_free(cs);
  cs = nullptr;
}

void direct_bag(qvx_bag *bag, FilterSet &fs, qvx_constate *cs) {
  fs.finish();
  memset(bag, 0, sizeof(*bag));
  bag->qb_fs = fs.rec();
  bag->qb_cs = cs;
  bag->qb_dir = &cs->cs_fwd;
  bag->qb_time = 1700000000;
  if (!cs->cs_built) qvx_process(bag, nullptr, 0);  // builds the filter arrays
  bag->qb_filter = qvx_pfilter(fs.rec(), 0);
  bag->qb_regs = &cs->cs_regs[0];
}

}  // namespace qvxtest

// ---- the engine's host services, recorded ----

namespace {

int record_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id,
                      uint64_t pos, int withdata, const char *note, int notelen) {
  qvxtest::LogRecord r{status, action, filter_id, pos, withdata, "", ""};
  if (note) r.note = notelen ? std::string(note, (size_t)notelen) : std::string(note);
  if (withdata && bag->qb_logdata) r.data.assign((const char *)bag->qb_logdata, bag->qb_loglen);
  qvxtest::log_records().push_back(r);
  if (status != 0) bag->qb_cs->cs_flags |= QVX_CSF_LOGGED;
  return 0;
}

void record_drule(const void *rec, void *) {
  qvx_drule r;
  memcpy(&r, rec, sizeof(r));
  qvxtest::drules().push_back(r);
}

void record_zrg_flush(void *, void *group) { qvxtest::zrg_flushes().push_back(group); }

const qvx_host_ops kRecordingHost = {record_log_action, record_drule, record_zrg_flush};

// Every case of this program runs with the recording host.
const bool kHostSet = (qvx_set_host(&kRecordingHost), true);

}  // namespace
