// The literal-set cases of qvx_bench run by Hyperscan, the timing peer:
// the same literals over the same 1460-byte blocks of the same corpus, in
// block mode on one thread.  The engine's automaton matches without regard
// to case (its rules here ask for no exact text): with caseless:1 Hyperscan
// does the same work, and its matches per MB equal the rules fired per MB
// of BM_Literals (less the few literals that span two blocks, which the
// engine finds in its stream and block mode cannot).  caseless:0 is the
// case-sensitive search, less work for Hyperscan, the stricter peer.
// Built only where Debian's libhyperscan-dev is installed.  Run it in the
// same process as BM_Literals, with random interleaving to even out a
// noisy machine, and compare the two figures as a ratio.
#include <benchmark/benchmark.h>
#include <hs/hs.h>

#include "bench_engine.h"

using namespace qvxtest;

namespace {

int count_match(unsigned int, unsigned long long, unsigned long long, unsigned int, void *ctx) {
  ++*static_cast<uint64_t *>(ctx);
  return 0;
}

void BM_Literals_hyperscan(benchmark::State &st) {
  static const std::vector<std::string> all = reference_literals();
  if (all.empty()) {
    st.SkipWithError("literal set not found");
    return;
  }
  // the same literals as BM_Literals for the same count
  const std::vector<std::string> lits = spread(all, (size_t)st.range(0));
  const size_t n = lits.size();
  std::vector<const char *> exprs;
  std::vector<size_t> lens;
  std::vector<unsigned> flags, ids;
  for (size_t i = 0; i < n; i++) {
    const std::string &l = lits[i];
    exprs.push_back(l.data());
    lens.push_back(l.size());
    flags.push_back(st.range(1) ? HS_FLAG_CASELESS : 0);
    ids.push_back((unsigned)i);
  }
  hs_database_t *db = nullptr;
  hs_compile_error_t *err = nullptr;
  if (hs_compile_lit_multi(exprs.data(), flags.data(), ids.data(), lens.data(), (unsigned)n, HS_MODE_BLOCK,
                           nullptr, &db, &err) != HS_SUCCESS) {
    st.SkipWithError(err ? err->message : "hs_compile_lit_multi");
    hs_free_compile_error(err);
    return;
  }
  hs_scratch_t *scratch = nullptr;
  if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS) {
    hs_free_database(db);
    st.SkipWithError("hs_alloc_scratch");
    return;
  }
  const std::string &text = corpus();
  const size_t block = 1460;
  uint64_t matches = 0;
  for (auto _ : st)
    for (size_t at = 0; at + block <= text.size(); at += block)
      hs_scan(db, text.data() + at, (unsigned)block, 0, scratch, count_match, &matches);
  size_t bytes = text.size() / block * block;
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)bytes);
  st.counters["matches_per_MB"] = (double)matches / ((double)st.iterations() * (double)bytes / 1e6);
  hs_free_scratch(scratch);
  hs_free_database(db);
}
BENCHMARK(BM_Literals_hyperscan)
    ->ArgsProduct({{100, 1000, 7739}, {0, 1}})
    ->ArgNames({"", "caseless"})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
