// Traffic between the network namespace A and the host namespace H of the
// end-to-end firewall test.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "netns.h"

namespace fwtest {

// TCP connections from A to `host` on each port, all at once; a port maps to
// true when its connection was accepted in H within `ms`.
std::map<uint16_t, bool> TcpReachable(const netns::Topology &topo, const std::string &host,
                                      const std::vector<uint16_t> &ports, int ms);

} // namespace fwtest
