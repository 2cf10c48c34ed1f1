// The update-source arrays handed to the update libraries. The records
// (UDLRELAY_Source, UDLRELAY_Proxy) and their layout checks are the update
// libraries' own (udl/Udl.h).
//
// Everything is malloc'd and owned by the caller; FreeUpdateSources wipes
// the texts (the proxy passwords) before freeing them.
#pragma once

#include "udl/Udl.h"

#include <cstddef>
#include <cstdint>

namespace ZRAgent {

using ::UDLRELAY_Proxy;
using ::UDLRELAY_Source;

// A malloc'd wide copy of an 8-bit text (the local conversion).
wchar_t* stringToWc(const char* text);
// Wipes and frees the arrays of getAgentConfigurationSyncoraSources.
void FreeUpdateSources(UDLRELAY_Source* sources, unsigned count, uint64_t* priorities, UDLRELAY_Proxy* proxies,
                       unsigned proxyCount);

} // namespace ZRAgent
