// The manager's policy of the end-to-end payload test, in the
// security-configuration dialect: one connection type (inbound TCP to one
// port) and one payload filter on it, assigned to every interface, whose
// rule text is given as the manager sends it (base64 in `ruleText`); and
// the agent's working directory holding it signed, with the manager
// certificate it is signed with.
#pragma once

#include <cstdint>
#include <string>

#include "AgentProcess.h"

namespace pldtest {

struct PayloadPolicy
{
    uint32_t connectionTypeId = 300;
    uint16_t port = 80;
    uint32_t filterId = 6001;
    std::string ruleText;   // the payload filter's rules, as decoded
    bool debugMode = false; // the payload settings' debugMode
    uint32_t urepBlockMode = 1;
    // With a credential: the connection type's port is an SSL host
    // configuration whose key service decrypts with this credential
    // (`type` "PEM" or "P12", `data` its Base64 text, `passPhrase`).
    struct Ssl
    {
        std::string type;
        std::string data;
        std::string passPhrase;
    } ssl;
    uint32_t sslHostId = 80;
    uint32_t sslCredentialId = 70;
};

// The SecurityConfiguration XML.
std::string Policy(const PayloadPolicy &p);

// Stores the policy, signed by a new manager certificate, with that
// certificate and credentials of the agent's own in the agent's working
// directory, and names `device` as its driver.
void StoreSignedPolicy(const agenttest::AgentProcess &agent, const PayloadPolicy &p, const std::string &device);

} // namespace pldtest
