#!/usr/bin/env bash
# The live wire against the kernel, side by side in one run: 64-byte UDP
# frames (trafgen) and TCP (iperf3) from namespace S through namespace M to
# namespace R, where M is
#   - the kernel bridge,
#   - the kernel bridge with nftables connection tracking and a set of 1000
#     addresses,
#   - the kernel bridge with nftables connection tracking and 1000 linear
#     rules (one address each),
#   - qva_filter --wire without an image,
#   - qva_filter --wire with an image that tracks connections,
#   - qva_filter --wire with that image and 1000 firewall rules (MAC, IP and
#     port lists; none matches the traffic),
# and a paced sender at 158 kpps. Prints one table, with each figure's ratio
# to the bridge with nftables and its set.
#
#   bench/wire/run.sh [BUILD_DIR] [SECONDS] [WIRE_THREADS]
#       (defaults: build, 5, 4)
#
# Needs root. Installs trafgen (netsniff-ng), iperf3 and nftables with
# apt-get when missing. trafgen pins its senders to CPUs 0..P-1; the wire
# runs on CPUs 6-13, iperf3 on 4 and 5.
set -u

top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
secs=${2:-5}
threads=${3:-4}
filter=$build/bin/qva_filter
loader=$build/bin/bench_wire_image
[ "$(id -u)" = 0 ] || { echo "run.sh: needs root" >&2; exit 1; }
[ -x "$filter" ] && [ -x "$loader" ] || { echo "run.sh: build qva_filter and bench_wire_image in $build" >&2; exit 1; }
missing=
command -v trafgen >/dev/null || missing="$missing netsniff-ng"
command -v iperf3 >/dev/null || missing="$missing iperf3"
command -v nft >/dev/null || missing="$missing nftables"
if [ -n "$missing" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y $missing >/dev/null || exit 1
fi

P=$$
S=qwb${P}s M=qwb${P}m R=qwb${P}r
work=$(mktemp -d)
daemon=
cleanup() {
  [ -n "$daemon" ] && kill -TERM "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  for n in $S $M $R; do ip netns del "$n" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

ip netns add $S && ip netns add $M && ip netns add $R &&
ip link add qws0$P type veth peer name qws1$P &&
ip link add qwr0$P type veth peer name qwr1$P &&
ip link set qws0$P netns $S name s0 && ip link set qws1$P netns $M name s1 &&
ip link set qwr0$P netns $R name r0 && ip link set qwr1$P netns $M name r1 &&
ip -n $S addr add 10.233.0.1/24 dev s0 && ip -n $R addr add 10.233.0.2/24 dev r0 &&
for l in "$S s0" "$M s1" "$M r1" "$R r0"; do set -- $l; ip -n $1 link set $2 up; done ||
  { echo "run.sh: cannot build the namespaces" >&2; exit 1; }
ip -n $S link set lo up; ip -n $R link set lo up

mac_s=$(ip netns exec $S cat /sys/class/net/s0/address)
mac_r=$(ip netns exec $R cat /sys/class/net/r0/address)
hex() { echo "$1" | sed 's/^/0x/; s/:/,0x/g'; }
# One 60-byte frame (64 with the FCS): UDP from a random source port to
# port 9, so many flows spread over the wire's workers.
cat > "$work/udp.cfg" <<CFG
{ $(hex "$mac_r"), $(hex "$mac_s"), 0x08,0x00,
  0x45,0x00,0x00,0x2e, 0x00,0x00,0x40,0x00, 0x40,0x11, csumip(14,33),
  10,233,0,1, 10,233,0,2,
  drnd(2), 0x00,0x09, 0x00,0x1a, 0x00,0x00,
  fill(0x41,18) }
CFG

counter() { ip netns exec "$1" cat "/sys/class/net/$2/statistics/$3"; }

# Frames per second delivered to R and the share of those sent, counted
# over SECONDS once the senders run: "KPPS PERCENT". Args: senders, then
# extra trafgen options.
udp() {
  local n=$1; shift
  local tx0 rx0 tx1 rx1 gen
  ip netns exec $S timeout -s INT $((secs + 2)) trafgen --dev s0 --conf "$work/udp.cfg" -P "$n" -Q -C \
    "$@" >/dev/null 2>&1 &
  gen=$!
  sleep 1
  tx0=$(counter $S s0 tx_packets); rx0=$(counter $R r0 rx_packets)
  sleep "$secs"
  tx1=$(counter $S s0 tx_packets); rx1=$(counter $R r0 rx_packets)
  wait $gen
  sleep 0.2
  awk -v s=$((tx1 - tx0)) -v r=$((rx1 - rx0)) -v t="$secs" \
    'BEGIN { printf "%.0f %.1f", r / t / 1000, s ? 100 * r / s : 0 }'
}

# TCP through M in Gbit/s.
tcp() {
  ip netns exec $R taskset -c 5 iperf3 -s -1 -B 10.233.0.2 >/dev/null 2>&1 &
  local srv=$!
  sleep 0.5
  ip netns exec $S timeout $((secs + 5)) taskset -c 4 iperf3 -c 10.233.0.2 -t "$secs" -f g \
    --connect-timeout 2000 2>/dev/null |
    awk '/receiver/ { for (i = 1; i < NF; i++) if ($(i + 1) == "Gbits/sec") g = $i } END { print g ? g : 0 }'
  kill $srv 2>/dev/null
  wait $srv 2>/dev/null
}

bridge_up() {
  ip -n $M link add br0 type bridge &&
  ip -n $M link set s1 master br0 && ip -n $M link set r1 master br0 &&
  ip -n $M link set br0 up
}
bridge_down() { ip -n $M link del br0; }

# nftables with connection tracking and 1000 addresses to drop: in a set
# (one lookup), or as 1000 rules of one address each (a linear walk).
nft_up() {
  {
    echo "table inet qwb {"
    if [ "$1" = set ]; then
      echo "  set deny { type ipv4_addr; elements = {"
      for i in $(seq 0 999); do printf '    10.250.%d.%d,\n' $((i / 250)) $((i % 250 + 1)); done
      echo "  } }"
    fi
    echo "  chain forward { type filter hook forward priority 0; policy accept;"
    echo "    ct state established,related accept"
    if [ "$1" = set ]; then
      echo "    ip saddr @deny drop"
    else
      for i in $(seq 0 999); do printf '    ip saddr 10.250.%d.%d drop\n' $((i / 250)) $((i % 250 + 1)); done
    fi
    echo "    ct state new accept"
    echo "  }"
    echo "}"
  } > "$work/nft.conf"
  # Bridged IPv4 frames through the inet hooks (br_netfilter, per namespace).
  ip netns exec $M sysctl -qw net.bridge.bridge-nf-call-iptables=1 &&
  ip netns exec $M nft -f "$work/nft.conf"
}
nft_down() {
  ip netns exec $M nft delete table inet qwb
  ip netns exec $M sysctl -qw net.bridge.bridge-nf-call-iptables=0
}

# qva_filter on the wire between s1 and r1, optionally with the tracking
# image (and firewall rules: "image N"). S is on its host side: S's frames go out through PHYSICAL_OUT, so
# with tracking each starts a connection of the host (unasked traffic from
# the network side is what a stateful filter drops).
wire_up() {
  mkdir -p "$work/dev"
  ip netns exec $M taskset -c 6-13 "$filter" --foreground --dev-dir "$work/dev" --wire r1,s1 \
    --wire-threads "$threads" 2>"$work/wire.log" &
  daemon=$!
  for _ in $(seq 50); do grep -q "filtering the wire" "$work/wire.log" && break; sleep 0.1; done
  grep -q "filtering the wire" "$work/wire.log" || { cat "$work/wire.log" >&2; return 1; }
  if [ "$1" = image ]; then "$loader" "$work/dev" ${2:+"$2"} || return 1; fi
}
wire_down() {
  kill -TERM "$daemon"; wait "$daemon"; daemon=
  grep "wire received" "$work/wire.log" | tail -n 1 | sed 's/.*qva_filter: /      /' >> "$work/status"
}

declare -A one onepct four fourpct tcpg paced pacedpct
run_row() {  # name, up command, down command
  local name=$1 up=$2 down=$3
  $up || { echo "run.sh: $name did not start" >&2; $down; return; }
  # The paced run first, while the tables are fresh: the blasts after it
  # leave some 130,000 tracked flows behind.
  read -r paced[$name] pacedpct[$name] <<< "$(udp 1 -b 158000pps)"
  read -r one[$name] onepct[$name] <<< "$(udp 1)"
  read -r four[$name] fourpct[$name] <<< "$(udp 4)"
  tcpg[$name]=$(tcp)
  $down
}

: > "$work/status"
run_row bridge bridge_up bridge_down
run_row nft "eval bridge_up && nft_up set" "eval nft_down; bridge_down"
run_row nftlinear "eval bridge_up && nft_up linear" "eval nft_down; bridge_down"
run_row wire "wire_up none" wire_down
run_row tracked "wire_up image" wire_down
run_row rules "wire_up image 1000" wire_down

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
printf '\n64-byte UDP and TCP through the middle namespace, %s s per figure, %s wire workers per direction\n\n' "$secs" "$threads"
printf '| through the middle namespace | 1 sender, delivered | 4 senders | TCP (iperf3) | paced 158 kpps, delivered |\n'
printf '|---|---|---|---|---|\n'
for row in bridge nft nftlinear wire tracked rules; do
  case $row in
    bridge) label="kernel bridge" ;;
    nft) label="kernel bridge + nftables conntrack + 1000-element set" ;;
    nftlinear) label="kernel bridge + nftables conntrack + 1000 linear rules" ;;
    wire) label="qva_filter --wire, no image" ;;
    tracked) label="qva_filter --wire, image with connection tracking" ;;
    rules) label="qva_filter --wire, connection tracking + 1000 rules" ;;
  esac
  printf '| %s | %s kpps, %s%% (%sx) | %s kpps, %s%% (%sx) | %s Gbit/s (%sx) | %s%% |\n' "$label" \
    "${one[$row]:-0}" "${onepct[$row]:-0}" "$(ratio "${one[$row]:-0}" "${one[nft]:-0}")" \
    "${four[$row]:-0}" "${fourpct[$row]:-0}" "$(ratio "${four[$row]:-0}" "${four[nft]:-0}")" \
    "${tcpg[$row]:-0}" "$(ratio "${tcpg[$row]:-0}" "${tcpg[nft]:-0}")" "${pacedpct[$row]:-0}"
done
printf '\n(x: against the bridge with nftables in this run; %%: of the frames sent)\nThe wire'"'"'s own counters at each stop (no image, tracked, tracked with rules):\n'
cat "$work/status"
