#!/bin/sh
# qva_filter as a bump in the wire between two network namespaces: a UDP
# datagram from one reaches the other through the daemon, with one worker per
# direction and with four; its status line's counters add up. Needs root and
# python3; exits 77 (skipped) with a message where that is not available.
QVA_FILTER=$1
P=$$
A=qvd${P}a W=qvd${P}w H=qvd${P}h
DEV=$(mktemp -d)
skip() { echo "SKIP: $*"; cleanup; exit 77; }
cleanup() {
    [ -n "$DAEMON" ] && kill "$DAEMON" 2>/dev/null && wait "$DAEMON" 2>/dev/null
    for n in $A $W $H; do ip netns del $n 2>/dev/null; done
    rm -rf "$DEV"
}
[ "$(id -u)" = 0 ] || skip "needs root to create network namespaces"
command -v python3 >/dev/null || skip "needs python3 for the UDP exchange"
ip netns add $A 2>/dev/null || skip "network namespaces cannot be created here"
ip netns add $W && ip netns add $H &&
ip link add da0$P type veth peer name da1$P &&
ip link add dh0$P type veth peer name dh1$P &&
ip link set da0$P netns $A name qa0 && ip link set da1$P netns $W name qa1 &&
ip link set dh0$P netns $H name qh0 && ip link set dh1$P netns $W name qh1 &&
ip -n $A addr add 10.232.0.1/24 dev qa0 && ip -n $H addr add 10.232.0.2/24 dev qh0 &&
ip -n $A link set qa0 up && ip -n $H link set qh0 up &&
ip -n $W link set qa1 up && ip -n $W link set qh1 up || skip "veth pairs cannot be created here"

# Counters of a status line: received passed verdict room.
counts() {
    sed -n 's/.*wire received \([0-9]*\) passed \([0-9]*\) .* dropped by verdict \([0-9]*\) .* dropped for room \([0-9]*\) .*/\1 \2 \3 \4/p' "$1" | tail -n 1
}
fail() { echo "FAIL ($THREADS workers): $*"; cat "$DEV/log"; cleanup; exit 1; }

"$QVA_FILTER" --wire-threads 0 --wire qa1,qh1 >/dev/null 2>&1
[ $? -eq 2 ] || { echo "FAIL: --wire-threads 0 was accepted"; cleanup; exit 1; }

# A datagram through the daemon with the given workers per direction; a
# status line on SIGUSR1 and at exit, whose counters add up.
through() {
    THREADS=$1
    ip netns exec $W "$QVA_FILTER" --foreground --dev-dir "$DEV" --wire qa1,qh1 \
        --wire-threads "$THREADS" 2>"$DEV/log" &
    DAEMON=$!
    # Datagrams pass once the daemon filters the wire.
    for i in $(seq 300); do
        grep -q "filtering the wire" "$DEV/log" && break
        kill -0 $DAEMON 2>/dev/null || break
        sleep 0.1
    done
    ip netns exec $H python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.232.0.2", 5556)); s.settimeout(8)
try:
    data, _ = s.recvfrom(64)
    sys.exit(0 if data == b"through the wire" else 1)
except socket.timeout:
    sys.exit(1)
' &
    RX=$!
    sleep 0.3
    ip netns exec $A python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for i in range(40):
    s.sendto(b"through the wire", ("10.232.0.2", 5556)); time.sleep(0.2)
' &
    TX=$!
    wait $RX
    RC=$?
    kill $TX 2>/dev/null; wait $TX 2>/dev/null
    kill -USR1 $DAEMON
    for i in $(seq 300); do
        grep -q "wire received" "$DEV/log" && break
        sleep 0.1
    done
    grep -q "wire received" "$DEV/log" || fail "no status line on SIGUSR1"
    kill -TERM $DAEMON; wait $DAEMON; DRC=$?; DAEMON=
    [ $RC -eq 0 ] || fail "no datagram went through the wire"
    [ $DRC -eq 0 ] || fail "qva_filter ended with $DRC"
    grep -q "filtering the wire qa1,qh1 with $THREADS workers" "$DEV/log" || fail "no wire message"
    [ "$(grep -c "wire received" "$DEV/log")" -eq 2 ] || fail "no status line at exit"
    set -- $(counts "$DEV/log")
    [ $# -eq 4 ] || fail "status line unreadable"
    echo "$THREADS workers: received $1 passed $2 dropped $3 room $4"
    [ "$1" -gt 0 ] && [ "$1" -eq $(($2 + $3 + $4)) ] ||
        fail "received $1 is not passed $2 + dropped $3 + room $4"
}

through 1
through 4
echo "PASS"
cleanup
exit 0
