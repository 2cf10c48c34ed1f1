// STAND-IN of the driver event reader; replaced by the log reader component
// (agent/logreader/).
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CLogReaderThread : public CStubThread
{
public:
    CLogReaderThread() : CStubThread("CLogReaderThread") {}
    void OnSecurityConfigurationChanged() { Note("OnSecurityConfigurationChanged"); }
    // No logger threads: nothing to read back; the callback is not called.
    bool GetLogData(int /*log*/, long /*from*/, long /*to*/, const wxString& /*filter*/, void* /*callback*/,
                    void* /*context*/)
    {
        Note("GetLogData");
        return true;
    }
    // No logger threads exist in the stub: every log name is empty.
    bool GetLogFilename(int /*log*/, wxString& name) const { name.clear(); return false; }
    bool PerformCacheMaintenance() { return true; }
};

} // namespace ZRAgent
