// STAND-IN of the SSL key-request thread; replaced by the SSL certificate
// component (agent/sslcert/).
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
