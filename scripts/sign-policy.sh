#!/bin/sh
# Signs samples/policy/ again after an edit, with the demo manager identity
# of the run folder (made on the first run): RUN_DIR/policy.signed, which
# `make run` sends to the agent.
#
#   scripts/sign-policy.sh [RUN_DIR] [SAMPLE_DIR]     (defaults: run, samples/policy)
top=$(cd "$(dirname "$0")/.." && pwd)
exec python3 "$top/scripts/run/policy.py" "${1:-$top/run}" "${2:-$top/samples/policy}"
