// A UDP reachability probe between two sides of a Topology.
#pragma once

#include <cstdint>
#include <string>

#include "netns.h"

namespace netns {

// Datagrams from side `from` to `to_addr`:`port`, bound in side `to`, every
// `every_ms` for up to `ms`; true when one arrived.
bool udp_reaches(const Topology &topo, char from, char to, const std::string &to_addr, uint16_t port, int ms,
                 int every_ms = 50);

} // namespace netns
