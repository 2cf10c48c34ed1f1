#!/usr/bin/env bash
# Reads the output of a failed `ctest --output-on-failure` run and prints,
# for each failed test, the lines of its output that say why (test
# failures, assertions, the test file's line), so that the end of a CI log
# names the cause.
# Usage: show-failed.sh <file holding ctest's output>
out=${1:?usage: show-failed.sh <ctest output file>}
[ -f "$out" ] || exit 0
awk -v why='FAIL:|ERROR:|Error|Failure|AssertionError|Expected|Which is|Value of|line [0-9]+, in test|\\.(c|cc|cpp):[0-9]+|Timeout|runtime error|Launcher said' '
    function flush(   i) {
        if (name != "") {
            print "--- why " name " failed:"
            for (i = (n > 8 ? n - 8 : 0); i < n; i++)
                print lines[i]
        }
        name = ""
        n = 0
    }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ *Start +[0-9]+: / {
        flush()
        if ($0 ~ /Test +#[0-9]+: / && $0 ~ /\*\*\*/) {
            name = $0
            sub(/^.*Test +#[0-9]+: /, "", name)
            sub(/ .*$/, "", name)
        }
        next
    }
    /^The following tests FAILED:/ { flush(); exit }
    name != "" && $0 ~ why { lines[n++] = substr($0, 1, 300) }
    END { flush() }' "$out"
exit 0
