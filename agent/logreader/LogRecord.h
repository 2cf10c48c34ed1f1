// Field access to the driver's event record qva_log_entry_s as the loggers
// read it: 176 header bytes, then the packet data when data flag 0x02 is set.
//
//   offset size field                         offset size field
//   0      4    first time, seconds           60     16   note
//   4      4    first time, microseconds      76     2    packet-data length
//   16     4    record size (176)             78     2    packet-data log id
//   20     2    i16 action type / record type 84     1    data flags
//   22     2    i16 reason                    88     4    last time, seconds
//   24     4    rule id                       92     4    last time, microseconds
//   28     4    driver interface index        96     4    repeat count
//   32     4    stream position               100    2    log-configuration number
//   36     2    packet position               102    14   Ethernet header
//   38     1    header flags                  116    40   IPv4 or IPv6 header
//   40     4    interface address length      156    20   transport header
//   44     8    interface address
//   52     4    frame length
//   56     2    note length
//
// The header copies (Ethernet, IP, transport) keep network order; the other
// fields are in the host's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ZRAgent {
namespace LogRecord {

const size_t kHeaderBytes = 176;
const size_t kMaxData = 2048;

const size_t kTimeSec = 0;
const size_t kTimeUsec = 4;
const size_t kSize = 16;
const size_t kType = 20;
const size_t kReason = 22;
const size_t kRuleId = 24;
const size_t kInterfaceIndex = 28;
const size_t kStreamPos = 32;
const size_t kPacketPos = 36;
const size_t kHeaderFlags = 38;
const size_t kHistoryFlags = 39;
const size_t kIfAddrLen = 40;
const size_t kIfAddr = 44;
const size_t kFrameLen = 52;
const size_t kNoteLen = 56;
const size_t kNote = 60;
const size_t kDataLen = 76;
const size_t kDataLogId = 78;
const size_t kDataFlags = 84;
const size_t kLastSec = 88;
const size_t kLastUsec = 92;
const size_t kRepeat = 96;
const size_t kPolicy = 100;
const size_t kEthernet = 102;
const size_t kIp = 116;
const size_t kTransport = 156;

// Header flags (offset 38).
const uint8_t kHfOutgoing = 0x01;
const uint8_t kHfForward = 0x02;
const uint8_t kHfIfAddr = 0x04;
const uint8_t kHfEthernet = 0x08;
const uint8_t kHfIpv4 = 0x10;
const uint8_t kHfIpv6 = 0x20;
const uint8_t kHfTransport = 0x40;

// Data flags (offset 84).
const uint8_t kDfData = 0x02;
const uint8_t kDfDataEarlier = 0x04;
const uint8_t kDfMarker = 0x10;
const uint8_t kDfIgnore = 0x40;

const uint8_t kProtoIcmp = 1;
const uint8_t kProtoTcp = 6;
const uint8_t kProtoUdp = 17;

inline const uint8_t* Bytes(const void* record) { return static_cast<const uint8_t*>(record); }
inline uint8_t U8(const void* record, size_t at) { return Bytes(record)[at]; }
inline uint16_t U16(const void* record, size_t at)
{
    uint16_t v;
    memcpy(&v, Bytes(record) + at, sizeof v);
    return v;
}
inline int16_t I16(const void* record, size_t at) { return static_cast<int16_t>(U16(record, at)); }
inline uint32_t U32(const void* record, size_t at)
{
    uint32_t v;
    memcpy(&v, Bytes(record) + at, sizeof v);
    return v;
}
// A 16-bit field of a header copy (network order).
inline uint16_t Net16(const void* record, size_t at)
{
    return static_cast<uint16_t>(Bytes(record)[at] << 8 | Bytes(record)[at + 1]);
}

inline uint8_t HeaderFlags(const void* r) { return U8(r, kHeaderFlags); }
inline bool HasIpv4(const void* r) { return (HeaderFlags(r) & kHfIpv4) != 0; }
inline bool HasIpv6(const void* r) { return (HeaderFlags(r) & kHfIpv6) != 0; }
inline bool HasTransport(const void* r) { return (HeaderFlags(r) & kHfTransport) != 0; }
inline bool HasEthernet(const void* r) { return (HeaderFlags(r) & kHfEthernet) != 0; }
// The IPv4 protocol with the IPv4 flag, else the IPv6 next header with the
// IPv6 flag, else 0.
inline uint8_t Protocol(const void* r)
{
    if (HasIpv4(r))
        return U8(r, kIp + 9);
    if (HasIpv6(r))
        return U8(r, kIp + 6);
    return 0;
}
inline bool IsTcp(const void* r) { return (HasIpv4(r) || HasIpv6(r)) && HasTransport(r) && Protocol(r) == kProtoTcp; }
inline bool IsIcmpV4(const void* r) { return HasIpv4(r) && HasTransport(r) && U8(r, kIp + 9) == kProtoIcmp; }
inline uint16_t SourcePort(const void* r) { return Net16(r, kTransport); }
inline uint16_t DestinationPort(const void* r) { return Net16(r, kTransport + 2); }
inline uint8_t TcpFlags(const void* r) { return U8(r, kTransport + 13); }
inline uint16_t EtherType(const void* r) { return Net16(r, kEthernet + 12); }

} // namespace LogRecord
} // namespace ZRAgent
