// ZRAgent::CCollectEnvInfoThread: a one-shot thread that has the platform
// library collect host environment information. The agent does not create
// one at present; the class is kept for the diagnostics that use it.
#pragma once

#include "qvacore/Runnable.h"

namespace ZRAgent {

class CCollectEnvInfoThread : public QvaCore::CRunnable
{
public:
    CCollectEnvInfoThread() : CRunnable(false, -1, true) {}
    wxString GetThreadName() const override { return "CCollectEnvInfoThread"; }

    // The value of the ini key "EnableHTTPLog" as CollectEnvInfo takes it:
    // true only for "true" in any letter case.
    static bool EnableHttpLogFromIni(const wxString& value);

protected:
    void OnRun() override;
};

} // namespace ZRAgent
