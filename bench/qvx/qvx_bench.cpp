// Payload engine benchmarks.
//   Horspool and bit-parallel scans: bytes per second, with worst cases.
//   Block runner: instructions per second on a typical rule program.
//   qvx_process: bytes per second through a scan module.
//   Multi-literal scans: qvx_process with match processing over 1460-byte
//   blocks of a source-text corpus, for 100, 1000 and 7739 literals of the
//   shared reference set and for a set where most bytes are events (wall
//   time, one thread; with the literal filter, in the walk form without it
//   and in the image's encoding; the reference figure for 7739 literals in
//   1460-byte blocks on this machine kind is 476 MB/s; BM_Literals_hyperscan
//   of hyperscan_peer.cpp runs the timing peer on the same blocks, where
//   Debian's libhyperscan-dev is installed).  The counters give
//   the form's and the filter's memory, the filter's build time and its
//   candidates per 1000 bytes; two more cases time its stages apart.  The
//   automaton is the rule compiler's (qvc_aho.c), as an image holds it;
//   QVX_BENCH_FULLDEPTH=n takes the reference builder of the engine tests
//   instead, full rows to depth n.
//   Memory per inspected connection for sets of 1, 100 and 1000 filters.
// Every case runs on one thread in memory; inputs are read before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sys/stat.h>

#include "bench_engine.h"
#include "engine_fixture.h"

#include "qvx_litfilter.h"
#include "qvx_match_str.h"

using namespace qvxtest;

namespace {

void hp_run(benchmark::State &st, std::string pat, const std::string &text, int nocase) {
  qvx_hprec rec;
  hp_prep((uint8_t *)&pat[0], (uint32_t)pat.size(), &rec, nocase);
  for (auto _ : st) {
    long at = 0, hits = 0;
    while ((at = hp_scan(&rec, (const uint8_t *)pat.data(), (const uint8_t *)text.data(),
                         (long)text.size(), at)) >= 0)
      hits++;
    benchmark::DoNotOptimize(hits);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)text.size());
}

void BM_Horspool_text(benchmark::State &st) {
  hp_run(st, "Content-Length:", random_text(1 << 16, "abcdefghijklmnopqrstuvwxyz :-"), 0);
}
void BM_Horspool_nocase(benchmark::State &st) {
  hp_run(st, "content-length:", random_text(1 << 16, "abcdefghijklmnopqrstuvwxyzABCDEF :-"), 1);
}
// Worst case: every window matches up to its first byte.
void BM_Horspool_worst(benchmark::State &st) {
  hp_run(st, "b" + std::string(15, 'a'), std::string(1 << 16, 'a'), 0);
}
BENCHMARK(BM_Horspool_text);
BENCHMARK(BM_Horspool_nocase);
BENCHMARK(BM_Horspool_worst);

void bp_run(benchmark::State &st, const char *pat, const std::string &text) {
  qvx_bpreg rec;
  if (bpreg_compile(pat, 0, &rec) != 0) {
    st.SkipWithError("compile");
    return;
  }
  for (auto _ : st) {
    uint32_t state = 0;
    int at = 0, r, hits = 0;
    while (at < (int)text.size() &&
           (r = bpreg_scan(&rec, &state, (const uint8_t *)text.data() + at, (int)text.size() - at)) >= 0) {
      at += r + 1;
      state = 0;
      hits++;
    }
    benchmark::DoNotOptimize(hits);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)text.size());
}

void BM_Bpreg_text(benchmark::State &st) {
  bp_run(st, "ab+c|x\\d*y|[q-t]\\s", random_text(1 << 16, "abcxyz0123 "));
}
// Many optional positions: the closure runs on every byte.
void BM_Bpreg_optional(benchmark::State &st) {
  bp_run(st, "a?a?a?a?a?a?a?a?a?a?a?a?a?a?a?b", std::string(1 << 16, 'a'));
}
BENCHMARK(BM_Bpreg_text);
BENCHMARK(BM_Bpreg_optional);

// A typical rule program: tests, arithmetic, group bits, variables.
void BM_Execblock(benchmark::State &st) {
  engine();
  FilterSet fs;
  fs.add_set(1, 1, 4);
  uint32_t at = fs.prog.add(
      "LOADIMM r1, 5; EQ r1, 5; ADD r2, 1; PGSET r0, 1; PGSET r0, 2; PGCMPEQ r0, 2;"
      "LOADIMM r3, 1; LOADVAR r4, 0x10001; ADD r4, r3; STOREVAR r4, 0x10001;"
      "MASK r4, 1; SHIFTL r4, 1; UGT r4, 100; LOADIMM r4, 0; BREAK");
  qvx_conndesc d{};
  d.cd_sets[0] = 1;
  qvx_constate *cs = qvx_constate_alloc(&d);
  qvx_bag bag;
  direct_bag(&bag, fs, cs);
  for (auto _ : st) benchmark::DoNotOptimize(execblock(&bag, at));
  st.SetItemsProcessed((int64_t)st.iterations() * 15);
  qvx_docleanup(&bag);
  qvx_constate_free(cs);
}
BENCHMARK(BM_Execblock);

// 1460-byte packets through the default scan module.
void BM_Process(benchmark::State &st) {
  engine();
  FilterSet fs;
  fs.set_generation(1);
  fs.add_set(1, 1, 0);
  fs.add_automaton(0, "needle");
  Conn c(fs, {1});
  std::string pkt = random_text(1460, "abcdefghijklmnopqrstuvwxyz");
  fs.finish();
  for (auto _ : st) {
    c.bag.qb_fs = fs.rec();
    memset(&c.bag, 0, sizeof(c.bag));
    c.bag.qb_fs = fs.rec();
    c.bag.qb_cs = c.cs;
    c.bag.qb_dir = &c.cs->cs_fwd;
    benchmark::DoNotOptimize(qvx_process(&c.bag, (const uint8_t *)pkt.data(), (uint32_t)pkt.size()));
    qvx_docleanup(&c.bag);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)pkt.size());
}
BENCHMARK(BM_Process);

// Memory of one inspected connection whose set has N payload filters
// (and 2 variable words per filter), after its first chunk.
void BM_MemoryPerConnection(benchmark::State &st) {
  engine();
  FilterSet fs;
  fs.set_generation(1);
  uint32_t n = (uint32_t)st.range(0);
  fs.add_set(1, n, 2 * n);
  fs.add_automaton(0, "needle");
  uint64_t per = 0;
  for (auto _ : st) {
    uint64_t before = bytes_in_use();
    Conn c(fs, {1});
    c.packet("GET / HTTP/1.0\r\n\r\n");
    per = bytes_in_use() - before;
  }
  st.counters["bytes_per_conn"] = (double)per;
}
BENCHMARK(BM_MemoryPerConnection)->Arg(1)->Arg(100)->Arg(1000)->Iterations(50);

// qvx_process over the corpus in 1460-byte packets of one connection,
// with one rule (an empty program) per literal.
enum class Walk { filtered, form, image };

// One set with one rule (an empty program) per literal.
void literal_set(FilterSet &fs, const std::vector<std::string> &lits, bool form) {
  fs.set_generation(1);
  fs.add_set(1, 1, 0);
  uint32_t prog = fs.prog.add("BREAK");
  std::vector<AcRule> rules;
  for (auto &l : lits) {
    AcRule r;
    r.lit = l;
    r.insn = prog;
    rules.push_back(r);
  }
  const char *depth = getenv("QVX_BENCH_FULLDEPTH");
  fs.use_walk_form(form);
  fs.set_tables(0, depth ? build_ac(fs, rules, (uint32_t)atoi(depth), true) : build_qvc(fs, rules));
}

const size_t literal_block = 1460;

void scan_literals(benchmark::State &st, const std::vector<std::string> &lits, Walk how = Walk::filtered) {
  engine();
  if (lits.empty()) {
    st.SkipWithError("literal set not found");
    return;
  }
  FilterSet fs;
  literal_set(fs, lits, how != Walk::image);
  qvx_wform *wform = const_cast<qvx_wform *>(qvx_wform_find(fs.rec() + QVX_FS_TAG(0)));
  qvx_litfilter *kept = wform ? wform->wf_filter : nullptr;
  if (how == Walk::form && wform) wform->wf_filter = nullptr;
  const std::string &text = corpus();
  Conn c(fs, {1});
  const size_t block = literal_block;
  uint64_t hits0 = stat(QVA_STAT_PAYLOAD_FILTER_HITS);
  for (auto _ : st) {
    for (size_t at = 0; at + block <= text.size(); at += block) {
      memset(&c.bag, 0, sizeof(c.bag));
      c.bag.qb_fs = fs.rec();
      c.bag.qb_cs = c.cs;
      c.bag.qb_dir = &c.cs->cs_fwd;
      c.bag.qb_ifindex = 0xFFFFFFFFu;
      qvx_process(&c.bag, (const uint8_t *)text.data() + at, (uint32_t)block);
      qvx_docleanup(&c.bag);
    }
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)(text.size() / block * block));
  if (wform) wform->wf_filter = kept;
  st.counters["states"] = fs.tables(0).nstates;
  st.counters["full_states"] = fs.tables(0).nfull;
  const qvx_wform *wf = qvx_wform_find(fs.rec() + QVX_FS_TAG(0));
  st.counters["form_bytes"] = wf ? (double)wf->wf_bytes : 0;
  st.counters["classes"] = wf ? wf->wf_ncls : 0;
  const qvx_litfilter *lf = wf ? wf->wf_filter : nullptr;
  st.counters["filter_bytes"] = lf ? (double)lf->lf_bytes : 0;
  if (lf) {
    // the filter's build, as a load does it after the form's
    auto t0 = std::chrono::steady_clock::now();
    qvx_lf_free(qvx_lf_build(wform));
    st.counters["filter_build_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // the filter's candidates per 1000 bytes of the corpus
    // and the share of its blocks with too many for the filtered walk
    uint64_t cand[QVX_MBOX_EVENTS / 64], n = 0, blocks = 0, over = 0;
    for (size_t at = 0; at + block <= text.size(); at += block, blocks++) {
      uint32_t m = qvx_lf_scan(lf, (const uint8_t *)text.data() + at, (uint32_t)block, cand);
      n += m;
      over += (uint64_t)m * 64 > (uint64_t)block * lf->lf_maxcand;
    }
    st.counters["candidates_per_KB"] = (double)n * 1000 / (double)(text.size() / block * block);
    st.counters["unfiltered_blocks"] = blocks ? (double)over / (double)blocks : 0;
  }
  st.counters["fired_per_MB"] = benchmark::Counter(
      (double)(stat(QVA_STAT_PAYLOAD_FILTER_HITS) - hits0) / ((double)st.iterations() * text.size() / 1e6));
}

void BM_Literals(benchmark::State &st) {
  static const std::vector<std::string> all = reference_literals();
  scan_literals(st, spread(all, (size_t)st.range(0)));
}
BENCHMARK(BM_Literals)->Arg(100)->Arg(1000)->Arg(7739)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same walked in the engine's form without the literal filter.
void BM_Literals_form(benchmark::State &st) {
  static const std::vector<std::string> all = reference_literals();
  scan_literals(st, spread(all, (size_t)st.range(0)), Walk::form);
}
BENCHMARK(BM_Literals_form)->Arg(100)->Arg(1000)->Arg(7739)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same walked in the image's encoding (no engine form): the walk an
// image has when its form could not be allocated.
void BM_Literals_image(benchmark::State &st) {
  static const std::vector<std::string> all = reference_literals();
  scan_literals(st, spread(all, (size_t)st.range(0)), Walk::image);
}
BENCHMARK(BM_Literals_image)->Arg(100)->Arg(1000)->Arg(7739)->UseRealTime()->Unit(benchmark::kMillisecond);

// The stages of BM_Literals on their own, over the same blocks of one
// stream: the search calls (the filter's pass and the walk, without match
// processing), and the filter's pass alone.  BM_Literals less the first
// is the match processing and the rest of qvx_process; the first less the
// second is the walk.
enum class Stage { search, filter };

void literal_stage(benchmark::State &st, Stage stage) {
  engine();
  static const std::vector<std::string> all = reference_literals();
  if (all.empty()) {
    st.SkipWithError("literal set not found");
    return;
  }
  FilterSet fs;
  literal_set(fs, spread(all, (size_t)st.range(0)), true);
  const uint8_t *ta = fs.rec() + QVX_FS_TAG(0);
  const qvx_wform *wf = qvx_wform_find(ta);
  const qvx_litfilter *lf = wf ? wf->wf_filter : nullptr;
  if (stage == Stage::filter && !lf) {
    st.SkipWithError("no literal filter");
    return;
  }
  const std::string &text = corpus();
  std::vector<uint32_t> box(QVX_MBOX_EVENTS + 1);
  uint64_t cand[QVX_MBOX_EVENTS / 64], found = 0;
  qvx_scanmod m{};
  for (auto _ : st)
    for (size_t at = 0; at + literal_block <= text.size(); at += literal_block) {
      const uint8_t *p = (const uint8_t *)text.data() + at;
      if (stage == Stage::search)
        found += (uint64_t)qvx_match((uint32_t)literal_block, p, ta, &m, box.data());
      else
        found += qvx_lf_scan(lf, p, (uint32_t)literal_block, cand);
    }
  size_t bytes = text.size() / literal_block * literal_block;
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)bytes);
  st.counters[stage == Stage::search ? "events_per_KB" : "candidates_per_KB"] =
      (double)found * 1000 / ((double)st.iterations() * (double)bytes);
}

void BM_Literals_search(benchmark::State &st) { literal_stage(st, Stage::search); }
BENCHMARK(BM_Literals_search)->Arg(7739)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_Literals_filter(benchmark::State &st) { literal_stage(st, Stage::filter); }
BENCHMARK(BM_Literals_filter)->Arg(7739)->UseRealTime()->Unit(benchmark::kMillisecond);

// Most bytes end a literal: the cost of the rule checks.
void BM_Literals_event_heavy(benchmark::State &st) {
  scan_literals(st, {"e", "t", "a", "o", "i", "n", "s", "r", " ", "_", "\n"});
}
BENCHMARK(BM_Literals_event_heavy)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
