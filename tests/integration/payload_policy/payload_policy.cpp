#include "payload_policy.h"

#include <sstream>

#include "config/PkiFixtures.h"

namespace pldtest {

namespace {

// The SSL credential and the host configuration on the connection type's
// port, on every interface; empty without a credential.
std::string SslPart(const PayloadPolicy &p)
{
    if (p.ssl.type.empty())
        return "";
    std::ostringstream x;
    x << " <SslCredentials><SslCredential id=\"" << p.sslCredentialId << "\" name=\"server key\" type=\"" << p.ssl.type
      << "\" data=\"" << p.ssl.data << "\" passPhrase=\"" << p.ssl.passPhrase << "\"/></SslCredentials>\n"
      << " <SslHostConfigurations><SslHostConfiguration id=\"" << p.sslHostId << "\" name=\"tls server\""
      << " sslCredentialId=\"" << p.sslCredentialId << "\" allInterfaces=\"true\" portType=\"1\" ports=\"" << p.port
      << "\"/></SslHostConfigurations>\n";
    return x.str();
}

} // namespace

std::string Policy(const PayloadPolicy &p)
{
    std::ostringstream x;
    x << "<SecurityConfiguration>\n"
      << " <ConnectionTypes><ConnectionType id=\"" << p.connectionTypeId << "\" name=\"web\" direction=\"1\""
      << " protocol=\"6\" portType=\"1\" ports=\"" << p.port << "\"/></ConnectionTypes>\n"
      << " <PayloadFilters><PayloadFilter id=\"" << p.filterId << "\" name=\"literal in a request\""
      << " connectionTypeId=\"" << p.connectionTypeId << "\" priority=\"1\" logDrop=\"true\" ruleText=\""
      << cfgtest::Base64(p.ruleText, true) << "\"/></PayloadFilters>\n"
      << SslPart(p) << " <PayloadFilterSetting SSLSessionTime=\"36000000000\" urepBlockMode=\"" << p.urepBlockMode
      << "\" debugMode=\"" << (p.debugMode ? "true" : "false") << "\"/>\n"
      << " <SecurityProfile><PayloadFilterAssignment filterId=\"" << p.filterId
      << "\" allInterfaces=\"true\" disabled=\"false\"/></SecurityProfile>\n"
      << " <AgentConfiguration heartbeatSeconds=\"600\" dpiEnabled=\"true\"/>\n"
      << "</SecurityConfiguration>\n";
    return x.str();
}

void StoreSignedPolicy(const agenttest::AgentProcess &agent, const PayloadPolicy &p, const std::string &device)
{
    cfgtest::KeyCert manager("manager"), own("agent");
    std::string signedText = cfgtest::Base64(cfgtest::SignDer(Policy(p), manager));
    agent.WriteIni("DriverDevice=" + device + "\n");
    // Credentials of its own (without them it makes new ones and drops the
    // manager certificate) and the manager's certificate.
    agent.WriteFile("work/" + agent.Name() + ".crt", own.CertPem() + own.KeyPem());
    agent.WriteFile("work/" + agent.Name() + "_qvm.crt", manager.CertPem());
    agent.WriteFile("work/" + agent.Name() + ".config",
                    "<SignedSecurityConfiguration>\n" + signedText + "\n</SignedSecurityConfiguration>\n");
}

} // namespace pldtest
