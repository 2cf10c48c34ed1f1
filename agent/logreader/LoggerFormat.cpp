// CLoggerThread's record-field formatters: fields of a driver event record
// as text for event lines and plain or CEF syslog messages (format level 0
// plain, 1 CEF, 2 CEF with labels), the port test and the excluded-host
// test. Every append is bounded: what does not fit the buffer is cut.
#include "LoggerThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "LineAppend.h"
#include "LogRecord.h"
#include "LookupCache.h"

#include "qvacore/Text.h"

#include <wx/app.h>

#include <arpa/inet.h>

#include <algorithm>

namespace ZRAgent {

using QvaCore::snprintfcat;
using QvaCore::strcat_safe;
using namespace LogRecord;
using LineAppend::AppendDecimal;
using LineAppend::AppendHexBytes;
using LineAppend::AppendKeyDecimal;

namespace {

const char* ProtocolName(unsigned protocol)
{
    switch (protocol) {
    case 1: return "ICMP";
    case 2: return "IGMP";
    case 3: return "GGP";
    case 6: return "TCP";
    case 12: return "PUP";
    case 17: return "UDP";
    case 22: return "IDP";
    case 58: return "ICMPv6";
    case 77: return "ND";
    default: return nullptr;
    }
}

bool IsFragmentReason(int reason)
{
    return reason >= 108 && reason <= 112;
}

uint16_t FragField(const void* record)
{
    return Net16(record, kIp + 6);
}

// " key=a.b.c.d" or the eight IPv6 groups.
void AppendAddress(char* buffer, size_t size, const char* key, const void* record, size_t v4At, size_t v6At)
{
    const uint8_t* r = Bytes(record);
    if (HasIpv4(record)) {
        strcat_safe(buffer, size, " ");
        strcat_safe(buffer, size, key);
        AppendKeyDecimal(buffer, size, "=", r[v4At]);
        for (size_t i = 1; i < 4; ++i)
            AppendKeyDecimal(buffer, size, ".", r[v4At + i]);
        return;
    }
    unsigned short g[8];
    for (int i = 0; i < 8; ++i)
        g[i] = Net16(record, v6At + 2 * i);
    snprintfcat(buffer, size, " %s=%hx:%hx:%hx:%hx:%hx:%hx:%hx:%hx", key, g[0], g[1], g[2], g[3], g[4], g[5], g[6],
                g[7]);
}

// The six bytes as twelve upper-case hex digits.
void AppendMac(char* buffer, size_t size, const uint8_t* mac)
{
    AppendHexBytes(buffer, size, mac, 6, '\0');
}

} // namespace

bool CLoggerThread::HostIsInList(uint32_t address, const std::list<IpSpace>* list)
{
    if (list == nullptr)
        return false;
    const uint32_t host = ntohl(address);
    for (const IpSpace& entry : *list) {
        if (entry.range) {
            if (ntohl(entry.first) <= host && host <= ntohl(entry.second))
                return true;
        } else if (((address ^ entry.first) & entry.second) == 0) {
            return true;
        }
    }
    return false;
}

bool CLoggerThread::HostIsInList(const uint8_t (&/*address*/)[16], const std::list<IpSpace>* /*list*/)
{
    // The list holds IPv4 entries only.
    return false;
}

bool CLoggerThread::HasPorts(const void* record)
{
    if (!(HasIpv4(record) || HasIpv6(record)) || !HasTransport(record))
        return false;
    uint8_t protocol = Protocol(record);
    return protocol == kProtoTcp || protocol == kProtoUdp;
}

void CLoggerThread::AppendInterfaceAddress(char* buffer, size_t size, const uint8_t* bytes, size_t length)
{
    AppendHexBytes(buffer, size, bytes, length > 8 ? 8 : length, ' ');
}

void CLoggerThread::AppendProtocol(char* buffer, size_t size, const void* record)
{
    if (!HasIpv4(record) && !HasIpv6(record))
        return;
    uint8_t protocol = Protocol(record);
    if (const char* name = ProtocolName(protocol))
        strcat_safe(buffer, size, name);
    else
        snprintfcat(buffer, size, "%d", protocol);
}

void CLoggerThread::AppendTCPFlags(char* buffer, size_t size, const void* record)
{
    if (!IsTcp(record))
        return;
    static const char* const kWords[8] = {"CWR ", "ECE ", "URG ", "ACK ", "PSH ", "RST ", "SYN ", "FIN "};
    uint8_t flags = TcpFlags(record);
    for (int bit = 0; bit < 8; ++bit)
        if (flags & (0x80 >> bit))
            strcat_safe(buffer, size, kWords[bit]);
}

void CLoggerThread::AppendICMP(char* buffer, size_t size, const void* record)
{
    if (!IsIcmpV4(record))
        return;
    snprintfcat(buffer, size, "Type:%d Code:%d", U8(record, kTransport), U8(record, kTransport + 1));
}

void CLoggerThread::AppendFragFlags(char* buffer, size_t size, const void* record)
{
    if (!HasIpv4(record))
        return;
    const uint16_t field = FragField(record);
    const bool df = (field & 0x4000) != 0;
    const bool mf = (field & 0x2000) != 0;
    if (!IsFragmentReason(I16(record, kReason))) {
        if (df)
            strcat_safe(buffer, size, "DF=1");
        if (df && mf)
            strcat_safe(buffer, size, " ");
        if (mf)
            strcat_safe(buffer, size, "MF=1");
        return;
    }
    strcat_safe(buffer, size, df ? "DF=1" : "DF=0");
    strcat_safe(buffer, size, mf ? " MF=1" : " MF=0");
    snprintfcat(buffer, size, " FragOffs=%d IPTotalLen=%d", (field & 0x1FFF) * 8, Net16(record, kIp + 2));
}

void CLoggerThread::AppendHostIdentity(char* buffer, size_t size)
{
    // Without a configuration the host id is 0.
    int hostId = 0;
    if (CConfigUpdateThread* config = RunningConfigThread()) {
        thread_local CLookupCache<int, int> known;
        hostId = known.Get(config->getLookupGeneration(), 0, [config] {
            wxString identity;
            int id = 0;
            config->getAgentConfigurationHostIdentity(identity, id);
            return id;
        });
    }
    AppendKeyDecimal(buffer, size, " HOSTID=", hostId);
}

void CLoggerThread::AppendInterfaceInfoSyslog(char* buffer, size_t size, bool incoming, const uint8_t* ifAddr,
                                              size_t ifAddrLen, const uint8_t* ethernet)
{
    if (CConfigUpdateThread* config = RunningConfigThread()) {
        // The name as the message shows it (blanks as '_'), by link address.
        thread_local CLookupCache<std::string, std::string> known;
        std::string mac(reinterpret_cast<const char*>(ifAddr), ifAddrLen > 8 ? 8 : ifAddrLen);
        const std::string& utf8 = known.Get(config->getLookupGeneration(), mac, [config, &mac] {
            wxString name;
            if (!config->getInterfaceName(mac, name))
                name.clear();
            std::string text(name.utf8_str());
            std::replace(text.begin(), text.end(), ' ', '_');
            return text;
        });
        strcat_safe(buffer, size, " IN=");
        strcat_safe(buffer, size, incoming ? utf8.c_str() : "");
        strcat_safe(buffer, size, " OUT=");
        strcat_safe(buffer, size, incoming ? "" : utf8.c_str());
    }
    strcat_safe(buffer, size, " MAC=");
    AppendMac(buffer, size, ethernet);
    strcat_safe(buffer, size, ":");
    AppendMac(buffer, size, ethernet + 6);
    snprintfcat(buffer, size, ":%02x:%02x", ethernet[12], ethernet[13]);
}

void CLoggerThread::AppendEtherType(char* buffer, size_t size, uint16_t type)
{
    switch (type) {
    case 0x0800: strcat_safe(buffer, size, "IP"); break;
    case 0x0806: strcat_safe(buffer, size, "ARP"); break;
    case 0x8035: strcat_safe(buffer, size, "RevARP"); break;
    case 0x8191: strcat_safe(buffer, size, "NetBEUI"); break;
    case 0x86DD: strcat_safe(buffer, size, "IPv6"); break;
    default: snprintfcat(buffer, size, "%#x", type); break;
    }
}

void CLoggerThread::AppendInterfaceInfoCEF(int format, char* buffer, size_t size, const uint8_t* ethernet)
{
    strcat_safe(buffer, size, " dmac=");
    AppendMac(buffer, size, ethernet);
    strcat_safe(buffer, size, " smac=");
    AppendMac(buffer, size, ethernet + 6);
    if (format >= 2) {
        strcat_safe(buffer, size, " VeltraneQvFrameType=");
        AppendEtherType(buffer, size, static_cast<uint16_t>(ethernet[12] << 8 | ethernet[13]));
    }
}

void CLoggerThread::AppendIPsSyslog(int format, char* buffer, size_t size, const void* record)
{
    if (!HasIpv4(record) && !HasIpv6(record))
        return;
    AppendAddress(buffer, size, format != 0 ? "src" : "SRC", record, kIp + 12, kIp + 8);
    AppendAddress(buffer, size, format != 0 ? "dst" : "DST", record, kIp + 16, kIp + 24);
}

void CLoggerThread::AppendLengthSyslog(char* buffer, size_t size, uint16_t length, const char* key)
{
    snprintfcat(buffer, size, " %.16s=", key != nullptr ? key : "LEN");
    AppendDecimal(buffer, size, length);
}

void CLoggerThread::AppendFragFlagsSyslog(int format, char* buffer, size_t size, const void* record)
{
    if (!HasIpv4(record))
        return;
    const uint16_t field = FragField(record);
    const bool df = (field & 0x4000) != 0;
    const bool mf = (field & 0x2000) != 0;
    if (!df && !mf)
        return;
    const unsigned offset = (field & 0x1FFFu) * 8;
    if (format != 0) {
        strcat_safe(buffer, size, " cs3=");
        if (df)
            strcat_safe(buffer, size, "DF ");
        if (mf)
            strcat_safe(buffer, size, "MF ");
        snprintfcat(buffer, size, "%s%u", "", offset);
        if (format >= 2)
            strcat_safe(buffer, size, " cs3Label=Fragmentation Bits");
        return;
    }
    if (df)
        strcat_safe(buffer, size, " DF");
    if (mf)
        strcat_safe(buffer, size, " MF");
    snprintfcat(buffer, size, "%s%u", " FRAG=", offset);
}

void CLoggerThread::AppendProtocolSyslog(int format, char* buffer, size_t size, const void* record)
{
    if (!HasIpv4(record) && !HasIpv6(record))
        return;
    strcat_safe(buffer, size, format != 0 ? " proto=" : " PROTO=");
    AppendProtocol(buffer, size, record);
}

void CLoggerThread::AppendPortsSyslog(int format, char* buffer, size_t size, const void* record)
{
    if (!HasPorts(record))
        return;
    AppendKeyDecimal(buffer, size, format != 0 ? " spt=" : " SPT=", SourcePort(record));
    AppendKeyDecimal(buffer, size, format != 0 ? " dpt=" : " DPT=", DestinationPort(record));
}

void CLoggerThread::AppendTCPFlagsSyslog(int format, char* buffer, size_t size, const void* record)
{
    if (!IsTcp(record))
        return;
    static const char* const kWords[6] = {" URG", " ACK", " PSH", " RST", " SYN", " FIN"};
    const uint8_t flags = TcpFlags(record);
    strcat_safe(buffer, size, format != 0 ? " cs2=0x0" : " RES=0x0");
    AppendDecimal(buffer, size, flags >> 6);
    for (int bit = 0; bit < 6; ++bit)
        if (flags & (0x20 >> bit))
            strcat_safe(buffer, size, kWords[bit]);
    if (format >= 2)
        strcat_safe(buffer, size, " cs2Label=TCP Flags");
}

void CLoggerThread::AppendICMPSyslog(int format, char* buffer, size_t size, const void* record)
{
    if (!IsIcmpV4(record))
        return;
    const int type = U8(record, kTransport);
    const int code = U8(record, kTransport + 1);
    if (format != 0) {
        snprintfcat(buffer, size, " %s=%d %s%d", "cs4", type, "", code);
        if (format >= 2)
            strcat_safe(buffer, size, " cs4Label=ICMP");
    } else {
        snprintfcat(buffer, size, " %s=%d %s%d", "TYPE", type, "CODE=", code);
    }
}

void CLoggerThread::AppendRepeatCountSyslog(int format, char* buffer, size_t size, const void* record)
{
    AppendKeyDecimal(buffer, size, format != 0 ? " cnt=" : " CNT=", U32(record, kRepeat));
}

} // namespace ZRAgent
