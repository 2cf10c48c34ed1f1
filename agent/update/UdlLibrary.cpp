#include "UdlLibrary.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "UDLLib";

template <typename T> bool Resolve(wxDynamicLibrary& lib, const char* name, T& out)
{
    bool ok = false;
    void* symbol = lib.GetSymbol(name, &ok);
    out = ok ? reinterpret_cast<T>(symbol) : nullptr;
    return out != nullptr;
}

} // namespace

bool UDLLibrary::Load(const wxString& path)
{
    if (IsLoaded()) {
        QvaCore::LogTrace(kTrace, "Reloading UDL library");
        Unload();
    }
    bool loaded;
    {
        wxLogNull quiet; // the loader's own complaints are not agent events
        loaded = m_handle.Load(path, wxDL_NOW | wxDL_VERBATIM | wxDL_QUIET);
    }
    if (!loaded) {
        QvaCore::LogTrace(kTrace, "Failed to load UDL library");
        return false;
    }
    const bool all = Resolve(m_handle, "UDL_Cleanup", UDL_Cleanup) &&
                     Resolve(m_handle, "UDL_CreateContext", UDL_CreateContext) &&
                     Resolve(m_handle, "UDL_CreateDataHandle", UDL_CreateDataHandle) &&
                     Resolve(m_handle, "UDL_DestroyContext", UDL_DestroyContext) &&
                     Resolve(m_handle, "UDL_DestroyDataHandle", UDL_DestroyDataHandle) &&
                     Resolve(m_handle, "UDL_Feedback", UDL_Feedback) &&
                     Resolve(m_handle, "UDL_GetStatusMessage", UDL_GetStatusMessage) &&
                     Resolve(m_handle, "UDL_GetVersion", UDL_GetVersion) &&
                     Resolve(m_handle, "UDL_GetWideString", UDL_GetWideString) &&
                     Resolve(m_handle, "UDL_GetWideStringLength", UDL_GetWideStringLength) &&
                     Resolve(m_handle, "UDL_QueryMetaInformation", UDL_QueryMetaInformation) &&
                     Resolve(m_handle, "UDL_QueryUpdateInformation", UDL_QueryUpdateInformation) &&
                     Resolve(m_handle, "UDL_SetWideString", UDL_SetWideString) &&
                     Resolve(m_handle, "UDL_Shutdown", UDL_Shutdown) &&
                     Resolve(m_handle, "UDL_Startup", UDL_Startup) &&
                     Resolve(m_handle, "UDL_SubscribeEvent", UDL_SubscribeEvent) &&
                     Resolve(m_handle, "UDL_UnsubscribeEvent", UDL_UnsubscribeEvent) &&
                     Resolve(m_handle, "UDL_Update", UDL_Update);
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
