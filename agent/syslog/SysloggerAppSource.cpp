// The syslog senders' settings as the application holds them: the
// configuration thread's getters, the test-mode switch and the display
// names.
#include "Syslogger.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

namespace ZRAgent {

namespace {

class CAppSyslogConfigSource : public CSyslogConfigSource
{
public:
    bool GetConfigurationTick(uint32_t& tick) const override
    {
        CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread();
        if (config == nullptr)
            return false;
        tick = config->getConfigurationTickCount();
        return true;
    }
    void GetSyslogSettings(bool& enabled, wxString& host, int& port, int& facility, int& format,
                           const wxString& source) const override
    {
        if (CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread())
            config->getAgentConfigurationSyslog(enabled, host, port, facility, format, source);
    }
    void GetHostIdentity(wxString& identity, int& hostId) const override
    {
        if (CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread())
            config->getAgentConfigurationHostIdentity(identity, hostId);
    }
    void GetTenantInfo(int& tenantId, wxString& tenantName) const override
    {
        if (CConfigUpdateThread* config = wxGetApp().GetConfigUpdateThread())
            config->getAgentConfigurationTenantInfo(tenantId, tenantName);
    }
    bool IsTestMode() const override { return wxGetApp().IsTestMode(); }
    wxString GetVendorDisplayName() const override { return wxGetApp().GetVendorDisplayName(); }
    wxString GetProductDisplayName() const override { return wxGetApp().GetProductDisplayName(); }
};

} // namespace

const CSyslogConfigSource& GetAppSyslogConfigSource()
{
    static const CAppSyslogConfigSource source;
    return source;
}

} // namespace ZRAgent
