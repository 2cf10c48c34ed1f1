// The update sources and proxies of the configuration, as the arrays of the
// update libraries (UpdateSources.h), and the file "relaylist".
#include "ConfigUpdateThread.h"
#include "UpdateSources.h"

#include "qvacore/Files.h"
#include "qvacore/Text.h"
#include "qvacore/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <fcntl.h>
#include <unistd.h>

namespace ZRAgent {

namespace {

void FreeWide(wchar_t* text)
{
    if (text != nullptr) {
        QvaCore::ScrubBytes(text, wcslen(text) * sizeof(wchar_t));
        free(text);
    }
}

wchar_t* Wide(const wxString& text)
{
    return stringToWc(text.mb_str(wxConvLibc));
}

} // namespace

wchar_t* stringToWc(const char* text)
{
    wxWCharBuffer wide = wxConvLibc.cMB2WC(text != nullptr ? text : "");
    const wchar_t* src = wide.data() != nullptr ? wide.data() : L"";
    size_t n = wcslen(src);
    wchar_t* out = static_cast<wchar_t*>(malloc((n + 1) * sizeof(wchar_t)));
    if (out != nullptr)
        wmemcpy(out, src, n + 1);
    return out;
}

void FreeUpdateSources(UDLRELAY_Source* sources, unsigned count, uint64_t* priorities, UDLRELAY_Proxy* proxies,
                       unsigned proxyCount)
{
    for (unsigned i = 0; sources != nullptr && i < count; ++i)
        FreeWide(sources[i].url);
    for (unsigned i = 0; proxies != nullptr && i < proxyCount; ++i) {
        FreeWide(proxies[i].server);
        FreeWide(proxies[i].user);
        FreeWide(proxies[i].password);
    }
    free(sources);
    free(priorities);
    free(proxies);
}

bool CConfigUpdateThread::getAgentConfigurationSyncoraSources(UDLRELAY_Source** sources, uint64_t** priorities,
                                                              unsigned& count, UDLRELAY_Proxy** proxies,
                                                              unsigned& proxyCount) const
{
    std::lock_guard<std::mutex> hold(m_configLock);
    if (!m_config)
        return false;
    const QvaCore::XMLObject* sourceList = m_config->FindChild("UpdateSources");
    const QvaCore::XMLObject* proxyList = m_config->FindChild("Proxies");
    std::vector<const QvaCore::XMLObject*> srcs, prxs;
    if (sourceList != nullptr)
        for (const auto& c : sourceList->GetChildren())
            if (c->GetElementName() == "UpdateSource")
                srcs.push_back(c.get());
    if (proxyList != nullptr)
        for (const auto& c : proxyList->GetChildren())
            if (c->GetElementName() == "Proxy")
                prxs.push_back(c.get());
    count = static_cast<unsigned>(srcs.size());
    proxyCount = static_cast<unsigned>(prxs.size());
    QvaCore::LogTrace("Cfg", "UpdateSources() - count=%d", static_cast<int>(count));
    if (count == 0) {
        proxyCount = 0;
        return false;
    }
    UDLRELAY_Source* s = static_cast<UDLRELAY_Source*>(calloc(count, sizeof(UDLRELAY_Source)));
    UDLRELAY_Proxy* p = proxyCount != 0 ? static_cast<UDLRELAY_Proxy*>(calloc(proxyCount, sizeof(UDLRELAY_Proxy)))
                                        : nullptr;
    uint64_t* pri = static_cast<uint64_t*>(calloc(count, sizeof(uint64_t)));
    if (s == nullptr || pri == nullptr || (proxyCount != 0 && p == nullptr)) {
        QvaCore::LogTrace("Cfg", "UpdateSources() - Out of memory");
        free(s);
        free(p);
        free(pri);
        *sources = nullptr;
        *priorities = nullptr;
        *proxies = nullptr;
        return false;
    }
    for (unsigned i = 0; i < proxyCount; ++i) {
        p[i].type = prxs[i]->GetAttributeInt("protocol") != 0 ? 1 : 0;
        p[i].server = Wide(prxs[i]->GetAttribute("server"));
        p[i].port = static_cast<uint16_t>(prxs[i]->GetAttributeInt("port"));
        p[i].user = Wide(prxs[i]->GetAttribute("user"));
        p[i].password = Wide(prxs[i]->GetAttribute("password"));
    }
    for (unsigned i = 0; i < count; ++i) {
        wxString url = srcs[i]->GetAttribute("url");
        int64_t proxyId = srcs[i]->GetAttributeInt("proxyId");
        int32_t priority = static_cast<int32_t>(srcs[i]->GetAttributeInt("priority"));
        QvaCore::LogTrace("Cfg", "UpdateSources() - %s proxy=%d pri=%d", url, static_cast<int>(proxyId), priority);
        pri[i] = static_cast<uint64_t>(static_cast<int64_t>(priority));
        s[i].url = Wide(url);
        if (proxyId != 0) {
            for (unsigned j = 0; j < proxyCount; ++j)
                if (prxs[j]->GetAttributeInt("id") == proxyId)
                    s[i].proxy = &p[j];
            if (s[i].proxy == nullptr)
                QvaCore::LogTrace("Cfg", "UpdateSources() - proxy [%d] not found", static_cast<int>(proxyId));
        }
    }
    int fd = open("relaylist", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) {
        QvaCore::SecureFileOrDirectory("relaylist", false);
        for (const QvaCore::XMLObject* src : srcs) {
            std::string line = std::string(src->GetAttribute("url").mb_str(wxConvLibc)) + "\n";
            if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
        }
        close(fd);
    }
    *sources = s;
    *priorities = pri;
    *proxies = p;
    return true;
}

} // namespace ZRAgent
