// qv_agent for the end-to-end tests on the live wire: started in the host
// namespace with a signed policy, and the wait until the driver holds the
// image the agent compiled from it.
#pragma once

#include <string>

#include "AgentProcess.h"
#include "netns.h"
#include "qvi.h"

namespace fwtest {

// Starts the agent (not in test mode) in namespace H of `topo` with
// `policy` signed by a manager key made here, that manager's certificate
// and credentials of its own in its working directory; its ini names the
// wire daemon's `control` device, then holds `ini`. Needs QVC_PROGRAM.
bool StartSignedAgent(agenttest::AgentProcess &agent, const netns::Topology &topo, const std::string &control,
                      const std::string &policy, const std::string &ini = "");

// Waits until the daemon holds the agent's image: the firewall switched on
// (variable 90) and config.bin written.
bool WaitForAgentImage(qvi_handle *handle, const agenttest::AgentProcess &agent, int ms);

} // namespace fwtest
