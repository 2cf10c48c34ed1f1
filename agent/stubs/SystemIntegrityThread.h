// STUB of the integrity controller; replaced by the integrity monitoring work.
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CSystemIntegrityThread : public CStubThread
{
public:
    CSystemIntegrityThread() : CStubThread("CSystemIntegrityThread") {}
    void OnSecurityConfigurationChanged() {}
    bool IsSystemIntegrityScanRunning() const { return false; }
};

} // namespace ZRAgent
