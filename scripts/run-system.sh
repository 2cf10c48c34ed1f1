#!/usr/bin/env bash
# Starts the system in the foreground from a build folder: the driver host
# qva_filter with its two devices, and the agent qv_agent (debug mode: no
# fork, messages on standard error) talking to it. Everything the two keep
# lives under one run folder. Ctrl-C (or SIGTERM) stops the agent, then the
# driver host.
#
#   scripts/run-system.sh [BUILD_DIR] [RUN_DIR]     (defaults: build, run)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
run=${2:-$top/run}
mkdir -p "$run/qva" "$run/agent"
run=$(cd "$run" && pwd)
chmod 0700 "$run"

# The per-install key secret and the pid folder stay inside the run folder,
# so a development run touches nothing of the host's own installation.
export QVA_FINGERPRINT_FILE="$run/fingerprint.key"
export QV_AGENT_PID_DIR="$run"

ini="$run/agent/qv_agent.ini"
if ! grep -q '^DriverDevice=' "$ini" 2>/dev/null; then
  echo "DriverDevice=$run/qva/qva" >> "$ini"
fi

"$build/bin/qva_filter" --foreground --dev-dir "$run/qva" &
filter=$!
agent=
stop() {
  trap - INT TERM EXIT
  [ -n "$agent" ] && kill -TERM "$agent" 2>/dev/null && wait "$agent" 2>/dev/null || true
  kill -TERM "$filter" 2>/dev/null && wait "$filter" 2>/dev/null || true
}
trap stop INT TERM EXIT

# Wait for the devices before the agent opens them.
for _ in $(seq 1 50); do
  [ -S "$run/qva/qva" ] && break
  sleep 0.1
done

"$build/bin/qv_agent" --debug --workdir "$run/agent" --qvc "$build/bin/qvc" &
agent=$!
wait "$agent" || true
agent=
