// The update client's binding of its library: start-up and shut-down, the
// "udl" component notifier and the library's event handler.
#include "SyncoraThread.h"

#include "DynamicSymbols.h"

#include "qvacore/Trace.h"

#include <wx/log.h>

namespace ZRAgent {

namespace {

const char kTrace[] = "UDLLib";

wxString StatusMessage(const UDLLibrary& lib, uint32_t status)
{
    wchar_t buffer[UDL_STATUS_TEXT_CHARS] = {};
    lib.UDL_GetStatusMessage(buffer, status);
    buffer[UDL_STATUS_TEXT_CHARS - 1] = 0;
    return wxString(buffer);
}

} // namespace

bool CSyncoraThread::LoadUDL()
{
    m_bStarted = false;
    if (!IsLibraryPathProtected(m_LibraryPath) || !IsLibraryPathProtected(m_SnapshotBase)) {
        QvaCore::LogTrace(kTrace, "UDL library or its folder writable by others: %s", m_LibraryPath);
        m_Library.Unload();
        wxLogError("9101|Failed to load libudl");
        return false;
    }
    if (!m_Library.Load(m_LibraryPath)) {
        wxLogError("9101|Failed to load libudl");
        return false;
    }
    const uint32_t status = m_Library.UDL_Startup(0);
    if (UDL_SEVERITY(status) == 3) {
        wxLogError("9101|Failed to startup %d:%ls", static_cast<int>(status), StatusMessage(m_Library, status).wc_str());
        return false; // loaded, but requests are refused: IsLibraryLoaded needs a started library
    }
    m_bStarted = true;
    UDL_Version version{};
    const uint32_t vs = m_Library.UDL_GetVersion(&version);
    if (UDL_SEVERITY(vs) == 3)
        wxLogError("Failed to retrieve UDL version %d:%ls", static_cast<int>(vs), StatusMessage(m_Library, vs).wc_str());
    else
        QvaCore::LogTrace(kTrace, "UDL Version: %llu.%llu.%llu", static_cast<unsigned long long>(version.major),
                          static_cast<unsigned long long>(version.minor),
                          static_cast<unsigned long long>(version.build));
    return true;
}

bool CSyncoraThread::UnloadUDL()
{
    m_bStarted = false;
    if (m_Library.IsLoaded()) {
        QvaCore::LogTrace(kTrace, "Unloading Syncora");
        m_Library.UDL_Shutdown();
        m_Library.Unload();
    }
    return false;
}

int CSyncoraThread::LoadUDLStatic()
{
    CSyncoraThread* thread = GetUpdateServices().GetVxThread();
    if (thread == nullptr) {
        wxLogError("9101|No Syncora Thread");
        return -1;
    }
    return thread->LoadUDL() ? 0 : 1;
}

int CSyncoraThread::UnloadUDLStatic()
{
    CSyncoraThread* thread = GetUpdateServices().GetVxThread();
    if (thread == nullptr) {
        wxLogError("9101|No Syncora Thread");
        return -1;
    }
    return thread->UnloadUDL() ? 0 : 1;
}

int udlCancelHandler(UDL_EventType type, const UDL_EventMessage* message, void* user)
{
    if (GetUpdateServices().IsTerminating()) {
        QvaCore::LogTrace(kTrace, " Cancel Update");
        return 0;
    }
    if (message == nullptr)
        return 1;
    auto* trap = static_cast<CTraceTrap*>(user);
    const wxString item(message->item != nullptr ? message->item : L"");
    switch (type) {
    case UDL_EventInstall:
        QvaCore::LogTrace(kTrace, " EventInstall: %ls/%s", message->name != nullptr ? message->name : L"", item);
        break;
    case UDL_EventRemoving:
        QvaCore::LogTrace(kTrace, " EventRemoving: %s", item);
        break;
    case UDL_EventRemoveFailed:
        QvaCore::LogTrace(kTrace, " EventRemoveFailed: %s", item);
        if (trap != nullptr)
            trap->LogText(item + " remove failed\n");
        break;
    case UDL_EventDownloadBegin:
        if (message->word != 0)
            break;
        QvaCore::LogTrace(kTrace, " EventDownloadBegin: %s size=%llu", item,
                          static_cast<unsigned long long>(message->size));
        if (trap != nullptr)
            trap->LogText(wxString::FromUTF8(item.utf8_str()));
        break;
    default:
        break;
    }
    return 1;
}

} // namespace ZRAgent
