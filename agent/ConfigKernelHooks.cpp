// Stand-ins for the kernel update and the driver commands of the
// configuration thread, until the rule pipeline and the driver commands
// replace this file. The kernel update stores the configuration in force
// (the part of it that needs no driver); the driver counts as open.
// Tests derive from the thread and override these members.
#include "ConfigUpdateThread.h"

#include "qvacore/Trace.h"

namespace ZRAgent {

bool CConfigUpdateThread::UpdateKernel()
{
    QvaCore::LogTrace("Cfg", "UpdateKernel()");
    return SaveCurrentConfig();
}

bool CConfigUpdateThread::OpenDriver(bool report)
{
    (void)report;
    QvaCore::LogTrace("Cfg", "OpenDriver()");
    return true;
}

bool CConfigUpdateThread::CloseDriver()
{
    m_lastDriverError.store(0);
    return true;
}

bool CConfigUpdateThread::IsDriverOpen()
{
    return true;
}

bool CConfigUpdateThread::IsMachineOffline()
{
    return false;
}

bool CConfigUpdateThread::BlacklistClear(int addressType, bool report)
{
    (void)addressType;
    (void)report;
    return true;
}

void CConfigUpdateThread::SetDriverTrace(const char* text)
{
    QvaCore::LogTrace("Cfg", "DriverTrace %s", text);
}

void CConfigUpdateThread::OnSecurityConfigurationChanged() {}

} // namespace ZRAgent
