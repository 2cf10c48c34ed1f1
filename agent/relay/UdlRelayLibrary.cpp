#include "UdlRelayLibrary.h"

#include "TraceTrap.h"
#include "UpdateServices.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "UDLRelay";
const char kRelayTrace[] = "RS";

template <typename T> bool Resolve(wxDynamicLibrary& lib, const char* name, T& out)
{
    bool ok = false;
    void* symbol = lib.GetSymbol(name, &ok);
    out = ok ? reinterpret_cast<T>(symbol) : nullptr;
    return out != nullptr;
}

} // namespace

bool UDLRelayLibrary::Load(const wxString& path)
{
    if (IsLoaded()) {
        QvaCore::LogTrace(kTrace, "Reloading UDL Relay library");
        Unload();
    }
    bool loaded;
    {
        wxLogNull quiet; // the loader's own complaints are not agent events
        loaded = m_handle.Load(path, wxDL_NOW | wxDL_VERBATIM | wxDL_QUIET);
    }
    if (!loaded) {
        QvaCore::LogTrace(kTrace, "Failed to load UDL Relay library");
        return false;
    }
    const bool all = Resolve(m_handle, "UDLRELAY_Startup", UDLRELAY_Startup) &&
                     Resolve(m_handle, "UDLRELAY_Shutdown", UDLRELAY_Shutdown) &&
                     Resolve(m_handle, "UDLRELAY_GetVersion", UDLRELAY_GetVersion) &&
                     Resolve(m_handle, "UDLRELAY_GetStatusMessage", UDLRELAY_GetStatusMessage) &&
                     Resolve(m_handle, "UDLRELAY_CreateContext", UDLRELAY_CreateContext) &&
                     Resolve(m_handle, "UDLRELAY_DestroyContext", UDLRELAY_DestroyContext) &&
                     Resolve(m_handle, "UDLRELAY_Duplicate", UDLRELAY_Duplicate) &&
                     Resolve(m_handle, "UDLRELAY_StartServer", UDLRELAY_StartServer) &&
                     Resolve(m_handle, "UDLRELAY_StopServer", UDLRELAY_StopServer) &&
                     Resolve(m_handle, "UDLRELAY_GetInformation", UDLRELAY_GetInformation) &&
                     Resolve(m_handle, "UDLRELAY_DestroyData", UDLRELAY_DestroyData) &&
                     Resolve(m_handle, "UDLRELAY_ExportComponent", UDLRELAY_ExportComponent) &&
                     Resolve(m_handle, "UDLRELAY_SetOption", UDLRELAY_SetOption) &&
                     Resolve(m_handle, "UDLRELAY_SubscribeEvent", UDLRELAY_SubscribeEvent) &&
                     Resolve(m_handle, "UDLRELAY_UnsubscribeEvent", UDLRELAY_UnsubscribeEvent);
    if (!all) {
        Unload();
        return false;
    }
    QvaCore::LogTrace(kTrace, "Loaded UDL Relay library");
    return true;
}

bool UDLRelayLibrary::Unload()
{
    ClearEntryPoints();
    if (m_handle.IsLoaded())
        m_handle.Unload();
    return true;
}

bool UDLRelayLibrary::CheckAndUpdateContext(const bool* available)
{
    wxMutexLocker lock(m_contextMutex);
    if (available != nullptr)
        m_contextAvailable = *available;
    return m_contextAvailable;
}

void UDLRelayLibrary::ClearEntryPoints()
{
    UDLRELAY_Startup = nullptr;
    UDLRELAY_Shutdown = nullptr;
    UDLRELAY_GetVersion = nullptr;
    UDLRELAY_GetStatusMessage = nullptr;
    UDLRELAY_CreateContext = nullptr;
    UDLRELAY_DestroyContext = nullptr;
    UDLRELAY_Duplicate = nullptr;
    UDLRELAY_StartServer = nullptr;
    UDLRELAY_StopServer = nullptr;
    UDLRELAY_GetInformation = nullptr;
    UDLRELAY_DestroyData = nullptr;
    UDLRELAY_ExportComponent = nullptr;
    UDLRELAY_SetOption = nullptr;
    UDLRELAY_SubscribeEvent = nullptr;
    UDLRELAY_UnsubscribeEvent = nullptr;
}

int udlCancelHandler(UDLRELAY_EventType type, const UDLRELAY_EventMessage* message, void* user)
{
    if (GetUpdateServices().IsTerminating()) {
        QvaCore::LogTrace(kRelayTrace, " Cancel Duplicate");
        return 0;
    }
    if (message == nullptr)
        return 1;
    auto* trap = static_cast<CTraceTrap*>(user);
    const wxString name(message->name != nullptr ? message->name : L"");
    switch (type) {
    case UDLRELAY_EventDownloadStart:
        if (message->word != 0)
            break;
        QvaCore::LogTrace(kRelayTrace, " EventDownloadStart: %s size=%llu", name,
                          static_cast<unsigned long long>(message->size));
        if (trap != nullptr)
            trap->LogText(name);
        break;
    case UDLRELAY_EventProgress:
        QvaCore::LogTrace(kRelayTrace, " EventProgress...");
        break;
    case UDLRELAY_EventRemoveBegin:
        QvaCore::LogTrace(kRelayTrace, " EventRemoveBegin: %s", name);
        break;
    case UDLRELAY_EventRemoveFailed:
        QvaCore::LogTrace(kRelayTrace, " EventRemoveFailed: %s", name);
        if (trap != nullptr)
            trap->LogText(name + " remove failed\n");
        break;
    default:
        break;
    }
    return 1;
}

} // namespace ZRAgent
