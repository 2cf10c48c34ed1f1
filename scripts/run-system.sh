#!/usr/bin/env bash
# `make run`: the whole system on one machine (scripts/run/scenario.py). Two
# network namespaces, client and protected, joined through qva_filter as a
# bump in the wire; qv_agent in the protected one, activated with qva_control
# by a manager peer that sends the signed sample policy (samples/policy/);
# traffic with one verdict line per attempt, an integrity change and a log
# line; then the summary of the events the manager fetched. Ctrl-C (or
# SIGTERM) stops the agent first, then the rest, and removes the namespaces.
#
#   scripts/run-system.sh [--ci] [--prefix NAME] [--policy DIR] [BUILD_DIR] [RUN_DIR]
#
# Defaults: build, run. --ci stops after the summary and exits 1 when a
# count differs from the expected one; --prefix names the namespaces
# (default qvrun); --policy takes a folder laid out like samples/policy/.
# Needs root; exits 77 where network namespaces cannot be made.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
options=()
while [ $# -gt 0 ]; do
  case $1 in
    --ci) options+=(--ci); shift ;;
    --prefix | --policy) options+=("$1" "$2"); shift 2 ;;
    *) break ;;
  esac
done
build=${1:-$top/build}
run=${2:-$top/run}
for program in qv_agent qvc qva_filter qva_control; do
  if [ ! -x "$build/bin/$program" ]; then
    echo "make run: $build/bin/$program is missing; build first (make build)" >&2
    exit 1
  fi
done
exec python3 "$top/scripts/run/scenario.py" "${options[@]}" "$build" "$run"
