// Matches per second of typical decoder and rule patterns over syslog lines
// (100-200 bytes), with and without captures. Execution allocates nothing
// but the captured copies, so the capture cases also show that cost.
// CPU time: one thread, in memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lq_regex/lq_regex.h"
#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

namespace {

const std::vector<std::string> &lines()
{
    static const std::vector<std::string> l = {
        "Failed password for invalid user admin from 203.0.113.77 port 51234 ssh2",
        "Accepted publickey for deploy from 198.51.100.23 port 40022 ssh2: RSA SHA256:abcdefghijklmnop",
        "pam_unix(sshd:session): session opened for user root by (uid=0)",
        "Failed password for root from 10.1.2.3 port 22 ssh2",
        "Connection closed by authenticating user git 192.0.2.10 port 61000 [preauth]",
        "Received disconnect from 192.0.2.55 port 50111:11: disconnected by user",
        "error: maximum authentication attempts exceeded for root from 10.9.8.7 port 3333 ssh2 [preauth]",
        "Invalid user oracle from 203.0.113.9 port 41414",
    };
    return l;
}

struct Engine {
    Engine() { init_zrstdc(); }
    ~Engine() { cleanup_zrstdc(); }
};

void regex_lines(benchmark::State &state, const char *pattern, int flags)
{
    Engine e;
    LQRegex re;
    if (!LQRegex_Compile(pattern, &re, flags)) {
        state.SkipWithError("compile");
        return;
    }
    const auto &l = lines();
    size_t i = 0, bytes = 0, hits = 0;
    for (auto _ : state) {
        const std::string &s = l[i++ % l.size()];
        const char *r = LQRegex_Execute(s.c_str(), &re);
        hits += r != nullptr;
        benchmark::DoNotOptimize(r);
        bytes += s.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed((int64_t)bytes);
    state.counters["hit_ratio"] = state.iterations() ? (double)hits / state.iterations() : 0;
    LQRegex_FreePattern(&re);
}

void match_lines(benchmark::State &state, const char *pattern)
{
    Engine e;
    LQMatch m;
    if (!LQMatch_Compile(pattern, &m, 0)) {
        state.SkipWithError("compile");
        return;
    }
    const auto &l = lines();
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string &s = l[i++ % l.size()];
        benchmark::DoNotOptimize(LQMatch_Execute(s.c_str(), s.size(), &m));
        bytes += s.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed((int64_t)bytes);
    LQMatch_FreePattern(&m);
}

} // namespace

BENCHMARK_CAPTURE(regex_lines, sshd_failed_capture,
                  "^Failed password for (\\S+) from (\\S+) port", LQ_REGEX_CAPTURE);
BENCHMARK_CAPTURE(regex_lines, sshd_failed_nocapture,
                  "^Failed password for (\\S+) from (\\S+) port", 0);
BENCHMARK_CAPTURE(regex_lines, unanchored_ip_port, "from (\\S+) port (\\d+)", LQ_REGEX_CAPTURE);
BENCHMARK_CAPTURE(regex_lines, invalid_user_alternation,
                  "^Invalid user (\\S+) from (\\S+)|^Failed password for invalid user (\\S+) from (\\S+)",
                  LQ_REGEX_CAPTURE);
BENCHMARK_CAPTURE(match_lines, rule_match_substring, "authentication attempts exceeded");
BENCHMARK_CAPTURE(match_lines, rule_match_alternatives, "^Failed password|^Invalid user|preauth$");


