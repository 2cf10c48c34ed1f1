// STUB of the SSL key-request thread; replaced by the driver link work.
#pragma once

#include "StubThread.h"

namespace ZRAgent {

class CSSLCertThread : public CStubThread
{
public:
    CSSLCertThread() : CStubThread("CSSLCertThread") {}
    void OnSecurityConfigurationChanged() { Note("OnSecurityConfigurationChanged"); }
    virtual bool CacheMaintenance() { return true; }
};

} // namespace ZRAgent
