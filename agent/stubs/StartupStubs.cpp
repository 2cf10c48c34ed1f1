// STAND-INS for the start-up steps and services whose work is not built yet.
//
// Every definition here is weak: the real definition, once it is linked
// into qv_agent_core, replaces it without any change here (this library is
// linked after qv_agent_core). Remove each stand-in when its work lands.
//
//   module services:  GetLogFilename, ClearGroupAndUserLookupCache
#include "AgentApp.h"

#include "LogReaderThread.h"

#include "qvacore/Trace.h"

#define QVA_WEAK __attribute__((weak))

QVA_WEAK bool CAgentApp::GetLogFilename(int log, wxString& name) const
{
    name.clear();
    return m_logReaderThread != nullptr && m_logReaderThread->GetLogFilename(log, name);
}

QVA_WEAK void CAgentApp::ClearGroupAndUserLookupCache() {}
