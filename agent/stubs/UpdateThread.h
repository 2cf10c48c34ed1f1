// STUBS of the update client and the relay server; replaced by the
// manager channel work (update thread, relay server).
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CUpdateThread : public CStubThread
{
public:
    using CStubThread::CStubThread;
    void OnSecurityConfigurationChanged() {}
};

class CSyncoraThread : public CUpdateThread
{
public:
    CSyncoraThread() : CUpdateThread("CSyncoraThread") {}
};

class CRelayServer : public CUpdateThread
{
public:
    CRelayServer() : CUpdateThread("CRelayServer") {}
};

} // namespace ZRAgent
