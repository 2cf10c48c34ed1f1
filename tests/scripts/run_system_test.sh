#!/bin/sh
# `make run` as a test: scripts/run-system.sh --ci in a run folder of its own
# with namespaces of its own, in the same folder:
#   1. a pid file naming a running qv_agent: the run stops with a message
#      and starts nothing;
#   2. an agent that does not come up: the run names it and stops what it
#      started;
#   3. the sample policy, with a stale pid file and a namespace left from an
#      earlier run: both are removed, the summary is complete (exit 0);
#   4. the sample policy with a payload rule the compiler refuses: the
#      summary names event 2085 and the run fails (exit 1);
#   5. two SIGINTs (Ctrl-C twice) once the agent runs: the agent and the
#      rest stop.
# None may leave a namespace, pid file or agent behind. Exits 77 (skipped)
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
    "$SRC/scripts/run-system.sh" --ci --prefix "$PREFIX" "$@" "${SCENARIO_BUILD:-$BUILD}" "$RUN" >"$TMP/out" 2>&1
    RC=$?
    cat "$TMP/out"
    [ $RC -eq 77 ] && exit 77
    LEFT=$(ip netns list 2>/dev/null | grep "^$PREFIX-")
    if [ -n "$LEFT" ]; then
        for n in $(echo "$LEFT" | cut -d' ' -f1); do ip netns del "$n"; done
        fail "namespaces left behind: $LEFT"
    fi
}

# True while the process runs: an ended daemon's parent is process 1, which
# may reap it late, so a zombie counts as ended (kill -0 still reaches one).
running() {
    [ -r "/proc/$1/stat" ] && ! sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^Z'
}

no_pid_file() {
    if [ -e "$RUN/qv_agent.pid" ]; then
        kill "$(cat "$RUN/qv_agent.pid")" 2>/dev/null
        fail "the pid file is left behind"
    fi
}

mkdir -m 0700 "$RUN"
# A program named qv_agent that runs: sleep under that name.
cp "$(command -v sleep)" "$TMP/qv_agent"
"$TMP/qv_agent" 60 &
LIVE=$!
echo $LIVE >"$RUN/qv_agent.pid"
scenario
kill $LIVE || fail "the running agent was stopped"
[ $RC -eq 1 ] || fail "a pid file of a running agent ended with $RC"
grep -q "names a running qv_agent (pid $LIVE)" "$TMP/out" || fail "the running agent was not named"
[ -e "$RUN/qva" ] && fail "something was started"
[ "$(cat "$RUN/qv_agent.pid")" = "$LIVE" ] || fail "its pid file was changed"
rm "$RUN/qv_agent.pid"

# The real programs but an agent that ends at once.
mkdir "$TMP/bin"
for p in qvc qva_filter qva_control; do ln -s "$BUILD/bin/$p" "$TMP/bin/$p"; done
printf '#!/bin/sh\nexit 3\n' >"$TMP/bin/qv_agent"
chmod +x "$TMP/bin/qv_agent"
SCENARIO_BUILD=$TMP scenario
[ $RC -eq 1 ] || fail "an agent that does not come up ended with $RC"
grep -q "^make run: qv_agent did not come up" "$TMP/out" || fail "the agent was not named"
grep -q "^stopped: " "$TMP/out" || fail "what was started was not stopped"
no_pid_file

sh -c 'echo $$' >"$RUN/qv_agent.pid"  # a process that has ended
ip netns add "$PREFIX-client"
scenario
[ $RC -eq 0 ] || fail "the scenario ended with $RC"
grep -q "^removed the stale pid file" "$TMP/out" || fail "the stale pid file was not named"
grep -q "^removing the namespaces of an earlier run: $PREFIX-client" "$TMP/out" || fail "the old namespace was not named"
grep -q "^all seen$" "$TMP/out" || fail "no complete summary"
no_pid_file

cp -r "$SRC/samples/policy" "$TMP/policy"
echo '<rule pat="\d\w">drop</rule>' >>"$TMP/policy/payload-rules.txt"
scenario --policy "$TMP/policy"
[ $RC -eq 1 ] || fail "a policy the compiler refuses ended with $RC"
grep -q "^agent event 2085 " "$TMP/out" || fail "event 2085 not shown"
grep -q "^the policy failed to compile (agent event 2085)" "$TMP/out" || fail "the summary does not name 2085"
no_pid_file
"$SRC/scripts/run-system.sh" --prefix "$PREFIX" "$BUILD" "$RUN" >"$TMP/out" 2>&1 &
RUNNING=$!
for _ in $(seq 1 600); do
    grep -q "^qv_agent runs in" "$TMP/out" && break
    sleep 0.1
done
AGENT=$(cat "$RUN/qv_agent.pid")
kill -INT $RUNNING
sleep 0.2
kill -INT $RUNNING
wait $RUNNING
cat "$TMP/out"
[ -n "$(ip netns list 2>/dev/null | grep "^$PREFIX-")" ] && fail "namespaces left after two SIGINTs"
running "$AGENT" && { kill "$AGENT"; fail "the agent runs on after two SIGINTs"; }
no_pid_file
echo "PASS"
