// STAND-INS of the command table and the connection threads; replaced by
// the command interface (agent/commands/).
#pragma once

#include "qvacore/Trace.h"

namespace ZRAgent {

class CCommandHandler
{
public:
    static void Init() { QvaCore::LogTrace("Appl", "stub CCommandHandler::Init"); }
};

class CConnectionThread
{
public:
    static void RemoveAllProtocolCommands() { QvaCore::LogTrace("Appl", "stub RemoveAllProtocolCommands"); }
};

} // namespace ZRAgent
