// ZRAgent::CLogPcapThread: the packet-capture logger. It writes the
// driver's capture records (type 64) as packets into the capture file
// "qva_pcap" (libpcap format 2.4, Ethernet link type, the host's byte
// order), one packet record per driver record, nothing merged or held back,
// nothing sent to syslog, no read-back. The file holds whole packets: it is
// 0600 like every logger file.
//
// Packet bytes: with header flag 0x80 the record's data is the whole frame;
// otherwise the frame is rebuilt from the header copies the record holds
// (Ethernet, IPv4 or IPv6, transport header) followed by the data.
#pragma once

#include "LoggerThread.h"

namespace ZRAgent {

class CLogPcapThread : public CLoggerThread
{
public:
    static const uint32_t s_Magic = 0xA1B2C3D4u;
    static const uint32_t s_SnapLength = 65536;
    static const uint32_t s_LinkEthernet = 1;
    static const size_t s_FileHeaderBytes = 24;
    static const size_t s_RecordHeaderBytes = 16;

    CLogPcapThread();
    ~CLogPcapThread() override = default;

    wxString GetThreadName() const override { return "CLogPcapThread"; }
    // The capture file serves no read-back.
    bool GetLogData(long from, long to, const wxString& filter, LogDataCallback callback, void* context);

    // The packet record (16-byte record header and packet bytes) of a
    // capture record of `length` bytes; false when it is shorter than the
    // record header.
    static bool PacketRecord(const void* record, size_t length, std::string& packet);

protected:
    bool BinaryToAscii(const void* record, size_t length, std::string& text, long long& firstTime,
                       long long& lastTime) override;
    bool ProcessLogEntry(const std::string& text, const long long& firstTime, const void* record) override;
    bool WriteFileHeader() override;

private:
    void RefreshSettings();

    uint32_t m_configTick = 0;
};

} // namespace ZRAgent
