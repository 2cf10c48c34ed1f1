#!/usr/bin/env bash
# Compares the marker symbols a program carries with a checked-in list.
#
#   check_markers.sh NM PROGRAM BINARY PREFIX LIST
#
# The symbols of BINARY whose names start with PREFIX must be exactly the
# ones on the lines "PROGRAM <symbol>" of LIST. Prints what is unlisted and
# what is listed but missing, and fails on either.
set -euo pipefail
nm_tool=$1 program=$2 binary=$3 prefix=$4 list=$5

found=$("$nm_tool" "$binary" | awk -v p="$prefix" 'index($3, p) == 1 {print $3}' | sort -u)
listed=$(awk -v prog="$program" -v p="$prefix" '$1 == prog && index($2, p) == 1 {print $2}' "$list" | sort -u)

unlisted=$(comm -23 <(printf '%s\n' "$found") <(printf '%s\n' "$listed") | sed '/^$/d')
missing=$(comm -13 <(printf '%s\n' "$found") <(printf '%s\n' "$listed") | sed '/^$/d')
status=0
if [ -n "$unlisted" ]; then
  echo "$program carries markers not listed in $list:"
  printf '  %s\n' $unlisted
  status=1
fi
if [ -n "$missing" ]; then
  echo "$list lists markers $program no longer carries (replaced or gone):"
  printf '  %s\n' $missing
  status=1
fi
[ $status -eq 0 ] && echo "$program: $(printf '%s\n' "$found" | sed '/^$/d' | wc -l) markers $prefix*, as listed"
exit $status
