#include "logreader_feed.h"

#include "qvi.h"
#include "qvi_backend.h"

#include <cstring>
#include <mutex>

namespace benchfeed {

void ConfigThread::SetConfig(const std::string& xml)
{
    ZRRpc::CSecurityConfiguration* c = new ZRRpc::CSecurityConfiguration;
    c->FromXMLBytes(xml);
    std::lock_guard<std::mutex> hold(m_configLock);
    m_config.reset(c);
    ConfigChangedHaveLock();
    m_configTick = 5;
}

bool Source::GetConfigurationTick(uint32_t& tick) const
{
    tick = 7;
    return true;
}

void Source::GetSyslogSettings(bool& e, wxString& h, int& p, int& f, int& fmt, const wxString&) const
{
    e = true;
    h = "127.0.0.1";
    p = port;
    f = 16;
    fmt = format;
}

void Source::GetHostIdentity(wxString& text, int& id) const
{
    text.clear();
    id = 42;
}

bool Reader::Ready() const
{
    wxString name;
    return GetLogFilename(0, name);
}

std::vector<uint8_t> Chunk()
{
    std::vector<uint8_t> out;
    for (uint32_t id = 1; out.size() + 176 <= QVI_CHANNEL_BYTES; id++) {
        uint8_t r[176] = {};
        qvi_put_u32(r, 0, 1700000000);
        qvi_put_u32(r, 16, 176);
        qvi_put_u16(r, 20, 1);
        qvi_put_u32(r, 24, id);
        r[38] = 0x5F;
        qvi_put_u32(r, 40, 6);
        qvi_put_u32(r, 52, 60);
        qvi_put_u32(r, 96, 1);
        const uint8_t eth[14] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 8, 0};
        memcpy(r + 102, eth, sizeof eth);
        r[116] = 0x45;
        r[125] = 6;
        const uint8_t ips[8] = {10, 0, 0, 1, 10, 0, 0, 2};
        memcpy(r + 128, ips, sizeof ips);
        r[156] = static_cast<uint8_t>(id >> 8);
        r[157] = static_cast<uint8_t>(id);
        r[159] = 80;
        r[169] = 0x12;
        out.insert(out.end(), r, r + sizeof r);
    }
    return out;
}

} // namespace benchfeed
