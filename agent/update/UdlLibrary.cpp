#include "UdlLibrary.h"

#include "DynamicSymbols.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "UDLLib";

} // namespace

bool UDLLibrary::Load(const wxString& path)
{
    if (IsLoaded()) {
        QvaCore::LogTrace(kTrace, "Reloading UDL library");
        Unload();
    }
    if (!LoadLibraryQuietly(m_handle, path)) {
        QvaCore::LogTrace(kTrace, "Failed to load UDL library");
        return false;
    }
    const bool all = ResolveSymbol(m_handle, "UDL_Cleanup", UDL_Cleanup) &&
                     ResolveSymbol(m_handle, "UDL_CreateContext", UDL_CreateContext) &&
                     ResolveSymbol(m_handle, "UDL_CreateDataHandle", UDL_CreateDataHandle) &&
                     ResolveSymbol(m_handle, "UDL_DestroyContext", UDL_DestroyContext) &&
                     ResolveSymbol(m_handle, "UDL_DestroyDataHandle", UDL_DestroyDataHandle) &&
                     ResolveSymbol(m_handle, "UDL_Feedback", UDL_Feedback) &&
                     ResolveSymbol(m_handle, "UDL_GetStatusMessage", UDL_GetStatusMessage) &&
                     ResolveSymbol(m_handle, "UDL_GetVersion", UDL_GetVersion) &&
                     ResolveSymbol(m_handle, "UDL_GetWideString", UDL_GetWideString) &&
                     ResolveSymbol(m_handle, "UDL_GetWideStringLength", UDL_GetWideStringLength) &&
                     ResolveSymbol(m_handle, "UDL_QueryMetaInformation", UDL_QueryMetaInformation) &&
                     ResolveSymbol(m_handle, "UDL_QueryUpdateInformation", UDL_QueryUpdateInformation) &&
                     ResolveSymbol(m_handle, "UDL_SetWideString", UDL_SetWideString) &&
                     ResolveSymbol(m_handle, "UDL_Shutdown", UDL_Shutdown) &&
                     ResolveSymbol(m_handle, "UDL_Startup", UDL_Startup) &&
                     ResolveSymbol(m_handle, "UDL_SubscribeEvent", UDL_SubscribeEvent) &&
                     ResolveSymbol(m_handle, "UDL_UnsubscribeEvent", UDL_UnsubscribeEvent) &&
                     ResolveSymbol(m_handle, "UDL_Update", UDL_Update);
    if (!all) {
        Unload();
        return false;
    }
    QvaCore::LogTrace(kTrace, "Loaded UDL library");
    return true;
}

bool UDLLibrary::Unload()
{
    ClearEntryPoints();
    if (m_handle.IsLoaded())
        m_handle.Unload();
    return true;
}

void UDLLibrary::ClearEntryPoints()
{
    UDL_Cleanup = nullptr;
    UDL_CreateContext = nullptr;
    UDL_CreateDataHandle = nullptr;
    UDL_DestroyContext = nullptr;
    UDL_DestroyDataHandle = nullptr;
    UDL_Feedback = nullptr;
    UDL_GetStatusMessage = nullptr;
    UDL_GetVersion = nullptr;
    UDL_GetWideString = nullptr;
    UDL_GetWideStringLength = nullptr;
    UDL_QueryMetaInformation = nullptr;
    UDL_QueryUpdateInformation = nullptr;
    UDL_SetWideString = nullptr;
    UDL_Shutdown = nullptr;
    UDL_Startup = nullptr;
    UDL_SubscribeEvent = nullptr;
    UDL_UnsubscribeEvent = nullptr;
    UDL_Update = nullptr;
}

} // namespace ZRAgent
