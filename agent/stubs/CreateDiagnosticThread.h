// STUB of the diagnostic package thread; replaced by the manager channel work.
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CCreateDiagnosticThread : public CStubThread
{
public:
    CCreateDiagnosticThread() : CStubThread("CCreateDiagnosticThread") {}
    // Start-up check for a new system crash dump: nothing on this platform yet.
    static void CheckForCrashAndSaveSnapshot() { QvaCore::LogTrace("Appl", "stub CheckForCrashAndSaveSnapshot"); }
};

} // namespace ZRAgent
