#!/usr/bin/env bash
# Builds every libFuzzer target of the tree (clang, ASan and UBSan, in
# build-fuzz/) and runs each for a fixed time from a scratch copy of its
# seed corpus, several side by side.
#
#   scripts/fuzz.sh [seconds]          (default 30, per target)
#
# Environment: QVA_FUZZ_BUILD (build folder, default <tree>/build-fuzz),
# QVA_FUZZ_JOBS (targets run at once, default the number of cores; the
# build uses as many jobs), QVA_FUZZ_ONLY (a grep -E pattern: run only the
# targets whose name matches).
#
# Each target writes <build>/fuzz-run/<target>.log and leaves what it
# found (crash-*, leak-*, timeout-*, oom-*) in <build>/fuzz-run/<target>/.
# A sanitizer report, a crash, a leak, a slow input (over 10 s) or more than
# 2 GB of memory fails the target; the script prints one line per target,
# the log tail and reproducer of each failed one, and exits 1 if any failed.
set -euo pipefail

secs=${1:-30}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${QVA_FUZZ_BUILD:-$src/build-fuzz}
jobs=${QVA_FUZZ_JOBS:-$(nproc)}
only=${QVA_FUZZ_ONLY:-}
run=$build/fuzz-run

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

cmake -S "$src" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQVA_FUZZ=ON -DQVA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# name, program, corpus folders (colon-separated), options; tab-separated
mapfile -t targets < <(grep -E "^(${only:-.})" "$build/fuzz-targets.txt" || true)
if [ ${#targets[@]} -eq 0 ]; then
    echo "fuzz: no target${only:+ matches $only}" >&2
    exit 1
fi
names=()
for line in "${targets[@]}"; do
    names+=("${line%%$'\t'*}")
done
cmake --build "$build" -j "$jobs" --target "${names[@]}"

# One target: a fresh scratch corpus seeded from its folders, then the run.
# Its exit status goes to <run>/<name>.status.
fuzz_one() {
    local name=$1 program=$2 dirs=$3 options=$4 dir=$run/$1 d
    rm -rf "$dir"
    mkdir -p "$dir/corpus"
    IFS=: read -ra corpus_dirs <<<"$dirs"
    for d in "${corpus_dirs[@]}"; do
        cp -R "$d/." "$dir/corpus/"
    done
    set +e
    # shellcheck disable=SC2086 # options are separate words
    (cd "$dir" && timeout -k 10 $((secs + 300)) "$program" -max_total_time="$secs" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/" \
        $options corpus) >"$run/$name.log" 2>&1
    echo $? >"$run/$name.status"
}

summary() {
    local name=$1 status stats
    status=$(cat "$run/$name.status")
    stats=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$run/$name.log" | tail -n 1 || true)
    if [ "$status" -eq 0 ]; then
        printf 'fuzz: PASS %-28s %s\n' "$name" "$stats"
        return 0
    fi
    printf 'fuzz: FAIL %-28s exit %s\n' "$name" "$status"
    echo "---- $run/$name.log (tail)"
    tail -n 40 "$run/$name.log"
    for f in "$run/$name"/crash-* "$run/$name"/leak-* "$run/$name"/timeout-* "$run/$name"/oom-*; do
        [ -e "$f" ] && echo "---- reproducer: $f"
    done
    return 1
}

mkdir -p "$run"
start=$(date +%s)
for line in "${targets[@]}"; do
    IFS=$'\t' read -r name program dirs options <<<"$line"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    echo "fuzz: running $name for ${secs}s"
    fuzz_one "$name" "$program" "$dirs" "${options:-}" &
done
wait

failed=0
for name in "${names[@]}"; do
    summary "$name" || failed=1
done
echo "fuzz: ${#names[@]} targets in $(($(date +%s) - start))s"
exit $failed
