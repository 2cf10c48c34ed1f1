// Fault switches for tests of the real agent binary.
//
// Only the test-only variant qv_agent_testseams links the seam
// (TestFaults.cpp): there the environment variable QV_AGENT_TEST_FAULT holds
// a comma-separated list of names; each makes one start-up step fail or
// behave so that a test of the binary can reach an exit status or a wait
// that normal running cannot produce here:
//   config-thread   the configuration thread cannot be created (status 4)
//   config-never    the configuration thread never reports its configuration
//   listen-create   the listen thread cannot be created        (status 6)
//   listen-never    the listen thread never opens its socket
//   listen-terminate the listen thread sets the terminate flag instead
//   signals         the signal handlers cannot be installed    (status 5)
//   start-slow      the module threads start 3 s after the listener is ready
//   li-rules        the configuration holds log-inspection rules and decoders
//   cmd-hook-before the command hook before each `cmd` request answers false
//   cmd-hook-after  the command hook after each `cmd` request answers false
//   cert-tmp-create      a credential install cannot create its tmp file
//   cert-old-undeletable a credential install cannot replace the old file
//   cert-rename          a credential install's rename is refused
//
// The shipped qv_agent links TestFaultsOff.cpp instead: no fault is ever
// active and the environment is not read.
#pragma once

namespace ZRAgent {

bool TestFaultActive(const char* name);

} // namespace ZRAgent
