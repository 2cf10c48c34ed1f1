// TCP sockets for the live-wire tests, in the namespace of the calling
// thread (see Topology::enter).
#pragma once

#include <cstdint>
#include <string>

namespace netns {

// A non-blocking listener on `ip` (dotted) and `port`; -1 when it cannot
// be bound.
int tcp_listener(const std::string &ip, uint16_t port);

} // namespace netns
