// ZRAgent::UDLRelayLibrary: the relay library (libudlrelay.so) loaded by its
// path with immediate binding. All 15 entry points must resolve; a library
// that lacks one is unloaded again and counts as not loaded. The flag that
// says whether the relay's context may be used is kept under a mutex of its
// own; callers beside the relay thread test it and take the relay's update
// mutex before they touch the context.
#pragma once

#include "udlrelay/UdlRelay.h"

#include <wx/dynlib.h>
#include <wx/string.h>
#include <wx/thread.h>

namespace ZRAgent {

class UDLRelayLibrary
{
public:
    UDLRelayLibrary() = default;
    // Unloads without calling UDLRELAY_Shutdown.
    ~UDLRelayLibrary() { Unload(); }
    UDLRelayLibrary(const UDLRelayLibrary&) = delete;
    UDLRelayLibrary& operator=(const UDLRelayLibrary&) = delete;

    bool Load(const wxString& path);
    // Clears every entry point, then unloads; true.
    bool Unload();
    bool IsLoaded() const { return m_handle.IsLoaded(); }

    // Under the context mutex: stores `available` when given; returns the
    // flag after the call.
    bool CheckAndUpdateContext(const bool* available);
    bool IsContextAvailable() { return CheckAndUpdateContext(nullptr); }
    bool UpdateContext(bool available) { return CheckAndUpdateContext(&available); }

    UDLRELAY_Startup_t UDLRELAY_Startup = nullptr;
    UDLRELAY_Shutdown_t UDLRELAY_Shutdown = nullptr;
    UDLRELAY_GetVersion_t UDLRELAY_GetVersion = nullptr;
    UDLRELAY_GetStatusMessage_t UDLRELAY_GetStatusMessage = nullptr;
    UDLRELAY_CreateContext_t UDLRELAY_CreateContext = nullptr;
    UDLRELAY_DestroyContext_t UDLRELAY_DestroyContext = nullptr;
    UDLRELAY_Duplicate_t UDLRELAY_Duplicate = nullptr;
    UDLRELAY_StartServer_t UDLRELAY_StartServer = nullptr;
    UDLRELAY_StopServer_t UDLRELAY_StopServer = nullptr;
    UDLRELAY_GetInformation_t UDLRELAY_GetInformation = nullptr;
    UDLRELAY_DestroyData_t UDLRELAY_DestroyData = nullptr;
    UDLRELAY_ExportComponent_t UDLRELAY_ExportComponent = nullptr;
    UDLRELAY_SetOption_t UDLRELAY_SetOption = nullptr;
    UDLRELAY_SubscribeEvent_t UDLRELAY_SubscribeEvent = nullptr;
    UDLRELAY_UnsubscribeEvent_t UDLRELAY_UnsubscribeEvent = nullptr;

private:
    void ClearEntryPoints();
    wxDynamicLibrary m_handle;
    wxMutex m_contextMutex;
    bool m_contextAvailable = false;
};

// The relay library's event handler for event types 0 to 3; `user` is the
// relay's trace trap (a ZRAgent::CTraceTrap). Returns 0 to cancel the
// running operation (the agent is stopping), else 1.
int udlCancelHandler(UDLRELAY_EventType type, const UDLRELAY_EventMessage* message, void* user);

} // namespace ZRAgent
