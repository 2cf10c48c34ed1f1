// ZRAgent::CSyncoraThread: the update client of relay hosts. It installs
// agent components through the update-client library (UDLLibrary) and keeps
// the run-time layout of the library directory L:
//
//   L/libudl.so            the update-client library
//   L/product.xml          product information (written through .tmp)
//   L/resource/c<C>t<T>/<version>/   components as the library put them
//   L/udllogs/udl.log      the library's log
//   L_copy                 snapshot of L before an attempt (complete when
//                          it has this name: it is made as L_copy_part)
//   L_roll                 L before the last update that changed anything
//   L_repl                 the old directory while a directory is replaced
//   W/qvm_components/      files of the manager components 2211 and 2213
//
// Component files are copied from their resource directory into L (or
// W/qvm_components) beside their destination and renamed into place, so a
// loaded library is never written over.
#pragma once

#include "UdlLibrary.h"
#include "UpdateThread.h"

#include <wx/string.h>

#include <atomic>
#include <memory>
#include <vector>

namespace ZRAgent {

// Replaces the directory `target` by `source` (renamed), keeping the old
// one as target_repl until the new one is in place; false (target as it
// was) when `source` does not exist or a rename fails.
bool replaceDir(const wxString& target, const wxString& source);

// The event handler that the library calls during an update; user data is
// the thread's CTraceTrap. 0 cancels (the agent is stopping), 1 goes on.
int udlCancelHandler(UDL_EventType type, const UDL_EventMessage* message, void* user);

class CSyncoraThread : public CUpdateThread
{
public:
    typedef int (*NotifierCallback)();
    static const size_t kMaxNotifiers = 32;

    CSyncoraThread();
    ~CSyncoraThread() override;

    wxString GetThreadName() const override { return "CSyncora"; }
    ZRRpc::CVxComponentInfoResult* GetComponentInfo(int& status, wxString& text) override;
    bool LoadUDL() override;
    bool UnloadUDL() override;
    bool DoUpdate() override;
    bool DoRollback() override;
    void UpdateConfig(bool regionOnly) override;
    bool HasRollback() override;
    // Loaded and started; read by requesters on their own threads.
    bool IsLibraryLoaded() override { return m_bStarted.load(); }
    using CUpdateThread::GetComponentInfo;

    bool RegisterComponentNotifier(const char* name, int productClass, int type, NotifierCallback load,
                                   NotifierCallback unload);
    uint32_t SelfUpdate(const wxString& url);

    bool Update();
    uint32_t UpdateNotLocked(const UDLRELAY_Source& source);
    // False when the text does not fit `chars` wide characters.
    bool GetUDLConfig(wchar_t* buffer, size_t chars, const UDLRELAY_Source& source) const;
    wxString GetProductInfo();
    ZRRpc::CProductInformation* LoadProductInfo() const;
    bool SaveCurrentProductInfo(const ZRRpc::CProductInformation* info) const;
    // False, with nothing saved, when either text does not parse.
    bool UpdateVersionFile(const wxString& productInfo, const wxString& result);
    bool UpdateComponent(ZRRpc::CProductInformation& info, const ZRRpc::CUpdateResultComponent& result);
    void RemoveExtraResources(const ZRRpc::CProductInformation& info) const;
    bool CreateSnapshot();
    bool CreateRollback();
    bool CleanupSnapshot();
    wxString GetRollbackDirectory() const { return Sibling("_roll"); }
    wxString GetSnapshotDirectory() const { return Sibling("_copy"); }
    // Puts L right after an attempt that a crash cut short: L_repl back as L
    // when L is missing, then a complete snapshot over L; removes partial
    // snapshots. Runs when the thread starts, before the library is loaded.
    void RecoverLibraryDirectory();

    const wxString& GetLibraryPath() const { return m_LibraryPath; }
    const wxString& GetProductInfoPath() const { return m_ProductInfoPath; }
    // The update client's log and its dump text (diagnostic package).
    const wxString& GetLogPath() const { return m_LogPath; }
    const wxString& GetDumpPath() const { return m_DumpPath; }
    // The library directory L, without a trailing separator.
    const wxString& GetBase() const { return m_SnapshotBase; }
    bool HasChanged() const { return m_bChanged; }

    static int LoadUDLStatic();
    static int UnloadUDLStatic();

protected:
    void OnRun() override;

private:
    struct Notifier
    {
        int productClass;
        int type;
        bool done;
        NotifierCallback load;
        NotifierCallback unload;
        wxString name;
    };

    wxString Sibling(const char* suffix) const { return m_SnapshotBase + suffix; }
    void ClearDone();
    // Calls each distinct load (or unload) callback once, in table order.
    void NotifyAll(bool load);
    void NotifyUnloadFor(int productClass, int type);
    void NotifyLoadDone();
    bool InstallEntries(const wxString& from, const wxString& destination);
    void RemoveEntries(const wxString& old, const wxString& destination);

    UDLLibrary m_Library;
    std::atomic<bool> m_bStarted{false};
    wxString m_LibraryPath;
    wxString m_LogPath;
    wxString m_DumpPath;
    wxString m_SnapshotBase;
    wxString m_ResourceBase;
    wxString m_ProductInfoPath;
    std::vector<Notifier> m_Notifiers;
    bool m_bChanged = false;
};

} // namespace ZRAgent
