// STUB of the configuration thread; replaced by the configuration thread
// work (signed configuration, rule pipeline, driver commands, getters).
// It reports its configuration loaded at once and serves an empty policy.
#pragma once

#include "StubThread.h"
#include "TestFaults.h"

#include "qvacore/HostMetaData.h"

#include <atomic>

#include "rpc/SecurityConfiguration.h"

namespace ZRAgent {

class CConfigUpdateThread : public CStubThread
{
public:
    typedef bool (*HostMetaDataCallback)(const QvaCore::CHostMetaData& record, void* context);

    CConfigUpdateThread() : CStubThread("CConfigUpdateThread") {}

    bool getConfigOK() const { return m_configOK.load(std::memory_order_acquire); }

    // Rules and decoders of the log-inspection part (the stub has none; the
    // test fault "li-rules" makes it report one of each).
    void getLogInspectionRuleCounts(unsigned long& rules, unsigned long& decoders) const
    {
        bool some = TestFaultActive("li-rules");
        rules = some ? 1 : 0;
        decoders = some ? 1 : 0;
    }

    // Calls back once per host-metadata record of the agent configuration.
    void getAgentConfigurationHostMetaDatas(HostMetaDataCallback callback, void* context) const
    {
        (void)callback;
        (void)context;
    }

    // The target reset to its defaults, then a copy of the configuration in
    // force (the stub has none beyond the defaults).
    void getSecurityConfiguration(ZRRpc::CSecurityConfiguration& target) const { target.SetToDefaults(); }

protected:
    void OnStarted() override
    {
        if (!TestFaultActive("config-never"))
            m_configOK.store(true, std::memory_order_release);
    }

private:
    std::atomic<bool> m_configOK{false};
};

} // namespace ZRAgent
