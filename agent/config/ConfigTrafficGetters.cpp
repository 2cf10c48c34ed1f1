// The getters of the traffic loggers: traffic analysis and the packet- and
// payload-filter log settings, with their host lists parsed from the
// configuration's IP lists.
#include "ConfigUpdateThread.h"
#include "DriverInterface.h"

namespace ZRAgent {

namespace {

// A new host list from the IP list of that id, or null (no such list, or a
// text that does not parse).
std::list<IpSpace>* HostList(const ZRRpc::CSecurityConfiguration& config, int64_t ipListId)
{
    if (ipListId == 0)
        return nullptr;
    const QvaCore::XMLObject* list = config.FindIPList(ipListId);
    if (list == nullptr)
        return nullptr;
    std::list<IpSpace>* out = new std::list<IpSpace>;
    if (!CDriverInterface::ParseIpRange(list->GetAttribute("items"), *list, CDriverInterface::s_ObjectNameIpList,
                                        *out)) {
        delete out;
        return nullptr;
    }
    return out;
}

void Drop(std::list<IpSpace>*& list)
{
    delete list;
    list = nullptr;
}

} // namespace

void CConfigUpdateThread::getAgentConfigurationTrafficAnalysis(std::list<IpSpace>*& first,
                                                               std::list<IpSpace>*& second,
                                                               QvaCore::XMLObjectList& probeConfigurations) const
{
    Drop(first);
    Drop(second);
    probeConfigurations.ClearChildren();
    std::lock_guard<std::mutex> hold(m_configLock);
    const QvaCore::XMLObject* analysis = m_config ? m_config->FindChild("TrafficAnalysis") : nullptr;
    if (analysis == nullptr)
        return;
    first = HostList(*m_config, analysis->GetAttributeInt("firstIpListId"));
    second = HostList(*m_config, analysis->GetAttributeInt("secondIpListId"));
    if (const QvaCore::XMLObject* probes = analysis->FindChild("ProbeConfigurations"))
        for (const auto& c : probes->GetChildren()) {
            // Items of the caller's list class (typed probe records).
            std::unique_ptr<QvaCore::XMLObject> item = probeConfigurations.CreateChild(c->GetElementName());
            item->CopyFrom(*c);
            probeConfigurations.Add(std::move(item));
        }
}

void CConfigUpdateThread::GetAgentConfigurationLogging(const QvaCore::XMLObject* settings, int& fileSize,
                                                       int& fileCount, std::list<IpSpace>*& hosts,
                                                       unsigned long& cacheSize, int& cacheTime,
                                                       int& secondCacheTime) const
{
    Drop(hosts);
    if (settings == nullptr || !m_config)
        return;
    fileSize = static_cast<int>(settings->GetAttributeInt("fileSize"));
    fileCount = static_cast<int>(settings->GetAttributeInt("fileCount"));
    hosts = HostList(*m_config, settings->GetAttributeInt("ipListId"));
    cacheSize = static_cast<unsigned long>(static_cast<int64_t>(static_cast<int32_t>(settings->GetAttributeInt("cacheSize"))));
    cacheTime = static_cast<int>(settings->GetAttributeInt("cacheTime"));
    secondCacheTime = static_cast<int>(settings->GetAttributeInt("secondCacheTime"));
}

void CConfigUpdateThread::getAgentConfigurationPacketFilterLog(int& fileSize, int& fileCount,
                                                               std::list<IpSpace>*& hosts, unsigned long& cacheSize,
                                                               int& cacheTime, int& secondCacheTime) const
{
    std::lock_guard<std::mutex> hold(m_configLock);
    if (!m_config)
        return;
    GetAgentConfigurationLogging(m_config->FindChild("PacketFilterLogSettings"), fileSize, fileCount, hosts,
                                 cacheSize, cacheTime, secondCacheTime);
}

void CConfigUpdateThread::getAgentConfigurationPayloadFilterLog(int& fileSize, int& fileCount,
                                                                std::list<IpSpace>*& hosts, unsigned long& cacheSize,
                                                                int& cacheTime, int& secondCacheTime) const
{
    std::lock_guard<std::mutex> hold(m_configLock);
    if (!m_config)
        return;
    GetAgentConfigurationLogging(m_config->FindChild("PayloadFilterLogSettings"), fileSize, fileCount, hosts,
                                 cacheSize, cacheTime, secondCacheTime);
}

} // namespace ZRAgent
