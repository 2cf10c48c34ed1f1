// The manager's policy of the end-to-end firewall test, in the
// security-configuration dialect: one interface (the host's, by its link
// address), IP, MAC and port lists, two schedules and the packet filters of
// the cases, each bound to that interface.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace fwtest {

// One packet filter: a TCP deny rule for incoming traffic to `port` whose
// source is named by the lists given (ids of the lists below).
struct Filter
{
    uint32_t id;
    uint16_t port;
    uint32_t ipListId;
    uint32_t macListId;
    uint32_t scheduleId;
    std::string ports = ""; // port entries instead of `port` when not empty
};

// List ids of the policy.
constexpr uint32_t kNetworkIps = 10;  // the network side's IPv4 prefix and an IPv6 range
constexpr uint32_t kOtherIps = 11;    // addresses the test never sends from
constexpr uint32_t kNetworkMacs = 20; // the network side's link address
constexpr uint32_t kOtherMacs = 21;
constexpr uint32_t kNow = 40;    // the hour of `now` and the next one
constexpr uint32_t kNotNow = 41; // every other hour

struct Site
{
    std::string hostIf, hostMac, hostIp; // the agent's interface
    std::string networkMac;              // the sender's link address
    std::string ipv4Prefix, ipv6Range;   // the network side's addresses
};

// "hourOfWeek": 168 characters, '1' for the hours of the week (Sunday 00:00
// first, UTC) of `now` and the hour after it, or for all the others.
std::string HourOfWeek(time_t now, bool thoseHours);

// The SecurityConfiguration XML; `agentAttributes` are added to the
// AgentConfiguration element, `extra` holds further elements.
std::string Policy(const Site &site, const std::vector<Filter> &filters, time_t now,
                   const std::string &agentAttributes = "", const std::string &extra = "");

} // namespace fwtest
