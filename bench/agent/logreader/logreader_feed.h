// The pieces the log reader benchmarks share: a configuration thread with a
// configuration of the benchmark's, a syslog settings source that sends the
// traffic events to one loopback port, a chunk of distinct driver records
// for the fake device, and a reader that says when its loggers exist.
#pragma once

#include "AppHarness.h"
#include "ConfigUpdateThread.h"
#include "LogReaderThread.h"
#include "Syslogger.h"

#include <cstdint>
#include <string>
#include <vector>

class CAgentAppTestAccess
{
public:
    static void SetConfigThread(CAgentApp& app, ZRAgent::CConfigUpdateThread* thread) { app.m_configThread = thread; }
};

namespace benchfeed {

class ConfigThread : public ZRAgent::CConfigUpdateThread
{
public:
    void SetConfig(const std::string& xml);
};

// Syslog on to 127.0.0.1:`port` in `format` (0 plain, 1 CEF, 2 CEF with
// labels), facility 16.
class Source : public ZRAgent::CSyslogConfigSource
{
public:
    int port = 0;
    int format = 0;
    bool GetConfigurationTick(uint32_t& tick) const override;
    void GetSyslogSettings(bool& enabled, wxString& host, int& port, int& facility, int& format,
                           const wxString& source) const override;
    void GetHostIdentity(wxString& text, int& id) const override;
    void GetTenantInfo(int&, wxString&) const override {}
    bool IsTestMode() const override { return true; }
    wxString GetVendorDisplayName() const override { return "Veltrane"; }
    wxString GetProductDisplayName() const override { return "Qorvane Agent"; }
};

class Reader : public ZRAgent::CLogReaderThread
{
public:
    // True once the traffic event logger exists.
    bool Ready() const;
};

// 64 KiB of distinct IPv4 TCP records with Ethernet header, no data.
std::vector<uint8_t> Chunk();

} // namespace benchfeed
