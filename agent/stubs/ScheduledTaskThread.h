// STUB of the scheduled-task thread; replaced by the manager channel work.
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CScheduledTaskThread : public CStubThread
{
public:
    CScheduledTaskThread() : CStubThread("CScheduledTaskThread") {}
    void OnSecurityConfigurationChanged() { Note("OnSecurityConfigurationChanged"); }
};

} // namespace ZRAgent
