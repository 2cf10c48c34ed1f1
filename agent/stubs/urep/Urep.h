// STAND-IN of the URL-reputation event store; replaced by the URL reputation
// component (agent/urep/).
#pragma once

#include "qvacore/Trace.h"
#include "rpc/Events.h"

#include <cstdint>

namespace ZRAgent {

class CUrep
{
public:
    static void Start() { QvaCore::LogTrace("Appl", "stub CUrep::Start"); }
    static void Stop() { QvaCore::LogTrace("Appl", "stub CUrep::Stop"); }
    static void OnDeactivate(void* /*caller*/) { QvaCore::LogTrace("Appl", "stub CUrep::OnDeactivate"); }
    // No store: an empty reply.
    static ZRRpc::CEvents* GetUrepEvents(void* /*caller*/, int64_t /*lastId*/, int64_t /*from*/, int64_t /*to*/,
                                         int /*max*/, int& /*status*/, wxString& /*text*/)
    {
        QvaCore::LogTrace("Appl", "stub CUrep::GetUrepEvents");
        return new ZRRpc::CEvents;
    }
};

} // namespace ZRAgent
