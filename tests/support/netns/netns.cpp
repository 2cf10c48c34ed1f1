#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>

namespace netns {
namespace {

// Runs a fixed command built by the test (no outside input), quietly.
int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

}  // namespace

std::string Topology::name(char side) const
{
    assert(side == 'a' || side == 'w' || side == 'h');
    return opts_.prefix + std::to_string(getpid()) + side;
}

bool Topology::enter(char side) const
{
    int fd = open(("/var/run/netns/" + name(side)).c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

bool Topology::create() const
{
    const std::string a = name('a'), w = name('w'), h = name('h'), p = std::to_string(getpid());
    const std::string &na = opts_.net_link, &nh = opts_.host_link;
    // The veth pairs are made in the caller's namespace under pid-suffixed
    // names, then moved and renamed to their short names.
    const std::string cmds[] = {
        "ip netns add " + a, "ip netns add " + w, "ip netns add " + h,
        "ip link add " + na + "0" + p + " type veth peer name " + na + "1" + p,
        "ip link add " + nh + "0" + p + " type veth peer name " + nh + "1" + p,
        "ip link set " + na + "0" + p + " netns " + a + " name " + na + "0",
        "ip link set " + na + "1" + p + " netns " + w + " name " + na + "1",
        "ip link set " + nh + "0" + p + " netns " + h + " name " + nh + "0",
        "ip link set " + nh + "1" + p + " netns " + w + " name " + nh + "1",
        "ip -n " + a + " addr add " + opts_.net_addr + "/24 dev " + na + "0",
        "ip -n " + h + " addr add " + opts_.host_addr + "/24 dev " + nh + "0",
        "ip -n " + a + " link set " + na + "0 up", "ip -n " + h + " link set " + nh + "0 up",
        "ip -n " + w + " link set " + na + "1 up", "ip -n " + w + " link set " + nh + "1 up"};
    for (const std::string &c : cmds)
        if (sh(c) != 0)
            return false;
    return true;
}

bool Topology::set_mac(char side, const std::string &ifname, const std::string &mac) const
{
    return sh("ip -n " + name(side) + " link set dev " + ifname + " address " + mac) == 0;
}

bool Topology::share_host_mac() const
{
    const std::string mac = "02:51:00:00:00:02";
    return set_mac('w', wire_net_if(), mac) && set_mac('h', opts_.host_link + "0", mac);
}

std::string Topology::create_or_reason() const
{
    if (geteuid() != 0)
        return "the live wire needs root to create network namespaces";
    if (!create()) {
        remove();
        return "network namespaces or veth pairs cannot be created here";
    }
    return "";
}

void Topology::remove() const
{
    for (char s : {'a', 'w', 'h'})
        sh("ip netns del " + name(s));
}

}  // namespace netns
