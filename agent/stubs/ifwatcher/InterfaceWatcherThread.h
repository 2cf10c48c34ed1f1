// STAND-IN of the interface watcher; replaced by the interface watcher
// component (agent/ifwatcher/).
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CInterfaceWatcherThread : public CStubThread
{
public:
    CInterfaceWatcherThread() : CStubThread("CInterfaceWatcherThread") {}
    bool IsListenPortOpen(int /*protocol*/, int /*port*/) const { return false; }
    void OnInterfacesChanged() { Note("OnInterfacesChanged"); Awaken(); }
};

} // namespace ZRAgent
