#!/usr/bin/env bash
# The seam check against two small programs (planted.c): each case is a list
# file and a program, and whether the check must pass or fail and say why.
#
#   check_selftest.sh <check_standins.sh> <program with a marker>
#                     <program with a marker and a planted weak definition>
#                     <program with a marker and an unresolved weak reference>
set -u
check=$1
clean=$2
weak=$3
wref=$4
cname=$(basename "$clean")
wname=$(basename "$weak")
rname=$(basename "$wref")
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT

failed=0
# expect <case> <list text> <program> <exit 0|1> <text the output must hold>
expect() {
    printf '%b' "$2" >"$tmp/list"
    out=$("$check" "$tmp/list" "$3" 2>&1)
    rc=$?
    if [ $rc -ne "$4" ] || ! grep -qF -- "$5" <<<"$out"; then
        echo "FAIL $1: exit $rc (want $4), output:"
        echo "$out"
        failed=1
    else
        echo "ok   $1"
    fi
}

expect "listed marker passes" "# comment\n$cname qva_standin_planted\n" "$clean" 0 "1 stand-ins in force"
expect "unlisted marker fails" "" "$clean" 1 "$cname qva_standin_planted: a stand-in not in"
expect "replaced marker fails" "$cname qva_standin_planted\n$cname qva_standin_gone\n" "$clean" 1 \
    "$cname qva_standin_gone: listed in"
expect "other programs' lines are not compared" "$cname qva_standin_planted\nqvc qva_standin_x\n" \
    "$clean" 0 "1 stand-ins in force"
expect "planted weak symbol fails" "$wname qva_standin_planted\n" "$weak" 1 \
    "$wname: weak definition seams_planted_handler"
expect "unlisted weak reference fails" "$rname qva_standin_planted\n" "$wref" 1 \
    "$rname weak:seams_planted_absent: a stand-in not in"
expect "listed weak reference passes" "$rname qva_standin_planted\n$rname weak:seams_planted_absent\n" \
    "$wref" 0 "2 stand-ins in force"
exit $failed
