#!/usr/bin/env bash
# qva_replay's frames per second (wall time), without an image, with an
# image that tracks every UDP flow, and with that image and 1000 firewall
# rules (which tracked frames skip), on one capture of many 64-byte frames;
# beside a second qva_replay (an older build, say) in the same run, with the
# ratio of the two.
#
#   bench/platform/replay/replay_rate.sh BUILD [OTHER_QVA_REPLAY] [FRAMES] [FLOWS] [RUNS]
#
# BUILD is a build folder with qva_replay and replay_inputs in bin/; FRAMES
# (default 1000000) frames over FLOWS (default 100000) flows; the best of
# RUNS (default 3) runs counts. REPLAY_CPU=N pins every run to core N.
set -euo pipefail
build=${1:?usage: replay_rate.sh BUILD [OTHER_QVA_REPLAY] [FRAMES] [FLOWS] [RUNS]}
other=${2:-}
frames=${3:-1000000}
flows=${4:-100000}
runs=${5:-3}
this="$build/bin/qva_replay"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/replay_inputs" "$work" "$frames" "$flows"
pin=()
if [ -n "${REPLAY_CPU:-}" ]; then pin=(taskset -c "$REPLAY_CPU"); fi

# Best wall time in nanoseconds of RUNS runs of qva_replay with the options.
best_ns() {
  local bin=$1 best=0 t0 t1
  shift
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    "${pin[@]}" "$bin" "$@" -o /dev/null -i e1000g0,02:00:00:00:00:0b,out -r "$work/frames.pcap" 2>/dev/null
    t1=$(date +%s%N)
    if [ "$best" -eq 0 ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  echo "$best"
}

rate() { awk -v n="$frames" -v ns="$1" 'BEGIN { printf "%.3f", n / (ns / 1e9) / 1e6 }'; }

echo "qva_replay, $frames frames of 64 bytes over $flows UDP flows, best of $runs (M frames/s)"
printf '%-40s %14s %14s %14s\n' "" "no image" "tracking image" "+1000 rules"
declare -A ns
for who in this other; do
  bin=$this
  if [ "$who" = other ]; then
    [ -n "$other" ] || continue
    bin=$other
  fi
  ns[$who,none]=$(best_ns "$bin")
  ns[$who,image]=$(best_ns "$bin" -c "$work/tracked.img")
  ns[$who,rules]=$(best_ns "$bin" -c "$work/rules.img")
  printf '%-40s %14s %14s %14s\n' "$bin" "$(rate "${ns[$who,none]}")" "$(rate "${ns[$who,image]}")" \
    "$(rate "${ns[$who,rules]}")"
done
if [ -n "$other" ]; then
  ratio() { awk -v a="${ns[other,$1]}" -v b="${ns[this,$1]}" 'BEGIN { printf "%.2fx", a / b }'; }
  printf '%-40s %14s %14s %14s\n' "ratio (this / other)" "$(ratio none)" "$(ratio image)" "$(ratio rules)"
fi
