// STUBS of the command table; replaced by the manager channel work
// (command handler and connection threads).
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
