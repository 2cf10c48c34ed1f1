#include "rpc/AgentEvent.h"

namespace ZRRpc {

int32_t CAgentEvent::ToSeverity(wxLogLevel level)
{
    switch (level) {
    case wxLOG_FatalError: return 4;
    case wxLOG_Error: return 3;
    case wxLOG_Warning: return 2;
    case wxLOG_Message: return 1;
    default: return 0;
    }
}

} // namespace ZRRpc
