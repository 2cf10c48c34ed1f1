// STUB of the URL-reputation event store; replaced by the driver link work.
#pragma once

#include "qvacore/Trace.h"

namespace ZRAgent {

class CUrep
{
public:
    static void Start() { QvaCore::LogTrace("Appl", "stub CUrep::Start"); }
    static void Stop() { QvaCore::LogTrace("Appl", "stub CUrep::Stop"); }
    static void OnDeactivate(void* /*caller*/) { QvaCore::LogTrace("Appl", "stub CUrep::OnDeactivate"); }
};

} // namespace ZRAgent
