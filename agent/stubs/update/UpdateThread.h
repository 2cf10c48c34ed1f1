// STAND-IN of the update thread base and the update client; replaced by
// the update component (agent/update/).
#pragma once

#include "StubThread.h"

#include "rpc/XMLObject.h"

namespace ZRAgent {

class CUpdateThread : public CStubThread
{
public:
    using CStubThread::CStubThread;
    void OnSecurityConfigurationChanged() { Note("OnSecurityConfigurationChanged"); }
    // Component information record (the caller owns it); none in the stand-in.
    virtual QvaCore::XMLObject* GetComponentInfo(int& code, wxString& text)
    {
        Note("GetComponentInfo");
        code = 0;
        text.clear();
        return new QvaCore::XMLObject("VxComponentInfoResult");
    }
    // Component-update requests: nothing to update in the stand-in.
    bool RequestUpdate(const void* /*request*/, int& code, wxString& text)
    {
        Note("RequestUpdate");
        code = 0;
        text.clear();
        return true;
    }
};

class CSyncoraThread : public CUpdateThread
{
public:
    CSyncoraThread() : CUpdateThread("CSyncoraThread") {}
    // Components to be told of updates; the stand-in updates nothing.
    bool RegisterComponentNotifier(const char* /*name*/, int /*componentClass*/, int /*componentType*/,
                                   int (*/*load*/)(), int (*/*unload*/)())
    {
        Note("RegisterComponentNotifier");
        return true;
    }
};

} // namespace ZRAgent
