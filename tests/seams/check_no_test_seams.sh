#!/usr/bin/env bash
# Checks that programs that run the system carry no test control.
#
#   check_no_test_seams.sh <test-seam library>... -- <program>...
#
# Every function or object a test-seam library defines is a control only
# tests may reach; none of them may be defined in a program.
set -u
export LC_ALL=C

libs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    libs+=("$1")
    shift
done
shift
if [ ${#libs[@]} -eq 0 ] || [ $# -eq 0 ]; then
    echo "usage: $0 <test-seam library>... -- <program>..." >&2
    exit 2
fi

seams=$(nm --defined-only "${libs[@]}" | awk 'NF == 3 && $2 ~ /^[TDRB]$/ {print $3}' | sort -u)
if [ -z "$seams" ]; then
    echo "seams: no test controls found in ${libs[*]}" >&2
    exit 1
fi
failed=0
for prog in "$@"; do
    while read -r sym; do
        [ -n "$sym" ] || continue
        echo "seams: $(basename "$prog") defines the test control $sym" >&2
        failed=1
    done < <(comm -12 <(echo "$seams") <(nm --defined-only "$prog" | awk '{print $NF}' | sort -u))
done
[ $failed -eq 0 ] && echo "seams: none of $(echo "$seams" | wc -l) test controls in $*"
exit $failed
