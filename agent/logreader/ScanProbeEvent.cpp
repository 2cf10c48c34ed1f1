// CScanDetector: the probe events (agent events 7000 to 7004), the known
// probers that suppress repeated events, and blacklisting.
#include "ScanDetector.h"

#include "AgentApp.h"
#include "ConfigUpdateThread.h"

#include "rpc/ProbeConfiguration.h"

#include <wx/app.h>
#include <wx/log.h>

#include <cstdarg>

namespace ZRAgent {

namespace {

const int kEventBase = 7000;
const int32_t kMaxRetention = INT32_MAX;

} // namespace

wxString CScanDetector::AddressText(uint32_t address)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&address);
    return wxString::Format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

bool CScanDetector::BlacklistIp(uint32_t address, const wxString& text, uint32_t seconds, bool& refused)
{
    refused = false;
    CAgentApp* app = RunningAgentApp();
    CConfigUpdateThread* config = app != nullptr ? app->GetConfigUpdateThread() : nullptr;
    return config != nullptr && config->BlacklistIp(address, text, seconds, refused);
}

void CScanDetector::RequestEarlyHeartbeat()
{
    if (CAgentApp* app = RunningAgentApp())
        app->UpdateLastHeartbeatTimestamp(true);
}

bool CScanDetector::IsKnownProber(uint32_t source, int type) const
{
    std::lock_guard<std::mutex> hold(m_proberLock);
    return m_knownProbers.count(SourceKey(source, static_cast<uint8_t>(type))) != 0;
}

size_t CScanDetector::KnownProberCount() const
{
    std::lock_guard<std::mutex> hold(m_proberLock);
    return m_knownProbers.size();
}

bool CScanDetector::WriteProbeEvent(int type, uint32_t source, uint8_t protocol, const char* format, ...)
{
    if (type < 0 || type >= ZRRpc::CProbeConfiguration::s_TypeCount)
        return false;
    bool heartbeat = false;
    int32_t seconds = 0;
    {
        std::lock_guard<std::mutex> hold(m_probeLock);
        if ((m_configuredTypes & (1u << type)) == 0)
            return false;
        heartbeat = (m_heartbeatTypes & (1u << type)) != 0;
        seconds = m_blacklistSeconds[type];
    }
    // Expiry is compared as a signed 32-bit tick difference.
    const uint32_t retention = seconds <= 0                ? m_tuning.retentionMs
                               : seconds > kMaxRetention / 1000 ? kMaxRetention
                                                                : static_cast<uint32_t>(seconds) * 1000u;
    {
        // A fingerprint prober's null and Xmas packets are not reported.
        std::lock_guard<std::mutex> hold(m_proberLock);
        const SourceKey key(source, static_cast<uint8_t>(type));
        if (m_knownProbers.count(key) != 0)
            return true;
        if ((type == ZRRpc::CProbeConfiguration::NullScan || type == ZRRpc::CProbeConfiguration::XmasScan) &&
            m_knownProbers.count(SourceKey(source, ZRRpc::CProbeConfiguration::Fingerprint)) != 0)
            return true;
        if (m_knownProbers.size() < s_MaxEntries)
            m_knownProbers[key] = TickNow() + retention;
        else
            ++m_refused;
    }
    const wxString address = AddressText(source);
    int reported = seconds > 0 ? seconds : 0;
    if (seconds > 0) {
        bool refused = false;
        BlacklistIp(source, address, static_cast<uint32_t>(seconds), refused);
        if (refused)
            reported = 0;
    }
    wxString text = wxString::Format("%d|%.64s|%s|%d|%d", kEventBase + type, ZRRpc::CProbeConfiguration::toString(type),
                                     address, static_cast<int>(protocol), reported);
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        char extra[256];
        vsnprintf(extra, sizeof extra, format, args);
        va_end(args);
        text << "|" << extra;
    }
    wxLogInfo("%.2048s", text);
    if (heartbeat)
        RequestEarlyHeartbeat();
    return true;
}

void CScanDetector::ExpireKnownProbers()
{
    std::lock_guard<std::mutex> hold(m_proberLock);
    const uint32_t now = TickNow();
    for (auto it = m_knownProbers.begin(); it != m_knownProbers.end();) {
        if (static_cast<int32_t>(it->second - now) > 0) {
            ++it;
            continue;
        }
        if (m_trace)
            TraceLine(wxString::Format("Removing IP %s from list of known probing/attacking hosts for attack %.64s.",
                                       AddressText(it->first.first), ZRRpc::CProbeConfiguration::toString(it->first.second)));
        it = m_knownProbers.erase(it);
    }
}

} // namespace ZRAgent
