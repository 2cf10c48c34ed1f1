// ZRAgent::CLogMpnpThread: the traffic event logger. It writes the
// driver's firewall and payload (DPI) records into the event file
// "qva_mpnp" as 25-column lines and sends them to syslog ("pnp") as plain
// or CEF messages, and converts the legacy files "qva_mpf" (firewall) and
// "qva_mpld" (payload) once at start.
//
// Record text, columns separated by ", ":
//
//   0 kind f/d          9 source address      18 note (hex, <= 16 bytes)
//   1 outgoing          10 source port        19 packet position
//   2 reverse           11 destination addr   20 stream position
//   3 interface address 12 destination port   21 flag word
//   4 network protocol  13 frame length       22 log-configuration number
//   5 source MAC        14 action type        23 packet-data log id
//   6 destination MAC   15 reason             24 packet data (hex, uncut)
//   7 transport proto   16 rule id
//   8 packet flags      17 interface id
//
// Columns 0 to 23 are cut at 1,023 characters; column 24 never is. With
// the payload-filter variable that logs SSL data, column 24 and the
// level-2 syslog packet data may hold decrypted traffic: the files are
// 0600 in a directory of the agent's own, and syslog carries it only at
// the administrator's choice of format 2.
#pragma once

#include "LoggerThread.h"
#include "ScanDetector.h"

#include <memory>
#include <vector>

namespace ZRAgent {

class CLogMpnpThread : public CLoggerThread
{
public:
    CLogMpnpThread();
    ~CLogMpnpThread() override = default;

    wxString GetThreadName() const override { return "CLogMpnpThread"; }
    // The scan detection's time-bin work, then the base's.
    bool CacheMaintenance() override;

    // The flag word of column 21: record data flags remapped.
    static unsigned RemapFlags(uint8_t dataFlags);

protected:
    void OnRun() override;
    bool AnalyzeLogEntry(const std::string& text, const long long& firstTime, const void* record) override;
    bool BinaryToAscii(const void* record, size_t length, std::string& text, long long& firstTime,
                       long long& lastTime) override;
    bool ConvertOldLogs() override;
    bool ProcessLogEntry(const std::string& text, const long long& firstTime, const void* record) override;
    bool SyslogFormat(const void* record, size_t length, std::string& line) override;

private:
    friend class CLogMpnpThreadAccess;

    void RefreshSettings();
    int InterfaceId(uint32_t driverIndex);
    void FirewallSyslog(int format, const void* record, char* buffer, size_t size);
    void PayloadSyslog(int format, const void* record, char* buffer, size_t size);
    bool ConvertOldLogFiles(const wxString& baseName, bool payload);
    bool ConvertOldLogFile(const wxString& path, bool payload);

    uint32_t m_configTick = 0;
    bool m_interfaceCached = false;
    uint32_t m_interfaceIndex = 0;
    int m_interfaceId = 0;
    std::vector<char> m_message; // the syslog message being built
    std::unique_ptr<CScanDetector> m_scan;
};

// The legacy line of a firewall ("qva_mpf") or payload ("qva_mpld") file as
// the text of a new line, with its repeat count and times (µs); false for a
// line that is not a legacy line. `nonPrintable` tells a line that holds
// bytes outside 0x20..0x7E.
bool ConvertLegacyLine(const std::string& line, bool payload, std::string& text, uint32_t& count,
                       int64_t& lastTime, int64_t& firstTime, bool& nonPrintable);

} // namespace ZRAgent
