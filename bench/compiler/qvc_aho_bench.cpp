// Pattern automata of qvc: the build of every tag's automaton and the
// image write, in process, from rule entries as the payload filter reader
// leaves them (the document read before them is not timed), for
//   - 1k and 10k synthetic payload filters, 3 patterns each, over 16 tags,
//     and about 50k patterns (16,667 filters);
//   - one filter set with the 7,739 literals of the shared reference set
//     (QVX_BENCH_LITERALS, or shared/bench beside the checkout), tag 0.
// Goal: within 1 s on one core. Counters: states, full states, the image
// size, and the peak memory one build adds (in a child process).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reference_literals.h"

extern "C" {
#include "qvc.h"
}

namespace {

struct Entry {
	unsigned tag;
	std::string text;
};

std::vector<Entry> Filters(int n)
{
	std::mt19937 rng(42);
	const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGH0123/.-_ ";
	std::vector<Entry> v;
	for (int f = 0; f < n; f++)
		for (int r = 0; r < 3; r++) {
			std::string s(6 + rng() % 15, ' ');
			for (auto &c : s)
				c = alphabet[rng() % alphabet.size()];
			v.push_back({(unsigned)(f + r) % 16, s});
		}
	return v;
}

std::vector<Entry> Literals()
{
	std::vector<Entry> v;
	for (const std::string &text : ReferenceLiterals(QVC_SOURCE_DIR, 255))
		v.push_back({0, text});
	return v;
}

// One compilation's automata and image; the image size.
size_t Build(const std::vector<Entry> &entries, uint32_t *states, uint32_t *full)
{
	struct qvc_config cfg = {};
	auto *st = new qvc_parse;
	qvc_parse_setup(st, &cfg);
	(void)qvc_vec_push(&st->pfilters);
	qvc_sort_pfilters(st);
	for (const Entry &e : entries) {
		uint8_t *rr = static_cast<uint8_t *>(qvc_vec_push(&st->tags[e.tag]));
		rr[QVX_RR_PATLEN] = (uint8_t)e.text.size();
		qvx_put_u32(rr, QVX_RR_PATTERN, addstrn(st, e.text.data(), e.text.size()));
		rr[QVX_RR_R0REQ] = QVX_R0_ANY;
	}
	qvc_build_automata(st);
	*states = *full = 0;
	for (unsigned t = 0; t < QVX_IMG_MAX_TAGS; t++) {
		*states += qvx_get_u32(st->automata[t].rec, QVX_TA_NSTATES);
		*full += qvx_get_u32(st->automata[t].rec, QVX_TA_NFULL);
	}
	char *buf = nullptr;
	size_t len = 0;
	FILE *fp = open_memstream(&buf, &len);
	if (fp == nullptr || qvx_write_filters(st, fp) != 0)
		abort();
	fclose(fp);
	free(buf);
	qvc_parse_release(st);
	delete st;
	return len;
}

// A line "<key> <n> kB" of /proc/self/status, in kB; -1 when absent.
long StatusKB(const char *key)
{
	FILE *f = fopen("/proc/self/status", "r");
	char line[256];
	long kb = -1;
	while (f != nullptr && fgets(line, sizeof(line), f) != nullptr)
		if (strncmp(line, key, strlen(key)) == 0)
			kb = atol(line + strlen(key));
	if (f != nullptr)
		fclose(f);
	return kb;
}

// Peak memory (MB) a build adds: measured in a child that builds once, as
// its resident high-water mark (reset at its start) less the resident size
// it started with.
double PeakMB(const std::vector<Entry> &entries)
{
	int fd[2];
	if (pipe(fd) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		malloc_trim(0);   // what earlier cases freed is not counted
		FILE *c = fopen("/proc/self/clear_refs", "w");
		if (c == nullptr || fputs("5", c) < 0 || fclose(c) != 0)
			_exit(1);
		long start = StatusKB("VmRSS:");
		uint32_t s, fu;
		(void)Build(entries, &s, &fu);
		double mb = (double)(StatusKB("VmHWM:") - start) / 1024.0;
		if (write(fd[1], &mb, sizeof(mb)) != (ssize_t)sizeof(mb))
			_exit(1);
		_exit(0);
	}
	close(fd[1]);
	double mb = -1;
	if (pid < 0 || read(fd[0], &mb, sizeof(mb)) != (ssize_t)sizeof(mb))
		mb = -1;
	close(fd[0]);
	if (pid > 0)
		waitpid(pid, nullptr, 0);
	return mb;
}

void Run(benchmark::State &state, const std::vector<Entry> &entries)
{
	if (entries.empty()) {
		state.SkipWithError("no patterns");
		return;
	}
	// stdout and stderr carry the per-tag lines of every build
	fflush(stdout);
	int out = dup(1), err = dup(2), null = open("/dev/null", O_WRONLY);
	dup2(null, 1);
	dup2(null, 2);
	uint32_t states = 0, full = 0;
	size_t image = 0;
	for (auto _ : state)
		image = Build(entries, &states, &full);
	double peak = PeakMB(entries);
	fflush(stdout);
	dup2(out, 1);
	dup2(err, 2);
	close(out);
	close(err);
	close(null);
	state.counters["patterns"] = (double)entries.size();
	state.counters["states"] = states;
	state.counters["full_states"] = full;
	state.counters["image_MB"] = (double)image / (1024.0 * 1024.0);
	state.counters["peak_MB"] = peak;
}

void BM_AutomataFilters(benchmark::State &state) { Run(state, Filters((int)state.range(0))); }
void BM_AutomataLiterals7739(benchmark::State &state)
{
	static const std::vector<Entry> lits = Literals();
	Run(state, lits);
}

BENCHMARK(BM_AutomataFilters)->Arg(1000)->Arg(10000)->Arg(16667)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AutomataLiterals7739)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
