// STAND-IN of the relay server; replaced by the relay component
// (agent/relay/). Like the real one it is an update thread.
#pragma once

#include "UpdateThread.h"

namespace ZRAgent {

class CRelayServer : public CUpdateThread
{
public:
    CRelayServer() : CUpdateThread("CRelayServer") {}
    bool EnableWebServer() { Note("EnableWebServer"); return m_webServerWorks; }
    bool DisableWebServer() { Note("DisableWebServer"); return m_webServerWorks; }
    bool m_webServerWorks = true; // tests: false makes both fail
};

} // namespace ZRAgent
