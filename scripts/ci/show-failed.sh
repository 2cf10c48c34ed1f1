#!/usr/bin/env bash
# Run after a failed ctest run in a build folder: for each failed test, the
# lines of its output that say why (test failures, assertions, the test
# file's line), last, so that the end of a CI log names the cause.
# Usage: show-failed.sh <build folder>
dir=${1:-build}
failed=$dir/Testing/Temporary/LastTestsFailed.log
log=$dir/Testing/Temporary/LastTest.log
[ -f "$failed" ] && [ -f "$log" ] || exit 0
while IFS=: read -r _ name; do
    [ -n "$name" ] || continue
    echo "--- why $name failed:"
    awk -v t="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Test: / { inside = ($NF == t); out = 0; next }
        inside && /^Output:/ { out = 1; next }
        inside && /^<end of output>/ { inside = 0; out = 0; next }
        inside && out' "$log" |
        grep -E 'FAIL:|ERROR:|Error|Failure|AssertionError|Expected|Which is|Value of|line [0-9]+, in test|\.cpp:[0-9]+|Timeout|runtime error|Launcher said' |
        cut -c1-300 | tail -n 8
done < "$failed"
exit 0
