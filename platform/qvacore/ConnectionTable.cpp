#include "qvacore/ConnectionTable.h"

#include "qvacore/Bytes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace QvaCore {

namespace {

const unsigned kTcpListen = 0x0A;

bool HexValue(const std::string& text, unsigned long& value)
{
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || text.size() > 8)
        return false;
    value = strtoul(text.c_str(), nullptr, 16);
    return true;
}

// "0100007F:1F90": the address as 32-bit words in host order, then the port.
template <size_t N> bool ParseEndpoint(const std::string& text, uint8_t (&address)[N], uint16_t& port)
{
    size_t colon = text.find(':');
    if (colon != N * 2)
        return false;
    for (size_t word = 0; word < N / 4; word++) {
        unsigned long value = 0;
        if (!HexValue(text.substr(word * 8, 8), value))
            return false;
        uint32_t host = static_cast<uint32_t>(value);
        memcpy(address + word * 4, &host, 4);
    }
    unsigned long p = 0;
    if (!HexValue(text.substr(colon + 1), p) || p > 0xFFFF)
        return false;
    port = static_cast<uint16_t>(p);
    return true;
}

template <typename Entry> void ParseTable(std::istream& in, std::vector<Entry>& out)
{
    std::string line;
    std::getline(in, line); // heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || slot.empty() || slot.back() != ':')
            continue;
        Entry e;
        unsigned long st = 0;
        if (!ParseEndpoint(local, e.localAddress, e.localPort) ||
            !ParseEndpoint(remote, e.remoteAddress, e.remotePort) || !HexValue(state, st))
            continue;
        e.state = static_cast<unsigned>(st);
        std::string queues, timer, retransmits;
        unsigned long long uid = 0, timeout = 0, inode = 0;
        if (fields >> queues >> timer >> retransmits >> uid >> timeout >> inode) {
            e.uid = static_cast<uint32_t>(uid);
            e.inode = inode;
        }
        out.push_back(e);
    }
}

template <typename Entry, typename Keep> bool ReadTable(const wxString& path, std::vector<Entry>& out, Keep keep)
{
    std::ifstream in(ToBytes(path));
    if (!in)
        return false;
    std::vector<Entry> all;
    ParseTable(in, all);
    for (const Entry& e : all)
        if (keep(e))
            out.push_back(e);
    return true;
}

template <typename Keep>
bool ReadBoth(const wxString& procNet, const char* name, CConnectionTableEx& v4, CConnectionTableExV6& v6, Keep keep)
{
    v4.clear();
    v6.clear();
    bool ok4 = ReadTable(procNet + "/" + name, v4, keep);
    bool ok6 = ReadTable(procNet + "/" + name + "6", v6, keep);
    return ok4 || ok6;
}

} // namespace

void ParseConnectionTable(std::istream& in, CConnectionTableEx& out)
{
    ParseTable(in, out);
}
void ParseConnectionTable(std::istream& in, CConnectionTableExV6& out)
{
    ParseTable(in, out);
}

bool GetTcpTable(const wxString& procNet, bool all, CConnectionTableEx& v4, CConnectionTableExV6& v6)
{
    return ReadBoth(procNet, "tcp", v4, v6, [all](const auto& e) { return all || e.state == kTcpListen; });
}

bool GetUdpTable(const wxString& procNet, bool all, CConnectionTableEx& v4, CConnectionTableExV6& v6)
{
    return ReadBoth(procNet, "udp", v4, v6, [all](const auto& e) { return all || e.remotePort == 0; });
}

bool GetTcpTable(bool all, CConnectionTableEx& v4, CConnectionTableExV6& v6)
{
    return GetTcpTable("/proc/net", all, v4, v6);
}

bool GetUdpTable(bool all, CConnectionTableEx& v4, CConnectionTableExV6& v6)
{
    return GetUdpTable("/proc/net", all, v4, v6);
}

} // namespace QvaCore
