// STUB of the driver event reader; replaced by the driver link work.
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CLogReaderThread : public CStubThread
{
public:
    CLogReaderThread() : CStubThread("CLogReaderThread") {}
    void OnSecurityConfigurationChanged() {}
    // No logger threads exist in the stub: every log name is empty.
    bool GetLogFilename(int /*log*/, wxString& name) const { name.clear(); return false; }
    bool PerformCacheMaintenance() { return true; }
};

} // namespace ZRAgent
