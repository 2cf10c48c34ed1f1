#include "lex_fixture.h"

#include <sstream>

namespace qvxtest {

namespace {

// What the plugs and the module above the lexer see during a run.
struct Recording {
  std::vector<std::pair<size_t, std::string>> plugs;  // {log records before, text}
  std::string up;
  std::string up_at_plug;
  bool plugged = false;
} rec;

template <int N>
int record_plug(qvx_constate *, void *, const uint8_t *tok, uint32_t len) {
  std::string t = "P" + std::to_string(N) + ":" + (tok ? std::string((const char *)tok, len) : "") + ";";
  if (!rec.plugged) rec.up_at_plug = rec.up;
  rec.plugged = true;
  rec.plugs.push_back({log_records().size(), t});
  return 0;
}

// The recording plugs are in the table only while a run lasts.
struct PlugsRecorded {
  PlugsRecorded() {
    qvx_plug_fn fns[] = {record_plug<1>, record_plug<2>, record_plug<3>, record_plug<4>,
                         record_plug<5>, record_plug<6>, record_plug<7>};
    for (uint32_t id = 1; id <= 7; id++) qvx_plug_reg(id, fns[id - 1]);
  }
  ~PlugsRecorded() {
    for (uint32_t id = 1; id <= 7; id++) qvx_plug_reg(id, nullptr);
  }
};

int record_up(qvx_bag *bag, const uint8_t *data, uint32_t len) {
  rec.up.append((const char *)data, len);
  return qvx_pushup_async(bag, data, len);
}

uint32_t lex_type_of(const std::string &m) {
#define QVX_T_LEX(id, name, num) \
  if (m == name) return num;
  QVX_LEX_TYPE_LIST(QVX_T_LEX)
#undef QVX_T_LEX
  throw std::runtime_error("unknown lexer type " + m);
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

void put_u32(std::vector<uint8_t> &v, uint32_t x) {
  for (int i = 0; i < 4; i++) v.push_back((uint8_t)(x >> (8 * i)));
}

}  // namespace

LexWorld::LexWorld() {
  uint32_t pat = pool("needle");
  qvx_hprec h{};
  std::vector<uint8_t> text(fs.pool.begin() + pat + 1, fs.pool.begin() + pat + 7);
  hp_prep(text.data(), (uint32_t)text.size(), &h, 0);
  h.hp_pos = pat;
  horsp_.assign((const uint8_t *)&h, (const uint8_t *)&h + sizeof(h));
  munch_.assign(2 * QVX_MUNCH_SIZE, 0);
  munch_[' '] = munch_['\t'] = 1;
  memset(&munch_[QVX_MUNCH_SIZE], 1, QVX_MUNCH_SIZE);
  qvx_bpreg re{};
  bpreg_compile("ab+c", 0, &re);
  bpreg_.assign((const uint8_t *)&re, (const uint8_t *)&re + sizeof(re));
  rules_["r42"] = fs.prog.add("LOADIMM r3, 42; BREAK");
  rules_["inc"] = fs.prog.add("ADD r3, 1; BREAK");
  rules_["log_if_a"] = fs.prog.add("LOG r0, $was-a; BREAK");
  rules_["count"] = fs.prog.add("LOG r0, $request; BREAK");
  rules_["remove_self"] = fs.prog.add("MODREMOVE r0, 0; BREAK");
  rules_["rterr"] = (uint32_t)fs.prog.insns().size();
  fs.prog.raw(69, 0, 0, 0);  // no operation has this number
  fs.prog.add("BREAK");
  setup_ = fs.prog.add("STRALLOC r8, 0; STRLOAD r8, $neeDLE; BREAK");
}

uint32_t LexWorld::pool(const std::string &name) {
  static const std::map<std::string, std::string> named = {
      {"sp", " "}, {"sp_cr", " \r"}, {"crlf", "\r\n"}, {"colon", ":"}, {"nul", std::string(1, '\0')},
      {"get", "get"}};
  auto it = named.find(name);
  return fs.pool_string(it != named.end() ? it->second : name);
}

void LexWorld::assemble(const std::string &text) {
  std::vector<std::vector<std::string>> stmts;
  std::map<std::string, uint32_t> labels;
  std::string flat = text;
  for (char &c : flat)
    if (c == '\n') c = ';';
  std::istringstream in(flat);
  std::string line;
  while (std::getline(in, line, ';')) {
    line = trim(line);
    size_t colon = line.find(':');
    if (colon != std::string::npos && line.find(' ') > colon) {
      labels[line.substr(0, colon)] = (uint32_t)stmts.size();
      line = trim(line.substr(colon + 1));
    }
    if (line.empty()) continue;
    std::istringstream ws(line);
    std::vector<std::string> words;
    for (std::string w; ws >> w;) words.push_back(w);
    stmts.push_back(words);
  }
  auto arg = [&](const std::string &a) -> uint32_t {
    if (a[0] == '@') {
      auto l = labels.find(a.substr(1));
      if (l != labels.end()) return l->second;
      return rules_.at(a.substr(1));
    }
    if (a[0] == '$') return pool(a.substr(1));
    return (uint32_t)std::stoll(a, nullptr, 0);
  };
  lex_.clear();
  for (auto &s : stmts) {
    bool raw = s[0] == "RAW";
    size_t k = raw ? 2 : 1;
    put_u32(lex_, raw ? arg(s.at(1)) : lex_type_of(s[0]));
    put_u32(lex_, s.size() > k ? arg(s[k]) : 0);
  }
}

// Hands `input` to the stream of `bag` in pieces of the sizes in `cuts`
// (the rest in one piece) until one fails; that status (or 0), with what
// came out on top appended to *out.
static int feed(qvx_bag *bag, const std::string &input, const std::vector<size_t> &cuts, std::string *out) {
  int rc = 0;
  size_t at = 0;
  for (size_t k = 0; rc == 0 && at < input.size(); k++) {
    size_t n = k < cuts.size() ? std::min(cuts[k], input.size() - at) : input.size() - at;
    rc = qvx_process(bag, (const uint8_t *)input.data() + at, (uint32_t)n);
    at += n;
  }
  for (qvx_outrange *o = bag->qb_outhead; o; o = o->or_next) out->append((const char *)o->or_data, o->or_len);
  return rc;
}

// Merges the plug calls with the logged records in the order they came.
static void collect(LexResult *res) {
  const auto &logs = log_records();
  size_t p = 0;
  for (size_t i = 0; i <= logs.size(); i++) {
    for (; p < rec.plugs.size() && rec.plugs[p].first <= i; p++) res->seen += rec.plugs[p].second;
    if (i == logs.size()) break;
    const LogRecord &l = logs[i];
    if (l.action == QVX_ACT_DUMP) {
      if (res->dump.empty()) res->dump = l.data;
    } else if (l.status != 0) {
      res->seen += "E" + std::to_string(l.status) + ":" + l.note + ";";
    } else {
      res->seen += "L:" + l.note + ";";
    }
  }
}

LexResult run_image_stream(const uint8_t *fs, const std::vector<uint8_t> &sets, const std::string &input,
                           const std::vector<size_t> &cuts) {
  LexResult res;
  PlugsRecorded plugs;
  qvx_conndesc d{};
  for (size_t i = 0; i < sets.size() && i < QVX_MAXSETS; i++) d.cd_sets[i] = sets[i];
  qvx_constate *cs = qvx_constate_alloc(&d);
  qvx_bag bag{};
  bag.qb_fs = fs;
  bag.qb_cs = cs;
  bag.qb_dir = &cs->cs_fwd;
  bag.qb_time = 1700000000;
  rec = Recording{};
  log_records().clear();
  res.rc = feed(&bag, input, cuts, &res.out);
  if (cs->cs_regs != nullptr) res.value = cs->cs_regs[0].rb_r[3];
  qvx_docleanup(&bag);
  qvx_constate_free(cs);
  collect(&res);
  return res;
}

LexResult LexWorld::run(const std::string &input, const std::vector<size_t> &cuts) {
  LexResult res;
  PlugsRecorded plugs;
  fs.finish();
  uint8_t *r = fs.rec();
  auto vec = [&](size_t ptr, size_t cnt, std::vector<uint8_t> &v, size_t elem) {
    qvx_put_ptr(r, ptr, v.empty() ? nullptr : v.data());
    qvx_put_u32(r, cnt, (uint32_t)(v.size() / elem));
  };
  vec(QVX_FS_LEX, QVX_FS_NLEX, lex_, QVX_LI_SIZE);
  vec(QVX_FS_MUNCH, QVX_FS_NMUNCH, munch_, QVX_MUNCH_SIZE);
  vec(QVX_FS_HORSP, QVX_FS_NHORSP, horsp_, QVX_HS_SIZE);
  vec(QVX_FS_BPREG, QVX_FS_NBPREG, bpreg_, QVX_BP_SIZE);

  qvx_conndesc d{};
  qvx_constate *cs = qvx_constate_alloc(&d);
  qvx_bag bag;
  direct_bag(&bag, fs, cs);
  execblock(&bag, setup_);
  cs->cs_regs[0].rb_r[3] = 0;
  if (dump_) cs->cs_flags |= QVX_CSF_DEBUG;
  cs->cs_capture = capture_;
  qvx_dirstate *dir = &cs->cs_fwd;
  bag.qb_cur = dir->qd_bottom;
  qvx_modinsert(&bag, QVX_MOD_SCAN, 0);
  bag.qb_cur->qm_process = record_up;
  qvx_modinsertX(&bag, QVX_MOD_LEX, 0, 0);
  const qvx_lexmod *lx = (const qvx_lexmod *)dir->qd_bottom;
  qvx_docleanup(&bag);

  rec = Recording{};
  log_records().clear();
  memset(&bag, 0, sizeof(bag));
  bag.qb_fs = fs.rec();
  bag.qb_cs = cs;
  bag.qb_dir = dir;
  bag.qb_time = 1700000000;
  res.rc = feed(&bag, input, cuts, &res.out);
  res.value = lx->lx_value;
  res.flags = lx->lx_flags;
  for (qvx_module *m = dir->qd_bottom; m; m = m->qm_next)
    res.types_after += std::string(res.types_after.empty() ? "" : ",") + qvx_mod_names[m->qm_type];
  qvx_docleanup(&bag);
  qvx_constate_free(cs);

  collect(&res);
  res.up = rec.up;
  res.up_at_plug = rec.up_at_plug;
  return res;
}

}  // namespace qvxtest
