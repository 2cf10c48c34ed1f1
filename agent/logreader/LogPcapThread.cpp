// CLogPcapThread: the packet records of the capture file, its file header
// and the file settings taken from the packet-filter log configuration.
#include "LogPcapThread.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"
#include "LogRecord.h"

#include "qvacore/Trace.h"

#include <wx/app.h>

namespace ZRAgent {

using namespace LogRecord;

namespace {

const char* const kTrace = "Log";
const uint8_t kHfWholeFrame = 0x80;
const uint8_t kProtoIcmpV6 = 58;
const size_t kEthernetBytes = 14;
const size_t kIpBytes = 40;
const size_t kTcpBytes = 20;
const size_t kShortTransportBytes = 8;

void Append32(std::string& out, uint32_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void Append16(std::string& out, uint16_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The transport header bytes the record holds for its protocol.
size_t TransportBytes(const void* record)
{
    switch (Protocol(record)) {
    case kProtoTcp: {
        size_t offset = static_cast<size_t>(U8(record, kTransport + 12) >> 4) * 4;
        return offset < kTcpBytes ? offset : kTcpBytes;
    }
    case kProtoUdp:
    case kProtoIcmp:
    case kProtoIcmpV6:
        return kShortTransportBytes;
    default:
        return 0;
    }
}

// Ethernet, IP and transport header copies of a record without the whole
// frame. An IPv4 header longer than the 40 bytes the record holds keeps its
// length: the missing option bytes are written as zeros (end of options),
// so that the transport header starts where the header length says.
void AppendRebuiltHeaders(const void* record, std::string& out)
{
    const char* r = static_cast<const char*>(record);
    if (HasEthernet(record))
        out.append(r + kEthernet, kEthernetBytes);
    bool ip = false;
    if (HasIpv4(record)) {
        size_t header = static_cast<size_t>(U8(record, kIp) & 0x0F) * 4;
        out.append(r + kIp, header < kIpBytes ? header : kIpBytes);
        if (header > kIpBytes)
            out.append(header - kIpBytes, '\0');
        ip = true;
    } else if (HasIpv6(record)) {
        out.append(r + kIp, kIpBytes);
        ip = true;
    }
    if (ip && HasTransport(record))
        out.append(r + kTransport, TransportBytes(record));
}

} // namespace

CLogPcapThread::CLogPcapThread() : CLoggerThread(nullptr, "qva_pcap")
{
    SetDriverName("qva_pcap");
    SetCacheParameters(0, 0, 0);
    SetRaw(true);
}

bool CLogPcapThread::PacketRecord(const void* record, size_t length, std::string& packet)
{
    packet.clear();
    if (length < kHeaderBytes)
        return false;
    // The data the record announces, at most what was handed over behind
    // the header.
    size_t data = U16(record, kDataLen);
    if (data > length - kHeaderBytes)
        data = length - kHeaderBytes;
    std::string frame;
    frame.reserve(data + 70);
    if (!(HeaderFlags(record) & kHfWholeFrame))
        AppendRebuiltHeaders(record, frame);
    frame.append(static_cast<const char*>(record) + kHeaderBytes, data);

    packet.reserve(s_RecordHeaderBytes + frame.size());
    Append32(packet, U32(record, kTimeSec));
    Append32(packet, U32(record, kTimeUsec));
    Append32(packet, static_cast<uint32_t>(frame.size()));
    Append32(packet, U32(record, kFrameLen));
    packet += frame;
    return true;
}

bool CLogPcapThread::BinaryToAscii(const void* record, size_t length, std::string& text, long long& firstTime,
                                   long long& lastTime)
{
    if (!PacketRecord(record, length, text))
        return false;
    firstTime = lastTime = static_cast<long long>(U32(record, kTimeSec)) * 1000000 + U32(record, kTimeUsec);
    return true;
}

void CLogPcapThread::RefreshSettings()
{
    PacketLogCache cache;
    RefreshPacketLogSettings(m_configTick, "CLogPcapThread", cache);
}

bool CLogPcapThread::ProcessLogEntry(const std::string& /*text*/, const long long& /*firstTime*/,
                                     const void* /*record*/)
{
    Syslog().SetSyslogEnabled(false);
    RefreshSettings();
    return true;
}

bool CLogPcapThread::WriteFileHeader()
{
    if (!FileIsOpen())
        return false;
    std::string header;
    Append32(header, s_Magic);
    Append16(header, 2);
    Append16(header, 4);
    Append32(header, 0);
    Append32(header, 0);
    Append32(header, s_SnapLength);
    Append32(header, s_LinkEthernet);
    return WriteRawData(header.data(), header.size());
}

bool CLogPcapThread::GetLogData(long /*from*/, long /*to*/, const wxString& /*filter*/, LogDataCallback /*callback*/,
                                void* /*context*/)
{
    return false;
}

} // namespace ZRAgent
