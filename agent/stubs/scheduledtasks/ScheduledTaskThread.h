// STAND-IN of the scheduled-task thread; replaced by the scheduled tasks
// component (agent/scheduledtasks/).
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
