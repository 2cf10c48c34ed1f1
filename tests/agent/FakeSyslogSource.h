// Syslog settings of a test: every answer is a field the test sets, so a
// case changes the tick, the port or the format by assignment. The
// destination is loopback; the default port is discard (9).
#pragma once

#include "Syslogger.h"

#include <wx/string.h>

#include <cstdint>

namespace agenttest {

class FakeSyslogSource : public ZRAgent::CSyslogConfigSource
{
public:
    uint32_t tick = 1;
    int port = 9;
    int facility = 16;
    int format = 0;
    wxString identity;
    int hostId = 0;
    bool testMode = false;
    wxString vendor = "V";
    wxString product = "P";

    bool GetConfigurationTick(uint32_t& t) const override
    {
        t = tick;
        return true;
    }
    void GetSyslogSettings(bool& enabled, wxString& host, int& p, int& f, int& fmt, const wxString&) const override
    {
        enabled = true;
        host = "127.0.0.1";
        p = port;
        f = facility;
        fmt = format;
    }
    void GetHostIdentity(wxString& text, int& id) const override
    {
        text = identity;
        id = hostId;
    }
    void GetTenantInfo(int& id, wxString& name) const override
    {
        id = 0;
        name.clear();
    }
    bool IsTestMode() const override { return testMode; }
    wxString GetVendorDisplayName() const override { return vendor; }
    wxString GetProductDisplayName() const override { return product; }
};

} // namespace agenttest
