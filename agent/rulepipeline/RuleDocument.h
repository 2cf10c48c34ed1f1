// The rule-definition document as a whole: the root element "fset" around
// the three passes over the two rule writers (packet, then payload):
//
//   "<fset>\n"   PreUpdate of each writer (results not used)
//                Update of each writer (each success counts; a failure
//                makes the writing fail)
//   "</fset>\n"  PostUpdateCleanup of each writer (a failure makes the
//                writing fail)
//
// The caller holds the configuration lock (the writers keep per-document
// state and read the configuration in force).
#pragma once

#include "DriverInterface.h"
#include "SecureTextOutputStream.h"

namespace ZRAgent {

enum { RULE_WRITER_PACKET = 0, RULE_WRITER_PAYLOAD = 1, RULE_WRITER_COUNT = 2 };

// Writes the document of `config` into `out`; `count` is raised by one per
// writer whose Update succeeded. An absent writer (null slot) is reported
// and skipped in every pass. True when every Update and PostUpdateCleanup
// succeeded.
bool WriteRuleDocument(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out,
                       CDriverInterface* const writers[RULE_WRITER_COUNT], const CHostInterfaces& interfaces,
                       int& count);

} // namespace ZRAgent
