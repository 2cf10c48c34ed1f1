#include "UdlRelayLibrary.h"

#include "DynamicSymbols.h"
#include "TraceTrap.h"
#include "UpdateServices.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "UDLRelay";
const char kRelayTrace[] = "RS";

} // namespace

bool UDLRelayLibrary::Load(const wxString& path)
{
    if (IsLoaded()) {
        QvaCore::LogTrace(kTrace, "Reloading UDL Relay library");
        Unload();
    }
    if (!LoadLibraryQuietly(m_handle, path)) {
        QvaCore::LogTrace(kTrace, "Failed to load UDL Relay library");
        return false;
    }
    const bool all = ResolveSymbol(m_handle, "UDLRELAY_Startup", UDLRELAY_Startup) &&
                     ResolveSymbol(m_handle, "UDLRELAY_Shutdown", UDLRELAY_Shutdown) &&
                     ResolveSymbol(m_handle, "UDLRELAY_GetVersion", UDLRELAY_GetVersion) &&
                     ResolveSymbol(m_handle, "UDLRELAY_GetStatusMessage", UDLRELAY_GetStatusMessage) &&
                     ResolveSymbol(m_handle, "UDLRELAY_CreateContext", UDLRELAY_CreateContext) &&
                     ResolveSymbol(m_handle, "UDLRELAY_DestroyContext", UDLRELAY_DestroyContext) &&
                     ResolveSymbol(m_handle, "UDLRELAY_Duplicate", UDLRELAY_Duplicate) &&
                     ResolveSymbol(m_handle, "UDLRELAY_StartServer", UDLRELAY_StartServer) &&
                     ResolveSymbol(m_handle, "UDLRELAY_StopServer", UDLRELAY_StopServer) &&
                     ResolveSymbol(m_handle, "UDLRELAY_GetInformation", UDLRELAY_GetInformation) &&
                     ResolveSymbol(m_handle, "UDLRELAY_DestroyData", UDLRELAY_DestroyData) &&
                     ResolveSymbol(m_handle, "UDLRELAY_ExportComponent", UDLRELAY_ExportComponent) &&
                     ResolveSymbol(m_handle, "UDLRELAY_SetOption", UDLRELAY_SetOption) &&
                     ResolveSymbol(m_handle, "UDLRELAY_SubscribeEvent", UDLRELAY_SubscribeEvent) &&
                     ResolveSymbol(m_handle, "UDLRELAY_UnsubscribeEvent", UDLRELAY_UnsubscribeEvent);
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
