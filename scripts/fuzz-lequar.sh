#!/bin/sh
# Builds the log-analysis engine's libFuzzer targets with clang in build-fuzz
# and runs each for a short while (default 30 s) from its seed corpus.
#   scripts/fuzz-lequar.sh [seconds]
# Crashes and leaks leave their reproducer in build-fuzz/fuzz-lequar/.
set -eu

seconds=${1:-30}
src=${LQ_FUZZ_SRC:-$(cd "$(dirname "$0")/.." && pwd)}
build=${LQ_FUZZ_BUILD:-$src/build-fuzz}
seeds=$src/tests/plugins/li/libLequar/fuzz/corpus

cmake -S "$src" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQVA_FUZZ=ON -DQVA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target lequar_fuzz_regex lequar_fuzz_match lequar_fuzz_xml

out=$build/fuzz-lequar
status=0
for t in regex match xml; do
    mkdir -p "$out/$t"
    cp -n "$seeds/$t"/* "$out/$t/" 2>/dev/null || true
    echo "== lequar_fuzz_$t for ${seconds}s"
    if ! (cd "$out" && "$build/bin/lequar_fuzz_$t" -max_total_time="$seconds" \
            -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "$out/$t"); then
        status=1
    fi
done
exit $status
