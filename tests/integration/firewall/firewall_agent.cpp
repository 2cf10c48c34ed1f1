#include "firewall_agent.h"

#include "config/PkiFixtures.h"
#include "files.h"

#include <chrono>
#include <thread>

using qva::test::PathExists;

namespace fwtest {

bool StartSignedAgent(agenttest::AgentProcess &a, const netns::Topology &topo, const std::string &control,
                      const std::string &policy, const std::string &ini)
{
    cfgtest::KeyCert manager("manager"), own("agent");
    std::string signedText = cfgtest::Base64(cfgtest::SignDer(policy, manager));
    a.WriteIni("DriverDevice=" + control + "\n" + ini);
    // Credentials of its own (without them it makes new ones and drops
    // the manager certificate) and the manager's certificate.
    a.WriteFile("work/" + a.Name() + ".crt", own.CertPem() + own.KeyPem());
    a.WriteFile("work/" + a.Name() + "_qvm.crt", manager.CertPem());
    a.WriteFile("work/" + a.Name() + ".config",
                "<SignedSecurityConfiguration>\n" + signedText + "\n</SignedSecurityConfiguration>\n");
    a.environment.push_back({"TZ", "UTC"});
    bool started = false;
    std::thread([&] { started = topo.enter('h') && a.Start({"-d", "-w", a.Work(), "-c", QVC_PROGRAM}); }).join();
    return started;
}

bool WaitForAgentImage(qvi_handle *handle, const agenttest::AgentProcess &agent, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        qvi_filter_variable v{90, 0};
        if (qvi_get_varv(handle, &v) == 0 && v.value == 1 &&
            qva::test::PathExists(agent.Work() + "/config.bin"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace fwtest
