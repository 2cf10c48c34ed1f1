// STAND-INS of the host platform helpers; replaced by the host platform
// component (agent/platform/).
#pragma once

#include "AgentApp.h"

#include <wx/string.h>
#include <wx/utils.h>

#include <cstdint>

namespace ZRAgent {

// Last boot time in milliseconds since 1970; false: none known on this platform.
inline bool GetLastBootTime(int64_t& /*millis*/) { return false; }

// The host's SSL credentials: none on this platform (501 "Not Implemented",
// the list unchanged, true).
inline bool GetPlatformCredentials(void* /*credentials*/, int& code, wxString& text)
{
    code = 501;
    text = "Not Implemented";
    return true;
}

inline bool SetEnvironmentVariable(const wxString& name, const wxString& value)
{
    return wxSetEnv(name, value);
}

} // namespace ZRAgent

// Host-metadata providers: no records on this platform; every query answers
// false, as a provider that cannot read its source does.
#define QVA_STANDIN_HMD_PROVIDER(name)                                                             \
    inline bool CAgentApp::name(QvaCore::CHostMetaDataQueryResult&, int, const wxString*) { return false; }

QVA_STANDIN_HMD_PROVIDER(GetHmdUsers)
QVA_STANDIN_HMD_PROVIDER(GetHmdGroups)
QVA_STANDIN_HMD_PROVIDER(GetHmdInstalledSoftware)
QVA_STANDIN_HMD_PROVIDER(GetHmdProcesses)
QVA_STANDIN_HMD_PROVIDER(GetHmdRegistryValue)
QVA_STANDIN_HMD_PROVIDER(GetHmdRegistryKey)
QVA_STANDIN_HMD_PROVIDER(GetHmdServices)
QVA_STANDIN_HMD_PROVIDER(GetHmdWmiData)

#undef QVA_STANDIN_HMD_PROVIDER
