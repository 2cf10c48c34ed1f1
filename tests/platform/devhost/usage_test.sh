#!/bin/bash
# The usage of the driver host's programs names every option each takes:
# -h prints it on standard output with status 0, an unknown option prints it
# on standard error with status 2.
set -u
filter=$1
devctl=$2
status=0
check() {
    local prog=$1
    shift
    local help err
    help=$("$prog" -h 2>/dev/null) || { echo "FAIL: $prog -h failed"; status=1; }
    err=$("$prog" --no-such-option 2>&1 >/dev/null)
    [ $? = 2 ] || { echo "FAIL: $prog with an unknown option did not give status 2"; status=1; }
    for option in "$@"; do
        # The option as a word of its own: --in is not named by --in-file.
        local word="(^|[[ ])$option([] ,=]|\$)"
        grep -qE -- "$word" <<<"$help" || { echo "FAIL: $prog -h does not name $option"; status=1; }
        grep -qE -- "$word" <<<"$err" || { echo "FAIL: $prog's usage on an error does not name $option"; status=1; }
    done
}
check "$filter" --dev-dir --foreground --conn-buckets --wire --wire-threads --help
check "$devctl" --dev-dir --minor --ilp32 --in --in-file --help version ioctl read
[ $status = 0 ] && echo ok
exit $status
