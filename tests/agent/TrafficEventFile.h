// The traffic event file "qva_mpnp" of an agent started by AgentProcess,
// read where the agent writes it: under its own /var/log, which is private
// to its mount namespace, so through /proc/<pid>/root.
#pragma once

#include "AgentProcess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace agenttest {

// The record columns (the 25 between the date prefix and the count and
// times) of the lines with rule id `rule`, once at least one is there;
// empty when none came within `ms`.
std::vector<std::vector<std::string>> TrafficEventLinesOfRule(const AgentProcess& agent, uint32_t rule, int ms);

// A line of the file: the record's rule id and reason, and the count of
// equal records it stands for.
struct TrafficEventCount
{
    uint32_t rule;
    int reason;
    uint32_t count;
};
// Every record line of the file as it is now (none while there is none).
std::vector<TrafficEventCount> TrafficEventCounts(const AgentProcess& agent);

} // namespace agenttest
