// The agent's peers (manager, update sources, proxies) and the IPv4
// addresses their hosts resolve to, which the driver's blacklist must
// never hold.
#include "ConfigUpdateThread.h"

#include "AgentHelpers.h"

#include "qvacore/Http.h"
#include "qvacore/Bytes.h"
#include "qvacore/Time.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace ZRAgent {

namespace {

void AddUrlHosts(const wxString& urls, std::vector<wxString>& hosts)
{
    std::vector<wxString> entries;
    Tokenize(entries, urls, ",");
    for (const wxString& entry : entries) {
        wxString host;
        bool ipv6 = false;
        int port = 0;
        if (QvaCore::CHTTP::SplitURL(entry.Strip(wxString::both), host, ipv6, port) && !ipv6)
            hosts.push_back(host);
    }
}

void AddChildAttributes(const QvaCore::XMLObject* list, const char* item, const char* attribute,
                        std::vector<wxString>& texts)
{
    if (list == nullptr)
        return;
    for (const auto& c : list->GetChildren())
        if (c->GetElementName() == item)
            texts.push_back(c->GetAttribute(attribute));
}

// Every IPv4 address of the host (a name or an address text).
void Resolve(const wxString& host, std::set<uint32_t>& addresses)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    std::string name = QvaCore::ToBytes(host);
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0)
        return;
    for (const struct addrinfo* a = result; a != nullptr; a = a->ai_next)
        if (a->ai_family == AF_INET)
            addresses.insert(reinterpret_cast<const struct sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
}

} // namespace

std::vector<wxString> CConfigUpdateThread::getAgentPeerHosts() const
{
    std::vector<wxString> hosts;
    std::lock_guard<std::mutex> hold(m_configLock);
    if (!m_config)
        return hosts;
    if (const QvaCore::XMLObject* agent = m_config->GetAgentConfiguration()) {
        AddUrlHosts(agent->GetAttribute("managerUrl"), hosts);
        AddUrlHosts(agent->GetAttribute("managerUrl2"), hosts);
    }
    std::vector<wxString> sources;
    AddChildAttributes(m_config->FindChild("UpdateSources"), "UpdateSource", "url", sources);
    for (const wxString& url : sources)
        AddUrlHosts(url, hosts);
    AddChildAttributes(m_config->FindChild("Proxies"), "Proxy", "server", hosts);
    return hosts;
}

bool CConfigUpdateThread::IsAgentPeerAddress(uint32_t address)
{
    const uint32_t tick = getConfigurationTickCount();
    const uint32_t now = QvaCore::SystemTickCount();
    std::lock_guard<std::mutex> hold(m_peerLock);
    if (!m_peersResolved || tick != m_peerTick || now - m_peerResolvedAt >= s_PeerRefreshMs) {
        m_peerAddresses.clear();
        for (const wxString& host : getAgentPeerHosts())
            Resolve(host, m_peerAddresses);
        m_peersResolved = true;
        m_peerTick = tick;
        m_peerResolvedAt = now;
    }
    return m_peerAddresses.count(address) != 0;
}

} // namespace ZRAgent
