// The host's TCP and UDP socket tables, read from /proc/net/{tcp,tcp6,udp,
// udp6}.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <istream>
#include <vector>

namespace QvaCore {

struct CConnectionTableEntryEx
{
    uint8_t localAddress[4] = {};
    uint16_t localPort = 0;
    uint8_t remoteAddress[4] = {};
    uint16_t remotePort = 0;
    unsigned state = 0; // the kernel's TCP state number (0x0A: listening)
    uint32_t uid = 0;   // the socket's owner
    uint64_t inode = 0; // the socket's inode ("socket:[inode]" in /proc/<pid>/fd)
};

struct CConnectionTableEntryExV6
{
    uint8_t localAddress[16] = {};
    uint16_t localPort = 0;
    uint8_t remoteAddress[16] = {};
    uint16_t remotePort = 0;
    unsigned state = 0;
    uint32_t uid = 0;
    uint64_t inode = 0;
};

using CConnectionTableEx = std::vector<CConnectionTableEntryEx>;
using CConnectionTableExV6 = std::vector<CConnectionTableEntryExV6>;

// The TCP sockets: with `all` false only the listening ones (state 0A),
// else every one. False when neither table can be read.
bool GetTcpTable(bool all, CConnectionTableEx& v4, CConnectionTableExV6& v6);
// The UDP sockets: with `all` false only the unconnected ones (no remote
// port), which take datagrams from any peer; else every one.
bool GetUdpTable(bool all, CConnectionTableEx& v4, CConnectionTableExV6& v6);

// The same over the tables of another root (`procNet` in place of
// /proc/net), for tests.
bool GetTcpTable(const wxString& procNet, bool all, CConnectionTableEx& v4, CConnectionTableExV6& v6);
bool GetUdpTable(const wxString& procNet, bool all, CConnectionTableEx& v4, CConnectionTableExV6& v6);

// Appends the entries of one table in the /proc/net format (a heading line,
// then "sl: local rem st ..." lines with hexadecimal addresses in the
// kernel's byte order, then queues, timers, uid and inode, which may be
// missing); malformed lines are skipped. Used by the two
// queries above and by readers of the same tables.
void ParseConnectionTable(std::istream& in, CConnectionTableEx& out);
void ParseConnectionTable(std::istream& in, CConnectionTableExV6& out);

} // namespace QvaCore
