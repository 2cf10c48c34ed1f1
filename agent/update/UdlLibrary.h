// ZRAgent::UDLLibrary: the update-client library (libudl.so) loaded by its
// path with immediate binding. All 18 entry points must resolve; a library
// that lacks one is unloaded again and counts as not loaded.
#pragma once

#include "udl/Udl.h"

#include <wx/dynlib.h>
#include <wx/string.h>

namespace ZRAgent {

class UDLLibrary
{
public:
    UDLLibrary() = default;
    // Unloads without calling UDL_Shutdown.
    ~UDLLibrary() { Unload(); }
    UDLLibrary(const UDLLibrary&) = delete;
    UDLLibrary& operator=(const UDLLibrary&) = delete;

    bool Load(const wxString& path);
    // Clears every entry point, then unloads; true.
    bool Unload();
    bool IsLoaded() const { return m_handle.IsLoaded(); }

    UDL_Cleanup_t UDL_Cleanup = nullptr;
    UDL_CreateContext_t UDL_CreateContext = nullptr;
    UDL_CreateDataHandle_t UDL_CreateDataHandle = nullptr;
    UDL_DestroyContext_t UDL_DestroyContext = nullptr;
    UDL_DestroyDataHandle_t UDL_DestroyDataHandle = nullptr;
    UDL_Feedback_t UDL_Feedback = nullptr;
    UDL_GetStatusMessage_t UDL_GetStatusMessage = nullptr;
    UDL_GetVersion_t UDL_GetVersion = nullptr;
    UDL_GetWideString_t UDL_GetWideString = nullptr;
    UDL_GetWideStringLength_t UDL_GetWideStringLength = nullptr;
    UDL_QueryMetaInformation_t UDL_QueryMetaInformation = nullptr;
    UDL_QueryUpdateInformation_t UDL_QueryUpdateInformation = nullptr;
    UDL_SetWideString_t UDL_SetWideString = nullptr;
    UDL_Shutdown_t UDL_Shutdown = nullptr;
    UDL_Startup_t UDL_Startup = nullptr;
    UDL_SubscribeEvent_t UDL_SubscribeEvent = nullptr;
    UDL_UnsubscribeEvent_t UDL_UnsubscribeEvent = nullptr;
    UDL_Update_t UDL_Update = nullptr;

private:
    void ClearEntryPoints();
    wxDynamicLibrary m_handle;
};

} // namespace ZRAgent
