#!/usr/bin/env bash
# Lists the stand-ins each program carries and compares them with a list.
#
#   check_standins.sh <list> <program>...
#
# A stand-in file defines one marker object qva_standin_<component> (the
# agent's agent/stubs/<folder>/Standin.cpp); `nm` on a program shows the
# markers linked in.
# The list has one line "<program> <marker>" per stand-in still in force
# (program = the file name of the program; '#' starts a comment). Fails when
# a program carries a marker the list does not name (a new stand-in), when a
# listed marker is missing (its component replaced it, or it is gone: drop
# the line), or when a program holds a weak definition of our own: a weak
# symbol lets a misspelt or missing replacement go unnoticed, so none may
# stand in for anything. A weak reference of our own that the link left
# unresolved is a function silently absent, in force like a stand-in: it is
# listed as "<program> weak:<symbol>" and compared in the same way.
set -u
export LC_ALL=C

if [ $# -lt 2 ]; then
    echo "usage: $0 <list> <program>..." >&2
    exit 2
fi
list=$1
shift

# Weak symbols that are not ours, by name:
#   data_start         the C start-up files' alias of __data_start (glibc)
#   DW.ref.*           the exception tables' references to the C++
#                      personality routine and type information (compiler)
#   _ITM_*, __gmon_start__, __cxa_finalize, __cxa_pure_virtual
#                      optional hooks the C and C++ start-up files and
#                      runtimes refer to (transactional memory, profiling,
#                      shared-object teardown, the pure-virtual handler)
#   __asan_*, __lsan_*, __ubsan_*, __sanitizer_*
#                      the sanitizers' hooks in sanitizer builds
# and every C++ mangled name (_Z...: inline functions, templates, vtables,
# type information and guard variables, all weak by the language's rules).
toolchain_weak() {
    case ${1%%@*} in
        data_start | DW.ref.* | _Z* | _ITM_* | __gmon_start__ | __cxa_finalize | \
            __cxa_pure_virtual | __asan_* | __lsan_* | __ubsan_* | __sanitizer_*) return 0 ;;
    esac
    return 1
}

failed=0
fail() {
    echo "seams: $*" >&2
    failed=1
}

expected=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$list" | awk '{print $1, $2}' | sort -u)
found=""
for prog in "$@"; do
    name=$(basename "$prog")
    if ! syms=$(nm "$prog"); then
        fail "cannot read the symbols of $prog"
        continue
    fi
    markers=$(awk -v p="$name" 'NF == 3 && $3 ~ /^qva_standin_/ {print p, $3}' <<<"$syms")
    found=$(printf '%s\n%s' "$found" "$markers")
    while read -r sym; do
        [ -n "$sym" ] || continue
        toolchain_weak "$sym" || fail "$name: weak definition $sym (define it once, or make it a stand-in file)"
    done < <(awk 'NF == 3 && ($2 == "W" || $2 == "V") {print $3}' <<<"$syms")
    while read -r sym; do
        [ -n "$sym" ] || continue
        toolchain_weak "$sym" || found=$(printf '%s\n%s weak:%s' "$found" "$name" "$sym")
    done < <(awk 'NF == 2 && ($1 == "w" || $1 == "v") {print $2}' <<<"$syms")
done
found=$(sed '/^$/d' <<<"$found" | sort -u)

# Only the lines of the programs given are compared.
names=$(for prog in "$@"; do basename "$prog"; done | sort -u)
expected=$(awk 'NR == FNR {want[$1] = 1; next} want[$1]' <(echo "$names") <(echo "$expected"))

while read -r line; do
    [ -n "$line" ] && fail "$line: a stand-in not in $list (add the line, or build its component)"
done < <(comm -13 <(echo "$expected") <(echo "$found"))
while read -r line; do
    [ -n "$line" ] && fail "$line: listed in $list but not linked in (replaced or gone: remove the line)"
done < <(comm -23 <(echo "$expected") <(echo "$found"))

if [ $failed -eq 0 ]; then
    echo "seams: $(echo "$found" | sed '/^$/d' | wc -l) stand-ins in force, as listed"
fi
exit $failed
