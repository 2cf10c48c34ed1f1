// A UDP reachability probe between two sides of a Topology.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "netns.h"

namespace netns {

// The IPv4 socket address of `ip` (dotted) and `port`.
sockaddr_in ipv4_address(const std::string &ip, uint16_t port);

// Datagrams from side `from` to `to_addr`:`port`, bound in side `to`, every
// `every_ms` for up to `ms`; true when one arrived.
bool udp_reaches(const Topology &topo, char from, char to, const std::string &to_addr, uint16_t port, int ms,
                 int every_ms = 50);

} // namespace netns
