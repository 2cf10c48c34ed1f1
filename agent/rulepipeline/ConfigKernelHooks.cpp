// The kernel update of the configuration thread: the rule pipeline
// (RulePipeline.cpp) over this thread's configuration, lock and driver. The
// driver commands are in ConfigDriverCommands.cpp. Tests derive from the
// thread and override these members.
#include "ConfigUpdateThread.h"

#include "AgentApp.h"

#include "ConfigPipelineHost.h"
#include "PacketDriverInterface.h"
#include "PayloadDriverInterface.h"

namespace ZRAgent {

bool CConfigUpdateThread::UpdateKernel()
{
    CConfigPipelineHost host(*this, m_configLock, m_config, m_signedDocument, m_driver, m_imageSizeWarningLimit);
    return ConfigRulePipeline().UpdateKernel(host);
}

bool CConfigUpdateThread::WriteRules(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out)
{
    CConfigPipelineHost host(*this, m_configLock, m_config, m_signedDocument, m_driver, m_imageSizeWarningLimit);
    const CHostInterfaces none;
    return ConfigRulePipeline().WriteRules(host, config, out, &none);
}

bool CConfigUpdateThread::getInterfaceName(const std::string& mac, wxString& name)
{
    CConfigPipelineHost host(*this, m_configLock, m_config, m_signedDocument, m_driver, m_imageSizeWarningLimit);
    return ConfigRulePipeline().getInterfaceName(host, mac, name);
}

uint64_t CConfigUpdateThread::getLookupGeneration() const
{
    return static_cast<uint64_t>(s_configGeneration.load(std::memory_order_acquire)) << 32 |
           ConfigRulePipeline().InterfaceGeneration();
}

// Writers set by the embedding program (tests) stay in their slots.
void CConfigUpdateThread::InstallRuleWriters()
{
    CRulePipeline& pipeline = ConfigRulePipeline();
    CAgentApp* app = RunningAgentApp();
    if (pipeline.GetWriter(RULE_WRITER_PACKET) == nullptr) {
        m_packetWriter.reset(new CPacketDriverInterface);
        if (app != nullptr) {
            m_packetWriter->SetListenPort(app->GetListenPort());
            m_packetWriter->SetIni(app->GetIniConfig());
        }
        pipeline.SetWriter(RULE_WRITER_PACKET, m_packetWriter.get());
    }
    if (pipeline.GetWriter(RULE_WRITER_PAYLOAD) == nullptr) {
        m_payloadWriter.reset(new CPayloadDriverInterface);
        if (app != nullptr)
            m_payloadWriter->SetIni(app->GetIniConfig());
        pipeline.SetWriter(RULE_WRITER_PAYLOAD, m_payloadWriter.get());
    }
}

void CConfigUpdateThread::RemoveRuleWriters()
{
    CRulePipeline& pipeline = ConfigRulePipeline();
    if (m_packetWriter && pipeline.GetWriter(RULE_WRITER_PACKET) == m_packetWriter.get())
        pipeline.SetWriter(RULE_WRITER_PACKET, nullptr);
    if (m_payloadWriter && pipeline.GetWriter(RULE_WRITER_PAYLOAD) == m_payloadWriter.get())
        pipeline.SetWriter(RULE_WRITER_PAYLOAD, nullptr);
    m_packetWriter.reset();
    m_payloadWriter.reset();
}

// Tells the other modules through the application (tests override it).
void CConfigUpdateThread::OnSecurityConfigurationChanged()
{
    if (CAgentApp* app = RunningAgentApp())
        app->OnSecurityConfigurationChanged();
}

} // namespace ZRAgent
