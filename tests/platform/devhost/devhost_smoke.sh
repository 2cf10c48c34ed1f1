#!/bin/bash
# Starts qva_filter on a temporary device folder, talks to both minors with
# qva_devctl, stops it with SIGTERM while a reader is blocked, and checks the
# load and unload messages. The host runs with the smallest connection
# table; a bucket count that is not a power of two from 4096 is refused.
# With qvc (third argument) an image it compiled is loaded from its file and
# a variable of it set and shown, through qva_devctl's hex input and output.
set -u
filter=$1
devctl=$2
qvc=${3:-}
work=$(mktemp -d)
dev=$work/dev
pid=
fail() {
    echo "FAIL: $*"
    echo "--- qva_filter log"
    cat "$work/log" 2>/dev/null
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$work"
    exit 1
}

for bad in 5000 2048 -4096 4096x ""; do
    "$filter" --foreground --dev-dir "$dev" --conn-buckets "$bad" 2>/dev/null
    status=$?
    [ $status = 2 ] || fail "--conn-buckets '$bad' gave status $status"
done

"$filter" --foreground --dev-dir "$dev" --conn-buckets 4096 2>"$work/log" &
pid=$!
for _ in $(seq 100); do
    [ -S "$dev/qva" ] && [ -S "$dev/qva_ssl" ] && break
    sleep 0.05
done
[ -S "$dev/qva" ] && [ -S "$dev/qva_ssl" ] || fail "the device sockets did not appear"
for s in qva qva_ssl; do
    mode=$(stat -c %a "$dev/$s")
    [ "$mode" = 600 ] || fail "$s has mode $mode"
done

for minor in 0 1; do
    out=$("$devctl" --dev-dir "$dev" --minor $minor version) || fail "version on minor $minor"
    [ "$out" = "rc=0 version=9.0.0.3500 revision=5050" ] || fail "version on minor $minor: $out"
    out=$("$devctl" --dev-dir "$dev" --minor $minor ioctl 60 4 4) || fail "ioctl 60 on minor $minor"
    [ "$out" = $'rc=-10003 out_len=4\n00000000' ] || fail "unrouted command on minor $minor: $out"
done
out=$("$devctl" --dev-dir "$dev" ioctl 14 8 8) || fail "ioctl 14"
[ "$out" = $'rc=-10013 out_len=8\n0000000000000000' ] || fail "command 14: $out"

# Input bytes in hex (padded with zeros to IN_LEN), output bytes in hex.
devctl_is() {
    local want=$1
    shift
    out=$("$devctl" --dev-dir "$dev" "$@") || fail "qva_devctl $*"
    [ "$out" = "$want" ] || fail "qva_devctl $*: '$out', expected '$want'"
}
devctl_is "rc=0 out_len=0" --in "10 0e" ioctl 11 4
devctl_is $'rc=0 out_len=4\n100e0000' ioctl 12 0 4
if [ -n "$qvc" ]; then
    printf '<fset>\n</fset>\n' >"$work/rules.xml"
    (cd "$work" && "$qvc" -r -c rules.xml -o image.bin >/dev/null 2>&1) || fail "qvc made no image"
    devctl_is "rc=-10017 out_len=8"$'\n'"0000000000000000" --in 05000000 ioctl 3 4 8
    devctl_is "rc=0 out_len=0" --in-file "$work/image.bin" ioctl 1
    devctl_is "rc=0 out_len=0" --in "05000000 39300000" ioctl 2 8 8
    devctl_is $'rc=0 out_len=8\n0500000039300000' --in 05000000 ioctl 3 4 8
fi
# Input that is not hex, does not fit IN_LEN, a missing file, or input for
# another verb: status 2, nothing sent.
for bad in "--in 0 ioctl 3" "--in 0x01 ioctl 3" "--in 0102 ioctl 3 1" "--in-file $work/none ioctl 1" \
           "--in 00 version" "ioctl 3 4 8 9"; do
    # shellcheck disable=SC2086
    "$devctl" --dev-dir "$dev" $bad >/dev/null 2>&1
    status=$?
    [ $status = 2 ] || fail "'$bad' gave status $status"
done
# A device folder nobody serves is unreachable: status 1, nothing on stdout.
out=$("$devctl" --dev-dir "$work/none" version 2>/dev/null)
status=$?
[ $status = 1 ] && [ -z "$out" ] || fail "an unserved folder gave status $status and '$out'"

# A reader that blocks until the host goes away.
"$devctl" --dev-dir "$dev" read 4096 >"$work/reader" 2>&1 &
reader=$!
sleep 0.3
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
[ $status = 0 ] || fail "qva_filter exited with $status"
wait "$reader"

grep -q "qva: loading filter 9.0.0.3500" "$work/log" || fail "no load message"
grep -q "qva: filter loaded OK" "$work/log" || fail "no loaded message"
grep -q "unloaded" "$work/log" || fail "no unload message"
[ -e "$dev/qva" ] && fail "the socket qva was left behind"
rm -rf "$work"
echo "ok"
