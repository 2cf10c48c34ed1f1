#!/usr/bin/env bash
# Writes the tcpdump captures of this folder again: two namespaces joined by
# a veth pair (fixed MACs, IPv6 off so that nothing else is sent), two UDP
# datagrams and a TCP connection attempt to closed ports from the first to
# the second, captured in the second namespace by three tcpdumps at once. The namespaces are
# removed on exit. Needs root and tcpdump.
set -euo pipefail
cd "$(dirname "$0")"
a=qvrcap$$a b=qvrcap$$b
cleanup() { ip netns del "$a" 2>/dev/null || true; ip netns del "$b" 2>/dev/null || true; }
trap cleanup EXIT
ip netns add "$a"
ip netns add "$b"
for ns in "$a" "$b"; do
  ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done
ip link add qvrc0 netns "$a" address 02:00:00:00:00:0a type veth peer name qvrc1 netns "$b" address 02:00:00:00:00:0b
ip -n "$a" addr add 10.231.9.1/24 dev qvrc0
ip -n "$b" addr add 10.231.9.2/24 dev qvrc1
ip -n "$a" link set qvrc0 up
ip -n "$b" link set qvrc1 up
sleep 1
frames=8  # ARP request and reply, twice UDP and ICMP unreachable, TCP SYN and RST
ip netns exec "$b" timeout 20 tcpdump -Z root -q -n -c $frames -i qvrc1 -w ethernet.pcap 2>/dev/null &
ip netns exec "$b" timeout 20 tcpdump -Z root -q -n -c $frames -i qvrc1 --time-stamp-precision=nano -w ethernet-nano.pcap 2>/dev/null &
ip netns exec "$b" timeout 20 tcpdump -Z root -q -n -c $frames -i any -w cooked.pcap 2>/dev/null &
sleep 2
for i in 1 2; do
  ip netns exec "$a" bash -c 'echo capture > /dev/udp/10.231.9.2/9'
  sleep 0.2
done
ip netns exec "$a" bash -c 'echo capture > /dev/tcp/10.231.9.2/9' 2>/dev/null || true
wait
