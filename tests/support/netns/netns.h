// Three network namespaces for live-wire tests:
//
//   A (network)  <net>0 ==veth== <net>1  W (wire)  <host>1 ==veth== <host>0  H (host)
//
// A and H hold one address each on the same /24; W holds the two inner ends
// of the veth pairs, which the wire under test bridges. Namespace names are
// <prefix><pid><side> with side 'a', 'w' or 'h'. Needs root; create() fails
// (and the caller skips) where namespaces or veth pairs cannot be made.
#pragma once

#include <string>
#include <utility>

namespace netns {

struct TopologyOpts {
    std::string prefix;     // namespace name prefix, e.g. "qvw"
    std::string net_link;   // veth base name on the network side, e.g. "qa"
    std::string host_link;  // veth base name on the host side, e.g. "qh"
    std::string net_addr;   // address of <net_link>0 in A, e.g. "10.231.0.1"
    std::string host_addr;  // address of <host_link>0 in H, e.g. "10.231.0.2"
};

class Topology {
public:
    explicit Topology(TopologyOpts opts) : opts_(std::move(opts)) {}

    // The namespace name of side 'a', 'w' or 'h'.
    std::string name(char side) const;
    // Moves the calling thread into the namespace of `side`.
    bool enter(char side) const;
    // Builds the namespaces and links; false at the first command that fails
    // (call remove() then, to clear what was made).
    bool create() const;
    // What a test calls first: "" once the topology stands, else why it
    // cannot be made here (not root, or a command failed; what was made is
    // removed), for the test to skip with.
    std::string create_or_reason() const;
    // Deletes the three namespaces (and with them the veth pairs).
    void remove() const;
    // Gives interface `ifname` of side `side` the link address `mac`
    // ("02:00:00:00:00:01"); false when the command fails.
    bool set_mac(char side, const std::string &ifname, const std::string &mac) const;
    // Gives the host's interface (in H) the link address of the wire's
    // network-side interface, which the driver's hook reports as its own:
    // frames the driver injects towards the host then carry the host's
    // address as their destination, as on a host whose own interface the
    // driver sits on. Call before the wire starts.
    bool share_host_mac() const;

    // The wire's two interfaces inside W.
    std::string wire_net_if() const { return opts_.net_link + "1"; }
    std::string wire_host_if() const { return opts_.host_link + "1"; }

private:
    TopologyOpts opts_;
};

// Removes the topology when it goes out of scope, after a failed assertion too.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(const Topology &topo) : topo_(topo) {}
    ~RemovedAtEnd() { topo_.remove(); }
    RemovedAtEnd(const RemovedAtEnd &) = delete;
    RemovedAtEnd &operator=(const RemovedAtEnd &) = delete;

private:
    const Topology &topo_;
};

}  // namespace netns
