// CAgentApp: the application object of qv_agent.
//
// Life of the object (the framework drives it from wxEntry):
//
//   constructed --OnInit true--> initialised --OnRun/MainLoop--> running
//        |            |                                      |
//        |       OnInit false: exit 255                 terminate flag set
//        |                                                   v
//        +-------------------------------------------- OnExit, ~CAgentApp
//
// Rescue mode goes from initialised straight to OnExit. The terminate flag
// is set once (signal, Terminate, end of MainLoop) and never cleared; every
// thread loop polls it through QvaCore::CRunnable::TestDestroy.
//
// Member functions are defined by topic:
//   AgentApp.cpp           construction, OnInit, OnRun, MainLoop, signals
//   AgentCommandLine.cpp   OnInitCmdLine, OnCmdLineParsed, paths
//   AgentThreads.cpp       the thread table, StopThread, OnExit, destructor
//   AgentDatabaseKey.cpp   the key of the encrypted databases
//   Credentials.cpp        SSL context, agent and manager credentials
//   (database work)        Settings store, ini data, schemas, SQLite life,
//                          log target
//   AgentAppServices.cpp   the services the modules reach through it
#pragma once

#include <wx/app.h>
#include <wx/buffer.h>
#include <wx/cmdline.h>
#include <wx/fileconf.h>
#include <wx/intl.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "IniConfig.h"
#include "qvacore/Text.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct stat;

namespace ZRRpc {
class CEvents;
class CEntitys;
class CSqlUrepEvent;
class CDatabaseInfo;
class CDatabaseInfos;
}

namespace QvaCore {
class XMLObject;
class XMLObjectList;
class CSSLContext;
class CSSLCert;
class CRunnable;
class CApp;
class CLuaThread;
class CHostMetaData;
class CHostMetaDataQueryResult;
}

namespace ZRAgent {
class CConfigUpdateThread;
class CCreateDiagnosticThread;
class CInterfaceWatcherThread;
class CListenThread;
class CLogReaderThread;
class CSSLCertThread;
class CSystemIntegrityThread;
class CLogInspectionThread;
class CAntiMalware;
class CSyncoraThread;
class CRelayServer;
class CScheduledTaskThread;
class CSecurityTextCache;

// The framework log target the application installs: the agent event log's
// watcher, which also keeps the highest severity logged.
wxLog* CreateAgentLogTarget();
}

class CAgentApp : public wxAppConsole
{
public:
    // Process exit statuses of MainLoop (OnInit false gives -1, that is 255).
    enum ExitStatus {
        EXIT_NORMAL = 0,
        EXIT_ALREADY_RUNNING_OR_FORK = 1,
        EXIT_CONFIGURATION = 4,
        EXIT_SIGNALS = 5,
        EXIT_LISTEN_THREAD = 6,
    };

    static const uint16_t kDefaultListenPort = 4118;
    static const uint16_t kDefaultSecondPort = 4138;
    static const uint32_t kDefaultLargestCommandBody = 1048576;
    static const char* const kAgentVersion; // QVA_VERSION

    CAgentApp();
    ~CAgentApp() override;

    // --- framework virtuals -------------------------------------------
    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    wxAppTraits* CreateTraits() override;
    // Takes the ini configuration back from the framework, which would
    // otherwise delete it before the destructor does.
    void CleanUp() override;

    // --- start-up and run loop ----------------------------------------
    int MainLoop();
    void Terminate(bool userRequestedShutdown);
    bool IsTerminating() const { return m_terminate.load(std::memory_order_acquire); }
    // Waits until MainLoop has started every module thread (the listen
    // thread answers before then); false when the agent terminates first.
    // Command handlers run only after it, so that none meets a thread table
    // still being filled.
    bool WaitUntilThreadsStarted() const;
    bool IsTestMode() const { return m_testMode; }
    bool IsDebugMode() const { return m_debug; }
    bool IsRescueMode() const { return m_rescue; }
    ZRAgent::CConfigUpdateThread* GetConfigUpdateThread() const { return m_configThread; }
    bool LoadSecurityConfig();
    bool InitSignalHandlers();
    static void SignalHandler(int sig);
    // Called per host-metadata record of the agent configuration: sets the
    // environment variables of records of type "environmentVariable".
    bool AgentConfigHmdCB(const QvaCore::CHostMetaData& record);
    static bool AgentConfigHmdCB(const QvaCore::CHostMetaData& record, void* context);
    // True when a manager-supplied environment variable name may be set:
    // names that change how programs load or find code (LD_*, PATH, IFS, ...)
    // are refused, because the agent runs as root and starts other programs.
    static bool IsAllowedEnvironmentVariable(const wxString& name);

    // --- host-metadata providers ----------------------------------------
    // Each appends its records to the result in the order the system
    // enumerates them and answers whether the query could be answered.
    // Only GetHmdProcesses reads its options ("detailed", "integrityFormat").
    bool GetHmdUsers(QvaCore::CHostMetaDataQueryResult& result, int optionCount, const wxString* options);
    bool GetHmdGroups(QvaCore::CHostMetaDataQueryResult& result, int optionCount, const wxString* options);
    bool GetHmdInstalledSoftware(QvaCore::CHostMetaDataQueryResult& result, int optionCount,
                                 const wxString* options);
    bool GetHmdProcesses(QvaCore::CHostMetaDataQueryResult& result, int optionCount, const wxString* options);
    bool GetHmdRegistryValue(QvaCore::CHostMetaDataQueryResult& result, int optionCount, const wxString* options);
    bool GetHmdRegistryKey(QvaCore::CHostMetaDataQueryResult& result, int optionCount, const wxString* options);
    bool GetHmdServices(QvaCore::CHostMetaDataQueryResult& result, int optionCount, const wxString* options);
    bool GetHmdWmiData(QvaCore::CHostMetaDataQueryResult& result, int optionCount, const wxString* options);

    // --- host platform file helpers and id texts (agent/platform) -------
    // lstat of the path (a link is not followed): times in nanoseconds
    // since 1970 and the size; every output may be null.
    static bool GetFileTimestamps(const wxString& path, int64_t* accessed, int64_t* modified, int64_t* changed,
                                  int64_t* size, struct stat* status);
    // Owner and group (id texts, names through the id caches), the
    // permission text (the ACL with numeric ids, else the mode as "%#lo")
    // and the ACL with names; false only when the path cannot be lstat'ed.
    static bool FileGetSecurityInfo(const wxString& path, wxString& userId, wxString& userName, wxString& groupId,
                                    wxString& groupName, wxString& permissions, wxString& acl);
    // The same of a path whose lstat the caller has just read into `status`;
    // with a cache, the outputs start empty and the texts of an owner,
    // group and ACL seen before are taken from it.
    static bool FileGetSecurityInfo(const wxString& path, const struct stat& status,
                                    ZRAgent::CSecurityTextCache* cache, wxString& userId, wxString& userName,
                                    wxString& groupId, wxString& groupName, wxString& permissions, wxString& acl);
    // Whether the open file is an ELF executable (the path is not used).
    static bool FileIsExecutable(const wxString& path, int fd);
    static bool isExecutable(int fd);
    // The group cache's resolver: the host's group database (the path is
    // not used). False when the lookup fails; true, the name unchanged,
    // when the group does not exist.
    static bool LookupGID(const wxString& path, const wxString& gidText, wxString& name);
    static bool HostCredToString(uint32_t id, wxString& text);
    void ShowRebootNotification(int reason);

    // Test harness: runs the framework's command-line handling (which calls
    // OnInitCmdLine and OnCmdLineParsed) on the arguments given to wxEntryStart.
    bool ParseCommandLineOnly();

    // --- thread table ---------------------------------------------------
    void StopThread(QvaCore::CRunnable* thread);
    bool StartSystemIntegrityThread();
    void StopSystemIntegrityThread();
    void StartLogInspectionThread();
    void StopLogInspectionThread();
    void StartVxThread();
    void StopVxThread();
    void StartRelayServer();
    void StopRelayServer();
    void StartScheduledTaskThread();
    void StopScheduledTaskThread();
    void StartTestModeDataGenThread();
    void StopTestModeDataGenThread();
    void StartAmThread() {}
    void StopAmThread() {}

    ZRAgent::CListenThread* GetListenThread() const { return m_listenThread; }
    ZRAgent::CInterfaceWatcherThread* GetInterfaceWatcherThread() const { return m_interfaceWatcherThread; }
    ZRAgent::CLogReaderThread* GetLogReaderThread() const { return m_logReaderThread; }
    ZRAgent::CSSLCertThread* GetSSLCertThread() const { return m_sslCertThread; }
    ZRAgent::CSystemIntegrityThread* GetSystemIntegrityThread() const { return m_integrityThread; }
    ZRAgent::CLogInspectionThread* GetLogInspectionThread() const { return m_logInspectionThread; }
    ZRAgent::CSyncoraThread* GetVxThread() const { return m_vxThread; }
    ZRAgent::CRelayServer* GetRelayServer() const { return m_relayServer; }
    ZRAgent::CScheduledTaskThread* GetScheduledTaskThread() const { return m_scheduledTaskThread; }
    QvaCore::CLuaThread* GetTestModeDataGenThread() const { return m_testDataGenThread; }

    // --- paths (set by OnCmdLineParsed) --------------------------------
    const wxString& GetExeDir() const { return m_exeDir; }
    const wxString& GetPlatformFilePath() const { return m_platformFilePath; }
    const wxString& GetCompilerPath() const { return m_compilerPath; }
    const wxString& GetScriptLibraryPath() const { return m_scriptLibraryPath; }
    const wxString& GetWorkDir() const { return m_workDir; }
    const wxString& GetConfigFilePath() const { return m_configFilePath; }
    const wxString& GetVmotionFilePath() const { return m_vmotionFilePath; }
    const wxString& GetQuarantineDir() const { return m_quarantineDir; }
    const wxString& GetLibDir() const { return m_libDir; }
    const wxString& GetIniPath() const { return m_iniPath; }
    const wxString& GetAgentDbPath() const { return m_agentDbPath; }
    const wxString& GetLogPath() const { return m_logPath; }
    const wxString& GetVersionFilePath() const { return m_versionFilePath; }
    const wxString& GetAgentCredentialsPath() const { return m_agentCredentialsPath; }
    const wxString& GetManagerCertPath() const { return m_managerCertPath; }
    const wxString& GetSiDbPath() const { return m_siDbPath; }
    const wxString& GetLcaDbPath() const { return m_lcaDbPath; }
    const wxString& GetAmDbPath() const { return m_amDbPath; }
    const wxString& GetUrepDbPath() const { return m_urepDbPath; }
    const wxString& GetDiagDir() const { return m_diagDir; }
    const wxString& GetPidFilePath() const { return m_pidFilePath; }
    uint16_t GetListenPort() const { return m_listenPort; }
    // The driver index of an interface MAC (raw bytes; 0 for none) and the
    // configuration interface id of a driver index (0 for none), from the
    // rule pipeline's interface maps.
    int GetInterfaceIndex(const std::string& mac) const;
    int GetInterfaceID(int driverIndex) const;
    uint32_t GetLargestCommandBody() const { return m_largestCommandBody; }
    ZRAgent::CIniConfig* GetIniConfig() const { return m_ini.get(); }
    const wxString& GetRescuePassword() const { return m_rescuePassword; }
    const wxString& GetRescueAction() const { return m_rescueAction; }
    const wxString& GetRescueArgument() const { return m_rescueArgument; }
    const wxString& GetProductDisplayName() const { return m_productDisplayName; }
    const wxString& GetVendorDisplayName() const { return m_vendorDisplayName; }
    bool IsRelayEnabled() const { return m_relayEnabled; }
    // The ini's "RelayServer/PatternOnly", "RelayServer/IPv4Addr" and
    // "RelayServer/IPv6Addr", read at start-up (texts empty when absent).
    bool IsRelayPatternOnly() const { return m_relayPatternOnly; }
    const wxString& GetRelayIPv4Address() const { return m_relayIPv4Addr; }
    const wxString& GetRelayIPv6Address() const { return m_relayIPv6Addr; }
    bool IsActivated() const { return m_activated.load(std::memory_order_acquire); }
    // The key of the encrypted databases, or null while none was obtained.
    const wxMemoryBuffer* GetDatabaseKey() const { return m_databaseKey.get(); }

    // --- ini data and Settings store (database work) --------------------
    void PersistentDataRead();
    void PersistentDataWrite();
    void StoreSetting(const wxString& name, const wxString& value) const;
    void StoreSetting(const wxString& name, const wxMemoryBuffer& value) const;
    void StoreSetting(const wxString& name, int value) const;
    wxString GetSetting(const wxString& name) const;
    bool GetSetting(const wxString& name, int& value) const;
    bool GetSetting(const wxString& name, wxMemoryBuffer& value) const;
    void SetLastMgrVersion(const wxString& text);
    bool GetLastMgrVersion(int32_t& major, int32_t& minor, int32_t& build) const;
    // The manager's version text as last received (empty: none).
    wxString GetLastMgrVersionText()
    {
        wxMutexLocker hold(m_mgrVersionLock);
        return m_mgrVersionText;
    }
    bool ManagerVersionIsGreaterOrEqual(int32_t major, int32_t minor, int32_t build) const;
    void SetLastAgentToMgrSession(int64_t seconds) { m_lastAgentToMgr = seconds; }
    void SetLastMgrToAgentSession(int64_t seconds) { m_lastMgrToAgent = seconds; }
    // Seconds since 1970 of the last agent-to-manager and manager-to-agent
    // sessions (0 until set); the heartbeat writes them, other threads read.
    int64_t GetLastAgentToMgrSession() const { return m_lastAgentToMgr; }
    int64_t GetLastMgrToAgentSession() const { return m_lastMgrToAgent; }
    void SetVmProtection(uint32_t value);
    bool UpdateLastHeartbeatTimestamp(bool now);
    void SuspendHeartbeatsTemporarily(bool suspend);
    void CheckForClockChange(bool force);

    // Schemas of the plain and of the encrypted databases (database work).
    bool PerformSchemaManagement(bool plain, bool encrypted);
    // SQLite's process-wide set-up and shut-down (database work). The
    // initialisation logs "!3010!Error initializing SQLite: %s" on failure.
    void InitializeSQLite();
    void ShutdownSQLite();
    // Closes every SQLite connection the process holds (the event log's own
    // included) before MainLoop forks: a connection must not cross a fork.
    // Connections reopen on their next use in the child.
    void CloseDatabaseConnectionsBeforeFork();
    // Identity and version of each database for the manager (command 15);
    // the caller owns the result (database work).
    ZRRpc::CDatabaseInfos* GetDatabaseInfo(const QvaCore::CRunnable* thread, int& statusCode, wxString& statusText);
    ZRRpc::CDatabaseInfo* GetDbInfo(const QvaCore::CRunnable* thread, int id, int& statusCode, wxString& statusText);
    // Highest severity logged since the last reset; the agent-status command
    // reports it and sets it back to 0 (the reset returns the value it cleared,
    // so no raise between the two is lost).
    uint32_t GetHighestLogSeverity() const;
    // The notification flags for the manager channel, read together under
    // their lock.
    void GetNotificationFlags(bool& interfacesChanged, bool& interfacesReported, bool& updateComponentPending);
    uint32_t ResetHighestLogSeverity();

    // --- database key (AgentDatabaseKey.cpp) ----------------------------
    // Unwraps the stored key (Settings "ZqInfo"), or makes and stores a new
    // one; false when no key can be held.
    bool InitDbEncryptionKey();

    // --- credentials and SSL (Credentials.cpp) --------------------------
    bool InitSSL();
    void ReleaseSSLObjects();
    bool LoadCredentials();
    bool InstallDefaultCredentials();
    bool UseNewCertificateAndKey(const wxString& path);
    // Puts the manager certificate of `path` in force: `store` (taken, the
    // trust prepared for it) becomes the verify store, the certificate
    // object and its fingerprint are replaced and the agent is activated,
    // together under the credentials lock; every later handshake must then
    // present a certificate.
    void UseNewManagerCertificate(const wxString& path, X509_STORE* store);
    bool EncryptPrivateKey(const wxString& path, EVP_PKEY* key, X509* cert);
    // A new private-key object (caller frees) or null (logged).
    EVP_PKEY* GetSslOurCertificatePrivateKey(bool& storedEncrypted, bool& renewWrap);
    // The same for a caller that holds the credentials lock.
    EVP_PKEY* GetSslOurCertificatePrivateKeyHaveLock(bool& storedEncrypted, bool& renewWrap);
    bool GetSslIsUsingBootstrapCertificate();
    // Guards the certificate objects, fingerprints, GUID and credentials text.
    wxMutex& GetCredentialsLock() { return m_credentialsLock; }
    // Held objects (the caller holds the credentials lock); null without one.
    X509* GetSslOurCertificateHaveLock() const;
    X509* GetSslManagerCertificateHaveLock() const;
    QvaCore::CSSLContext* GetSslContext() const { return m_sslContext; }
    wxString GetSslOurFingerprint();
    // The same for a caller that holds the credentials lock.
    const wxString& GetSslOurFingerprintHaveLock() const { return m_agentFingerprint; }
    const wxString& GetSslManagerFingerprintHaveLock() const { return m_managerFingerprint; }
    wxString GetSslManagerFingerprint();
    wxString GetAgentGuidText();
    // Fingerprint of this install's bootstrap certificate (kept in the
    // Settings value "SslBootstrapFingerprint"); empty before the first one.
    static wxString m_SslBootstrapFingerprint;

    // --- services for modules (AgentAppServices.cpp) ---------------------
    // Reactions to manager events.
    void OnSecurityConfigurationChanged();
    bool ResetConfiguration(void* caller, int& code, wxString& text);
    bool OnActivation(void* caller);
    bool OnSystemIntegrityCommand(bool rebuildBaseline, const wxString& ruleIds);
    void OnInterfacesChanged();
    // The interfaces-changed flag: the host's interfaces differ from the
    // configuration's profile and the manager has not fetched them yet.
    bool IsInterfacesChanged();
    void SetInterfacesChanged(bool changed);
    // The interfaces-reported flag: the manager has fetched the interfaces
    // since the last security configuration.
    void SetInterfacesReported(bool reported);
    // The periodic maintenance: the programs started detached that have
    // ended are reaped, then the log reader's and the SSL certificate
    // thread's caches and the two name caches; true when both succeeded.
    bool PerformCacheMaintenance() const;
    // Sends the local offset from UTC to the driver (with a configuration
    // thread).
    void SetIMUTCOffset();
    // Diagnostic package hand-off (tokens are decimal numbers).
    bool CreateDiagnostic(uint32_t items, uint64_t largestFileSize, int& code, wxString& text);
    bool GetDiagnosticResult(const wxString& token, int& code, wxString& text, wxString& path);
    // Hand-offs to the modules, with the answers when a module is missing.
    bool GetSystemIntegrityStatus(void* caller, void* status);
    bool IsSystemIntegrityScanRunning() const;
    bool GetLogData(int log, long from, long to, const wxString& filter, void* callback, void* context);
    bool IsListenPortOpen(int protocol, int port) const;
    int GetListenIpVersion() const;
    bool SetHeartbeatUserParams(void* params);
    bool CommandHook(bool before, void* session, void* request, void* response, bool& handled);
    bool RequestVxUpdate(const void* request, bool rollback, int& code, wxString& text);
    // A new component-information record (caller owns it), or null.
    QvaCore::XMLObject* GetVxComponentInfo(int& code, wxString& text);
    void OnReceivedExternalEntityData(QvaCore::XMLObjectList* list, bool flag);
    // Event fetches: a new reply record (caller owns it) or null, with the
    // status and text set on failure.
    // Stores one URL-reputation event stamped now and sends its syslog line.
    void AddUrepEvent(const QvaCore::CRunnable* caller, ZRRpc::CSqlUrepEvent& event);
    ZRRpc::CEvents* GetEventsSiteRating(void* caller, int64_t lastId, int64_t from, int64_t to, int max, int& code,
                                        wxString& text);
    ZRRpc::CEvents* GetEventsAntiSpyware(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                         int& code, wxString& text);
    ZRRpc::CEvents* GetEventsAntiMalware(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                         int& code, wxString& text);
    ZRRpc::CEvents* GetEventsLogInspection(void* caller, int64_t lastId, int64_t from, int64_t to, int max,
                                           int& code, wxString& text);
    ZRRpc::CEvents* GetEventsIntegrity(void* caller, int64_t lastId, int64_t maxEntityId, int64_t from, int64_t to,
                                       int max, int& code, wxString& text);
    ZRRpc::CEntitys* GetEntities(void* caller, int64_t lastEntityId, int max, int& code, wxString& text);
    bool GetHostCredentialInfo(void* credentials, int& code, wxString& text);
    bool SetRelayServer(bool enable, int& code, wxString& text);
    bool ActivateWithManager(const wxString& host, int port, void* params, wxString& error);
    // Fixed answers of this platform.
    bool IsFinishedInitializing() const;
    bool IsRunningAsService() const { return true; }
    bool HardenAgent(bool /*harden*/, bool /*flag*/) { return true; }
    bool OnRescue() { return false; }
    void UpdateSystemFirewallStatus(bool /*flag*/) {}
    void UpdatePlatformFirewallStatus(bool /*flag*/) {}
    // Command-session authentication: the password must equal the expected
    // (hardening) password; compared in constant time, never logged. The
    // user name is not compared.
    static bool Authenticate(const wxString& expectedPassword, const wxString& user, const wxString& password);
    bool Authenticate(const wxString& user, const wxString& password) const;
    // Runs a program without a shell, output captured.
    bool Execute(const wxString& program, const wxString& arguments, wxString& output);

    bool GetLogFilename(int log, wxString& name) const;
    void ClearGroupAndUserLookupCache();

    static const wxString s_Trace; // "Appl"
    static char s_UserModeCrashFile[1024];

private:
    friend class CAgentAppTestAccess;

    void InitLocaleAndNames();
    void RedirectStandardStreams();
    bool OtherAgentRunning(const wxString& pidFile) const;
    void WritePidFile() const;
    void RemovePidFile() const;
    bool StartListenThreadAndWait();
    void StartRemainingThreads();
    void BootTimeCheck();
    void DetachLogTarget();
    bool ResolveWorkDir(const wxString& option);
    bool OpenIniConfig();
    void ResolveListenPort(wxCmdLineParser& parser);
    bool ResolveRescueOptions(wxCmdLineParser& parser);
    template <typename T> void StopAndDelete(T*& entry);
    void ApplyConfigurationToScript();

    // Guards the notification flags for the manager channel.
    wxMutex m_notificationLock;
    uint32_t m_highestLogSeverity = 0;      // [s_severityLock in AgentAppDatabase.cpp]
    bool m_interfacesChanged = false;       // [m_notificationLock]
    bool m_updateComponentPending = false;  // [m_notificationLock]
    bool m_interfacesReported = false;      // [m_notificationLock]
    uint32_t m_vmProtection = 0;

    // Run flags. The terminate flag is read by every thread and written
    // from the signal handler, hence atomic (lock-free, signal-safe).
    bool m_debug = false;
    std::atomic<bool> m_terminate{false};
    // Written under the credentials lock, read by every session's requests.
    std::atomic<bool> m_activated{false};
    bool m_relayEnabled = false;
    bool m_relayPatternOnly = false;
    wxString m_relayIPv4Addr;
    wxString m_relayIPv6Addr;
    bool m_testMode = false;

    wxString m_exeDir;
    wxString m_diagDir;
    wxString m_logPath;
    wxString m_platformFilePath;
    wxString m_versionFilePath;
    std::atomic<int64_t> m_lastAgentToMgr{0};
    std::atomic<int64_t> m_lastMgrToAgent{0};
    wxMutex m_mgrVersionLock;
    wxString m_mgrVersionText; // [m_mgrVersionLock]
    int32_t m_mgrMajor = 0;
    int32_t m_mgrMinor = 0;
    int32_t m_mgrBuild = 0;
    wxString m_libDir;
    uint16_t m_listenPort = kDefaultListenPort;
    uint16_t m_secondPort = kDefaultSecondPort;
    wxString m_lcaDbPath;
    wxString m_scriptLibraryPath;
    uint32_t m_largestCommandBody = kDefaultLargestCommandBody;
    wxString m_compilerPath;
    wxString m_iniPath;
    wxString m_agentDbPath;
    std::unique_ptr<ZRAgent::CIniConfig> m_ini;
    wxString m_quarantineDir;
    wxString m_configFilePath;
    wxString m_siDbPath;
    wxString m_amDbPath;
    wxString m_urepDbPath;
    wxString m_vmotionFilePath;
    wxString m_workDir;
    bool m_rescue = false;
    wxString m_rescuePassword;
    wxString m_rescueAction;
    wxString m_rescueArgument;

    // Thread table. Plain pointers written by the main thread at start-up
    // and shutdown and by the module services. The integrity and
    // log-inspection entries are started, stopped and used under
    // m_moduleThreadLock (recursive: a reset's configuration change takes it
    // again on the same thread); the diagnostic entry has its own lock.
    ZRAgent::CConfigUpdateThread* m_configThread = nullptr;
    ZRAgent::CCreateDiagnosticThread* m_diagnosticThread = nullptr; // [m_diagnosticLock]
    wxMutex m_diagnosticLock;
    ZRAgent::CInterfaceWatcherThread* m_interfaceWatcherThread = nullptr;
    ZRAgent::CListenThread* m_listenThread = nullptr;
    ZRAgent::CLogReaderThread* m_logReaderThread = nullptr;
    ZRAgent::CSSLCertThread* m_sslCertThread = nullptr;
    ZRAgent::CSystemIntegrityThread* m_integrityThread = nullptr; // [m_moduleThreadLock]
    QvaCore::CLuaThread* m_testDataGenThread = nullptr;
    ZRAgent::CLogInspectionThread* m_logInspectionThread = nullptr; // [m_moduleThreadLock]
    ZRAgent::CAntiMalware* m_antiMalwareThread = nullptr; // never created
    ZRAgent::CSyncoraThread* m_vxThread = nullptr;
    ZRAgent::CRelayServer* m_relayServer = nullptr;
    ZRAgent::CScheduledTaskThread* m_scheduledTaskThread = nullptr;
    mutable wxMutex m_moduleThreadLock{wxMUTEX_RECURSIVE};
    // Set once StartRemainingThreads has returned.
    std::atomic<bool> m_threadsStarted{false};

    // Credentials (Credentials.cpp). The context lives from InitSSL to
    // ReleaseSSLObjects; the objects below the lock are replaced under it.
    QvaCore::CSSLContext* m_sslContext = nullptr;
    wxMutex m_credentialsLock;
    QvaCore::CSSLCert* m_agentCert = nullptr;   // [m_credentialsLock]
    wxString m_agentFingerprint;                 // [m_credentialsLock]
    QvaCore::GUID m_agentGuid;                   // [m_credentialsLock]
    wxString m_agentGuidText;                    // [m_credentialsLock]
    std::string m_credentialsText;               // [m_credentialsLock]
    QvaCore::CSSLCert* m_managerCert = nullptr; // [m_credentialsLock]
    wxString m_managerFingerprint;               // [m_credentialsLock]
    wxString m_agentCredentialsPath;
    wxString m_managerCertPath;

    wxString m_pidFilePath;

    wxMutex m_activationLock;
    wxString m_activationHost; // [m_activationLock]
    int32_t m_activationPort = 0; // [m_activationLock]

    // Clock baseline of the clock-change check.
    uint32_t m_baselineTick = 0;
    int64_t m_baselineTime = 0;

    std::unique_ptr<wxLocale> m_locale;
    wxString m_productDisplayName;
    wxString m_vendorDisplayName;
    QvaCore::CApp* m_scriptApp = nullptr;
    std::unique_ptr<wxMemoryBuffer> m_databaseKey;
    wxString m_registryKeyText; // not read on this platform
};

wxDECLARE_APP(CAgentApp);

// The running application as the agent, or nullptr where another one runs
// (a test program's own).
inline CAgentApp* RunningAgentApp()
{
    return dynamic_cast<CAgentApp*>(wxTheApp);
}

// The agent's configuration thread, or nullptr.
inline ZRAgent::CConfigUpdateThread* RunningConfigThread()
{
    CAgentApp* app = RunningAgentApp();
    return app != nullptr ? app->GetConfigUpdateThread() : nullptr;
}
