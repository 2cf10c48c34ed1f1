#include "TrafficEventFile.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace agenttest {

namespace {

const size_t kDatePrefix = 22;  // "yyyy/mm/dd, hh:mm:ss, "
const size_t kRecordColumns = 25;
const size_t kLineColumns = kRecordColumns + 3;  // the count and the first and last time
const size_t kReasonColumn = 15;
const size_t kRuleColumn = 16;

std::vector<std::string> Columns(const std::string& line)
{
    std::vector<std::string> columns;
    for (size_t at = kDatePrefix, next; at <= line.size(); at = next + 2) {
        next = line.find(", ", at);
        if (next == std::string::npos)
            next = line.size();
        columns.push_back(line.substr(at, next - at));
    }
    return columns;
}

std::string FilePath(const AgentProcess& agent)
{
    return "/proc/" + std::to_string(agent.Pid()) + "/root/var/log/" + agent.Name() + "/qva_mpnp";
}

} // namespace

std::vector<TrafficEventCount> TrafficEventCounts(const AgentProcess& agent)
{
    std::vector<TrafficEventCount> counts;
    std::ifstream in(FilePath(agent));
    for (std::string text; std::getline(in, text);) {
        std::vector<std::string> c = Columns(text);
        if (c.size() == kLineColumns)
            counts.push_back({static_cast<uint32_t>(strtoul(c[kRuleColumn].c_str(), nullptr, 10)),
                              static_cast<int>(strtol(c[kReasonColumn].c_str(), nullptr, 10)),
                              static_cast<uint32_t>(strtoul(c[kRecordColumns].c_str(), nullptr, 10))});
    }
    return counts;
}

std::vector<std::vector<std::string>> TrafficEventLinesOfRule(const AgentProcess& agent, uint32_t rule, int ms)
{
    const std::string path = FilePath(agent);
    const std::string id = std::to_string(rule);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<std::vector<std::string>> lines;
    while (lines.empty() && std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        for (std::string text; std::getline(in, text);) {
            std::vector<std::string> columns = Columns(text);
            if (columns.size() == kLineColumns && columns[kRuleColumn] == id)
                lines.emplace_back(columns.begin(), columns.begin() + kRecordColumns);
        }
        if (lines.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
}

} // namespace agenttest
