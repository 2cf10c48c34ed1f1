// Test-only fault switches of qv_agent.
//
// The environment variable QV_AGENT_TEST_FAULT holds a comma-separated list
// of names; each makes one start-up step fail or behave so that a test of
// the real binary can reach an exit status or a wait that normal running
// cannot produce here:
//   config-thread   the configuration thread cannot be created (status 4)
//   config-never    the configuration thread never reports its configuration
//   listen-create   the listen thread cannot be created        (status 6)
//   listen-never    the listen thread never opens its socket
//   listen-terminate the listen thread sets the terminate flag instead
//   signals         the signal handlers cannot be installed    (status 5)
//   li-rules        the configuration holds log-inspection rules and decoders
//
// QV_AGENT_PID_DIR replaces the pid-file directory /var/run, so that tests
// can run daemons side by side without touching the system's directory.
#pragma once

namespace ZRAgent {

bool TestFaultActive(const char* name);

} // namespace ZRAgent
