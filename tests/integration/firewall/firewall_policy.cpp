#include "firewall_policy.h"

#include <sstream>

namespace fwtest {

std::string HourOfWeek(time_t now, bool thoseHours)
{
    struct tm t;
    gmtime_r(&now, &t);
    int hour = t.tm_wday * 24 + t.tm_hour;
    std::string bits(168, thoseHours ? '0' : '1');
    for (int h : {hour, (hour + 1) % 168})
        bits[static_cast<size_t>(h)] = thoseHours ? '1' : '0';
    return bits;
}

std::string Policy(const Site &site, const std::vector<Filter> &filters, time_t now,
                   const std::string &agentAttributes, const std::string &extra)
{
    std::ostringstream x;
    x << "<SecurityConfiguration>\n"
      << " <Interfaces><Interface id=\"1\" name=\"" << site.hostIf << "\" mac=\"" << site.hostMac
      << "\" interfaceTypeId=\"1\"><InterfaceAddress id=\"11\" ip=\"" << site.hostIp
      << "\"/></Interface></Interfaces>\n"
      << " <IPLists>\n"
      << "  <IPList id=\"" << kNetworkIps << "\" name=\"network\" items=\"" << site.ipv4Prefix << "," << site.ipv6Range
      << "\"/>\n"
      << "  <IPList id=\"" << kOtherIps << "\" name=\"elsewhere\" items=\"192.0.2.0/24\"/>\n"
      << " </IPLists>\n"
      << " <MacLists>\n"
      << "  <MacList id=\"" << kNetworkMacs << "\" name=\"network\" items=\"" << site.networkMac << "\"/>\n"
      << "  <MacList id=\"" << kOtherMacs << "\" name=\"elsewhere\" items=\"02:00:5e:00:53:01\"/>\n"
      << " </MacLists>\n"
      << " <Schedules>\n"
      << "  <Schedule id=\"" << kNow << "\" name=\"now\" hourOfWeek=\"" << HourOfWeek(now, true) << "\"/>\n"
      << "  <Schedule id=\"" << kNotNow << "\" name=\"not now\" hourOfWeek=\"" << HourOfWeek(now, false) << "\"/>\n"
      << " </Schedules>\n"
      << " <PacketFilters>\n";
    for (const Filter &f : filters) {
        x << "  <PacketFilter id=\"" << f.id << "\" name=\"deny " << f.port
          << "\" type=\"1\" filterAction=\"2\" priority=\"2\" packetDirection=\"1\" protocol=\"6\""
          << " frameType=\"2048\" scheduleId=\"" << f.scheduleId << "\">\n"
          << "   <SourceInfo ipListId=\"" << f.ipListId << "\" macListId=\"" << f.macListId << "\"/>\n"
          << "   <DestInfo ports=\"" << (f.ports.empty() ? std::to_string(f.port) : f.ports) << "\"/>\n"
          << "   <Flags anyFlags=\"true\"/>\n"
          << "  </PacketFilter>\n";
    }
    x << " </PacketFilters>\n"
      << " <PacketFilterSetting firewallEnabled=\"true\" logsPerSec=\"1000\"/>\n"
      << " <SecurityProfile>\n";
    for (const Filter &f : filters)
        x << "  <PacketFilterAssignment filterId=\"" << f.id
          << "\" allInterfaces=\"false\" disabled=\"false\" interfaceTypeId=\"0\" interfaceId=\"1\""
          << " interfaceAddressId=\"0\"/>\n";
    x << " </SecurityProfile>\n"
      << " <AgentConfiguration heartbeatSeconds=\"600\"" << agentAttributes << "/>\n"
      << extra << "</SecurityConfiguration>\n";
    return x.str();
}

} // namespace fwtest
