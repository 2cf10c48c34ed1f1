#!/bin/sh
# `make run` as a test: scripts/run-system.sh --ci in a run folder of its own
# with namespaces of its own, twice in the same folder:
#   1. the sample policy, with a stale pid file left from an earlier run:
#      the file is removed, the summary is complete (exit 0);
#   2. the sample policy with a payload rule the compiler refuses: the
#      summary names event 2085 and the run fails (exit 1).
# Neither may leave a namespace, pid file or agent behind. Exits 77 (skipped)
# with the script's message where it cannot run (not root, no namespaces).
#
#   run_system_test.sh SOURCE_DIR BUILD_DIR
SRC=$1
BUILD=$2
PREFIX=qvt$$
TMP=$(mktemp -d)
RUN=$TMP/run
trap 'rm -rf "$TMP"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Runs the scenario; its output in $TMP/out, its exit status in $RC.
scenario() {
    "$SRC/scripts/run-system.sh" --ci --prefix "$PREFIX" "$@" "$BUILD" "$RUN" >"$TMP/out" 2>&1
    RC=$?
    cat "$TMP/out"
    [ $RC -eq 77 ] && exit 77
    LEFT=$(ip netns list 2>/dev/null | grep "^$PREFIX-")
    if [ -n "$LEFT" ]; then
        for n in $(echo "$LEFT" | cut -d' ' -f1); do ip netns del "$n"; done
        fail "namespaces left behind: $LEFT"
    fi
    if [ -e "$RUN/qv_agent.pid" ]; then
        kill "$(cat "$RUN/qv_agent.pid")" 2>/dev/null
        fail "the pid file is left behind"
    fi
}

mkdir -m 0700 "$RUN"
sh -c 'echo $$' >"$RUN/qv_agent.pid"  # a process that has ended
scenario
[ $RC -eq 0 ] || fail "the scenario ended with $RC"
grep -q "^removed the stale pid file" "$TMP/out" || fail "the stale pid file was not named"
grep -q "^all seen$" "$TMP/out" || fail "no complete summary"

cp -r "$SRC/samples/policy" "$TMP/policy"
echo '<rule pat="\d\w">drop</rule>' >>"$TMP/policy/payload-rules.txt"
scenario --policy "$TMP/policy"
[ $RC -eq 1 ] || fail "a policy the compiler refuses ended with $RC"
grep -q "^agent event 2085 " "$TMP/out" || fail "event 2085 not shown"
grep -q "^the policy failed to compile (agent event 2085)" "$TMP/out" || fail "the summary does not name 2085"
echo "PASS"
