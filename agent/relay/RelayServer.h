// ZRAgent::CRelayServer: the relay of a relay host. An update thread whose
// update action mirrors the configured update sources, level by level,
// through the relay library (libudlrelay.so) into its package root, which
// its web server (nginx through qvvp) serves to other agents over HTTPS.
//
//   W/relay                 relay directory (nginx.conf, nginx.pid, the
//                           certificate qv_relay.pem and its key)
//   W/relay/logs            access.log and error.log of the web server
//   W/relay/temp            spare working directory
//   W/relay/udl/            package root R (packages/, cache/, bundle/,
//                           upload/, server.ini, what the library mirrors)
//   W/qvm_components(.zip)  manager components and their archive
//   L/libudlrelay.so, L/udlrelay.cfg, L/qv_relay.manifest
//   P/nginx, P/qvvp         the web server and its launcher
//
// An update run: web server local-only -> new offline bundles of P as
// level 0 -> mirror by level -> publish the tree -> the update client's
// self-update from R -> again when it brought a new manifest (a bounded
// number of times) -> web server open.
//
// Locking: the base's m_UpdateMutex is held by every pass of the loop.
// Loading and unloading the library take it too, except inside a pass of
// this thread (the self-update's notifiers unload and reload the library
// there); the update client's thread, which runs the same notifiers during
// a rollback, takes it without waiting or else leaves the reload to the
// relay's next pass. Connection threads (component information, bundles)
// only try it and answer "busy" when it is held.
#pragma once

#include "RelayWebServer.h"
#include "UdlRelayLibrary.h"
#include "UpdateThread.h"

#include "rpc/UpdateRecords.h"
#include "udlrelay/UdlRelay.h"

#include <wx/arrstr.h>
#include <wx/stream.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace ZRAgent {

class CConnectionThread;

class CRelayServer : public CUpdateThread
{
public:
    // A mirror run whose self-update brings a new manifest is run again at
    // most this many times.
    static const unsigned kMaxReduplicates = 2;

    CRelayServer();
    ~CRelayServer() override;

    wxString GetThreadName() const override { return "CRelayServer"; }
    ZRRpc::CVxComponentInfoResult* GetComponentInfo(int& status, wxString& text) override;
    bool LoadUDL() override;
    bool UnloadUDL() override;
    bool DoUpdate() override;
    bool DoNothing() override;
    void UpdateConfig(bool regionOnly) override;
    bool IsLibraryLoaded() override { return m_bLibraryLoaded.load(); }
    using CUpdateThread::GetComponentInfo;

    // Builds the tree, registers "GetComponent" and the component
    // notifiers, makes the certificate and starts the web server.
    bool Init();
    // The relay's own product and those of the manifest, into the product
    // array; false when the array cannot be allocated.
    bool LoadProductList();
    bool LoadProductList(std::vector<UDLRELAY_Product>& products) const;
    bool Duplicate();
    int32_t DuplicatePatternOnly(int level);
    void PublishFiles(const wxString& directory);
    void PublishPackages();
    bool WriteDefaultUDLConfig();
    static bool createSecureDirectory(const wxString& path, bool recursive);

    // Component notifiers (registered with the update client).
    static int ManifestUpdated();
    static int LoadUDLStatic();
    static int UnloadUDLStatic();
    static int PackageQVMComponents();

    // The web server (mode 0 open, any other local-only).
    bool WriteDefaultWebServerConfig(int mode);
    bool StartWebServer(bool force);
    bool StopWebServer(bool force);
    bool SignalWebServer(WebServerSignal signal, wxString& output);
    bool EnableWebServer();
    bool DisableWebServer();
    bool MakeCertificate();

    // Offline update bundle of the package root (cmd type 26): status 0
    // with the bundle's name, 503 "Busy with update" or 500 "Failed to
    // create"; true.
    bool CreateBundle(int& status, wxString& text);
    // The "GetComponent" command: the manager-components archive, or 404.
    static bool GetQVMComponents(CConnectionThread* session, const wxString& query, wxInputStream& body,
                                 int& status, wxString& statusText, wxOutputStream& reply,
                                 wxInputStream*& replyStream);

    // The relay's log, manifest and web-server files for the diagnostic
    // package.
    wxArrayString GetDiagnosticFiles() const;

    const wxString& GetRelayDirectory() const { return m_RelayDirectory; }
    const wxString& GetPackageRoot() const { return m_PackageRoot; } // with a trailing separator
    const wxString& GetProgramDirectory() const { return m_ProgramDirectory; } // P, where bundles are dropped
    const wxString& GetManifestPath() const { return m_ManifestPath; }
    const wxString& GetAccessLog() const { return m_AccessLog; }
    const wxString& GetErrorLog() const { return m_ErrorLog; }
    const std::vector<UDLRELAY_Product>& GetProducts() const { return m_Products; }
    uint16_t GetRelayPort() const { return m_RelayPort.load(); }

private:
    // Marks the calling thread as the one inside a pass (it holds the
    // update mutex) for the scope.
    class PassScope
    {
    public:
        explicit PassScope(CRelayServer& relay);
        ~PassScope();
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;

    private:
        CRelayServer& m_relay;
        wxThreadIdType m_previous;
    };
    // Takes the update mutex unless the calling thread is inside a pass,
    // and marks it as inside one meanwhile.
    class LibraryLock
    {
    public:
        explicit LibraryLock(CRelayServer& relay);
        ~LibraryLock();
        LibraryLock(const LibraryLock&) = delete;
        LibraryLock& operator=(const LibraryLock&) = delete;

    private:
        CRelayServer& m_relay;
        std::optional<PassScope> m_scope; // set while this lock holds the mutex
    };

    bool LoadLibraryHeld();
    bool UnloadLibraryHeld();
    // Runs the load or unload of a notifier: at once inside a pass or when
    // the mutex is free, else as a reload at the relay's next pass.
    int RunNotifier(bool load);
    // The application's relay server runs it; -1 without one.
    static int NotifyRelayServer(bool load);
    void ReloadIfPending();
    bool InsideOwnPass() const;
    bool MirrorLevels(int32_t& status);
    int32_t DuplicateLevel(const Level& level, const UDLRELAY_Product* products, size_t count);
    void InstallCompanionLibraries();
    wxString StatusMessage(int32_t status) const;
    WebServerConfigInputs WebServerInputs() const;
    // Under m_WebServerLock: the addresses and port of now; the port is
    // remembered.
    void RefreshWebServerInputs();
    void RotateLogs();

    UDLRELAY_Context m_Context = nullptr;
    wxString m_RelayLibraryPath;
    wxString m_RelayConfigPath;
    UDLRelayLibrary m_Library;
    std::vector<UDLRELAY_Product> m_Products;
    wxString m_ManifestPath;
    std::atomic<uint16_t> m_RelayPort{0};
    wxString m_AccessLog;
    wxString m_NginxConf;
    wxString m_ErrorLog;
    wxString m_LogsDirectory;
    wxString m_WebServerProgram;
    wxString m_LauncherProgram;
    wxString m_PidFile;
    wxString m_PackageRoot;
    wxString m_UploadDirectory;
    wxString m_CertPath;
    wxString m_KeyPath;
    wxString m_RelayDirectory;
    wxString m_ProgramDirectory;
    wxString m_LibraryDirectory;

    std::mutex m_WebServerLock;
    CRelayWebServer m_WebServer; // [m_WebServerLock]
    std::atomic<bool> m_bLibraryLoaded{false};
    std::atomic<wxThreadIdType> m_PassThread{0};
    std::atomic<bool> m_bReloadPending{false};

    // Set by the library's notifier, which the update client's thread runs
    // during a rollback, while an update run reads and clears it.
    static std::atomic<bool> s_ManifestUpdated;
    static unsigned s_IdleCalls;
};

} // namespace ZRAgent
