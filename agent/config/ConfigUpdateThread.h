// ZRAgent::CConfigUpdateThread: the holder of the security configuration in
// force.
//
// The thread loads the signed configuration stored in the working directory
// at start-up (a stored file that is unreadable or fails its check ends the
// agent), then serves a queue of update requests: each request is checked,
// taken into force under the configuration lock, stored and applied to the
// driver by the kernel update. Submitters wait for their request; every
// module reads its part of the configuration through the locked getters
// (ConfigGetters.cpp) and notices a new configuration by a change of the
// configuration tick count.
//
// Stopping: the loop ends at the thread's own exit request, not at the
// terminate flag alone. The application stops this thread last, after the
// threads that read the driver through its handle and the connections that
// may wait for an update, so until then it keeps the driver open and serves
// the queue. At its end the requests still queued fail at once and later
// submissions are refused; then the driver is closed.
//
// Files by topic:
//   ConfigUpdateThread.cpp  queue, start-up, main loop, store, overrides
//   ConfigSignedCheck.cpp   ValidateSignedConfig (PKCS#7 signature/envelope)
//   ConfigGetters.cpp       the getters
//   ConfigUpdateSources.cpp the update-source getter and its arrays
//   ConfigTrafficGetters.cpp the traffic-analysis and filter-log getters
//   ConfigKernelHooks.cpp   the kernel update (hands over to the rule
//                           pipeline; tests override it)
//   ConfigDriverCommands.cpp the driver commands (open, close, every command
//                           with its failure event, record reads)
//
// Lock order: configuration lock before the interface lock; the queue lock
// is never held together with the configuration lock.
#pragma once

#include "qvacore/HostMetaData.h"
#include "qvacore/Runnable.h"

#include "rpc/SecurityConfiguration.h"

#include <wx/string.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The driver interface library's handle and records (qvi.h).
struct qvi_handle;
struct qvi_filter_variable;
struct qvi_table_entry;
struct qvi_log_entry;
struct qvi_ssl_request;
struct sockaddr_storage;
struct UDLRELAY_Proxy;
struct UDLRELAY_Source;
class wxSecureTextOutputStream;

namespace ZRAgent {

using ::UDLRELAY_Proxy;
using ::UDLRELAY_Source;
struct IpSpace;
class CPacketDriverInterface;
class CPayloadDriverInterface;

// What one check of a signed configuration trusts and may use.
struct SignedConfigTrust
{
    X509* manager = nullptr;   // the only accepted signer; null: refuse all
    EVP_PKEY* key = nullptr;   // agent key for envelopes, or null
    X509* agentCert = nullptr; // agent certificate for envelopes, or null
    bool checkTime = true;     // false for the stored copy
    uint64_t maxInflated = 0;  // bound of an envelope's inflated content
};

class CConfigUpdateThread : public QvaCore::CRunnable
{
public:
    typedef bool (*HostMetaDataCallback)(const QvaCore::CHostMetaData& record, void* context);
    typedef void (*SecurityConfigurationCallback)(const ZRRpc::CSecurityConfiguration* config, void* context);

    static const char* const s_NullDevice; // "/dev/null"
    static const int s_MaxInterfaces = 32;
    static const uint64_t s_ImageSizeWarningLimit = 20971520;
    // Default bound of the inflated content of an enveloped configuration:
    // the largest document the XML reader takes plus room for the PKCS#7
    // frame. Ini "ConfigurationMaxInflatedBytes" replaces it.
    static uint64_t DefaultMaxInflated();

    CConfigUpdateThread();
    ~CConfigUpdateThread() override;

    wxString GetThreadName() const override { return "CConfigUpdateThread"; }
    virtual wxString GetDriverFileName() const { return m_devicePath; }

    // --- updates ------------------------------------------------------
    // Queues the configuration (taken over) and waits for the thread to
    // apply it (ini "ConfigurationUpdateWaitInSec", default 120 s).
    bool Update(ZRRpc::CSecurityConfiguration* config, const wxString& document, const wxString& digest,
                wxString* error);
    // Checks the signed configuration, then submits it as above.
    bool Update(const ZRRpc::CSignedSecurityConfiguration& signedConfig, wxString& error);
    // Queues a re-apply of the configuration in force; does not wait.
    bool Update();
    // The empty configuration, then the blacklists cleared.
    bool Reset();

    // Checks a signed configuration against the agent's credentials: the
    // signer must be the stored manager certificate. `key` and `cert` open
    // an envelope (null: the agent's own). On success `config` holds the
    // configuration, `document` the file text and `digest` the hex of the
    // signer's message digest.
    static bool ValidateSignedConfig(const ZRRpc::CSignedSecurityConfiguration& signedConfig,
                                     ZRRpc::CSecurityConfiguration*& config, wxString& document, wxString& digest,
                                     wxString& error, EVP_PKEY* key, X509* cert);
    // The same for the stored copy, which verified once: the signer's
    // validity period is not checked again (an expired certificate or a
    // moved clock must not stop the agent for good).
    static bool ValidateStoredConfig(const ZRRpc::CSignedSecurityConfiguration& signedConfig,
                                     ZRRpc::CSecurityConfiguration*& config, wxString& document, wxString& digest,
                                     wxString& error);
    // The check itself, with everything it trusts given (no application).
    static bool ValidateSignedConfigWith(const SignedConfigTrust& trust,
                                         const ZRRpc::CSignedSecurityConfiguration& signedConfig,
                                         ZRRpc::CSecurityConfiguration*& config, wxString& document,
                                         wxString& digest, wxString& error);
    // The file text of a signed configuration.
    static wxString MakeDocumentText(const wxString& pkcs7);

    bool SaveCurrentConfig();
    // Applies the ini group "Override"; the caller holds the configuration lock.
    void ApplyOverrides();

    bool getConfigOK() const { return m_configLoaded.load(std::memory_order_acquire); }
    uint32_t getConfigurationTickCount() const;
    // Changes whenever a configuration is installed or the rule pipeline
    // reads the host's interfaces again: what a per-record cache of rule
    // and interface names compares before it trusts what it holds (read
    // it before the look-up whose result is kept).
    uint64_t getLookupGeneration() const;
    wxString getConfigurationDigest() const;

    // --- getters (ConfigGetters.cpp) -----------------------------------
    void getSecurityConfiguration(SecurityConfigurationCallback callback, void* context) const;
    void getSecurityConfiguration(ZRRpc::CSecurityConfiguration& target) const;
    bool getAgentHardening() const;
    wxString getAgentHardenPassword() const;
    int getAgentConfigurationSocketTimeout() const;
    int getAgentConfigurationMaxClockShift() const;
    int getAgentConfigurationHeartbeatSeconds() const;
    int getAgentConfigurationFlushDriverLogsSeconds() const;
    bool getAgentConfigurationLogInspectionClipLevels(int& syslogLevel, int& eventLevel) const;
    bool getAgentConfigurationAllowDirectCommunication() const;
    bool getAgentConfigurationSyncoraPatternOnly() const;
    int getAgentConfigurationSyncoraPort() const;
    wxString getAgentConfigurationSyncoraFeedbackUrl() const;
    bool getAgentConfigurationPatternRegion(wxString& region) const;
    wxString getAgentConfigurationQvmGUID() const;
    wxString getAgentConfigurationQvmUrl() const;
    bool getAgentConfigurationTenantInfo(int& tenantId, wxString& tenantName) const;
    void getAgentConfigurationHostIdentity(wxString& identity, int& hostId) const;
    void getAgentConfigurationHostMetaDatas(HostMetaDataCallback callback, void* context) const;
    void getPayloadFilterCounts(unsigned long& count) const;
    void getPacketFilterCounts(unsigned long& count) const;
    void getIntegrityRuleCounts(unsigned long& count) const;
    void getLogInspectionRuleCounts(unsigned long& rules, unsigned long& decoders) const;
    bool getPacketFilterInfo(int64_t id, wxString& name, int& action) const;
    bool getPayloadFilterInfo(int64_t id, wxString& name, bool& connectionTypeOne, int& action,
                              wxString& application) const;
    bool getLogInspectionRuleInfo(int64_t id, wxString& name, wxString& description) const;
    // Also the rule's identifier text (the signature id of its alert lines).
    bool getLogInspectionRuleInfo(int64_t id, wxString& name, wxString& description, wxString& identifier) const;
    void getLogInspectionRules(QvaCore::XMLObjectList& rules, QvaCore::XMLObjectList& decoders) const;
    void getInterfaces(QvaCore::XMLObjectList& interfaces) const;
    // The name of the interface with this link address (raw bytes), from
    // the host's current interfaces or the configuration (rule pipeline).
    bool getInterfaceName(const std::string& mac, wxString& name);
    void getInterfaceConfig(QvaCore::XMLObject& interfaceConfig) const;
    bool getSSLCredential(int64_t hostConfigId, QvaCore::XMLObject& hostConfig, QvaCore::XMLObject& credential) const;
    bool getScheduledTask(int64_t taskId, int32_t& type, int64_t& nextRun) const;
    bool getScheduledTasksNextRunTimes(wxString& text) const;
    void getIntegrityRules(QvaCore::XMLObjectList& rules) const;
    void getAgentConfigurationSystemIntegrity(bool& onChangeEnabled, int& onChangeInterval, int& secondInterval,
                                              int& minimumFreeMB, int& cpuLimit, wxString& hashAlgorithms) const;
    void getAgentConfigurationSyslog(bool& enabled, wxString& host, int& port, int& facility, int& format,
                                     const wxString& sourceName) const;
    // Lists are deleted (caller-owned) and replaced by new ones or null.
    void getAgentConfigurationTrafficAnalysis(std::list<IpSpace>*& first, std::list<IpSpace>*& second,
                                              QvaCore::XMLObjectList& probeConfigurations) const;
    void getAgentConfigurationPacketFilterLog(int& fileSize, int& fileCount, std::list<IpSpace>*& hosts,
                                              unsigned long& cacheSize, int& cacheTime, int& secondCacheTime) const;
    void getAgentConfigurationPayloadFilterLog(int& fileSize, int& fileCount, std::list<IpSpace>*& hosts,
                                               unsigned long& cacheSize, int& cacheTime, int& secondCacheTime) const;
    // The caller holds the configuration lock; `settings` may be null.
    void GetAgentConfigurationLogging(const QvaCore::XMLObject* settings, int& fileSize, int& fileCount,
                                      std::list<IpSpace>*& hosts, unsigned long& cacheSize, int& cacheTime,
                                      int& secondCacheTime) const;
    // The hosts the agent needs to reach: those of the manager URLs
    // ("managerUrl", "managerUrl2"), the update sources and the proxies.
    std::vector<wxString> getAgentPeerHosts() const;
    // True when the IPv4 address (network order) is one the peer hosts
    // resolve to. Resolved without a lock, again after a configuration
    // change or s_PeerRefreshMs.
    bool IsAgentPeerAddress(uint32_t address);
    bool getAgentConfigurationSyncoraSources(UDLRELAY_Source** sources, uint64_t** priorities, unsigned& count,
                                             UDLRELAY_Proxy** proxies, unsigned& proxyCount) const;
    bool ValidateSslCredentials() const;
    // The caller holds the configuration lock.
    bool ValidateSslCredentialsHaveLock() const;
    void UpdateHardenAgentConfig() {}
    void UpdateAntiMalwareConfig() {}

    // --- kernel update and driver (ConfigKernelHooks.cpp) ---------------
    // The rule-definition document of `config` (a copy) without interfaces,
    // under the configuration lock (diagnostic package).
    bool WriteRules(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out);
    // Write, compile and load the rules of the configuration in force.
    // Runs on the thread; takes the configuration lock itself.
    virtual bool UpdateKernel();
    virtual bool OpenDriver(bool report);
    virtual bool CloseDriver();
    virtual bool IsDriverOpen();
    virtual bool IsMachineOffline();
    virtual bool BlacklistClear(int addressType, bool report);
    virtual void SetDriverTrace(const char* text);
    // Tells the other modules of a new configuration.
    virtual void OnSecurityConfigurationChanged();

    // --- driver commands (ConfigDriverCommands.cpp) ---------------------
    // Each is one driver-library call on the thread's handle; a failed
    // command is reported as the agent event 1001 (ShowErrors). They run on
    // their callers' threads; the library serialises its descriptors.
    // The control device to open: ini "DriverDevice" (a control socket
    // "<folder>/qva"; its SSL socket is "<folder>/qva_ssl"), else the
    // library's default, the driver host's control socket.
    static wxString DefaultDriverDevice();
    bool OpenDriver() { return OpenDriver(true); }
    // Opens the driver when it is closed, without a report: the update
    // loop's retry while the driver is absent.
    bool ReopenDriverIfClosed();
    bool GetDriverAvailability() { return IsDriverOpen(); }
    // Bit 0 packet rules, bit 1 payload rules can reach the driver.
    int getDriverAvailability();
    int getDriverState() { return getDriverAvailability(); }
    // The result code of the last driver call (0 after success).
    int getLastDriverError() const { return m_lastDriverError.load(); }
    bool SetDriverVariable(uint32_t id, uint32_t value);
    bool SetTableEntry(qvi_table_entry& entry);
    bool SetStandbyIp(const sockaddr_storage& address);
    // Refuses loopback, the host's own addresses and the agent's peers
    // (refused := true).
    bool BlacklistIp(uint32_t address, const wxString& addressText, uint32_t seconds, bool& refused);
    bool getDriverVersion(int16_t& major, int16_t& minor, int16_t& patch, int16_t& build);
    bool getDriverVariables(qvi_filter_variable* variables, size_t count);
    bool getDriverStatistics(void* buffer, uint32_t size);
    // A malloc'ed connection dump the caller frees after a true result.
    bool getDriverConnTrack(void*& dump);
    bool getDriverConnStates(void* states);
    // A malloc'ed blacklist the caller frees after a true result.
    bool getDriverBlacklist(void*& list);
    bool FlushDriverLogs();
    bool ClearDriverConfiguration();
    bool SetTimeZone(int32_t seconds);
    bool SSLResponse(const void* response, uint32_t length);
    bool GetDriverSSLRequest(qvi_ssl_request& header, const uint8_t*& data, uint32_t& length);
    bool GetDriverLog(qvi_log_entry& header, const uint8_t*& data, uint32_t& length);
    bool ShowErrors(const char* command, int result);
    // Notes a result that shows the driver daemon went away (connection
    // reset, broken pipe, or EIO from an empty read) and wakes the thread.
    void NoteDriverResult(int result);
    // Ends a log read that waits inside the driver, for good: later reads
    // fail at once and report nothing (the reader is stopping).
    void interruptLogReader();
    // Ends a GetDriverSSLRequest blocked on the driver (it returns false).
    void interruptSSLRequestReader();
    bool InstallOrUpdateDriver() { return true; }
    bool SaveVmotionConfig() { return true; }

    // Marks that this thread holds the configuration lock for a kernel
    // update: a getter called on it then would wait for itself (debug
    // builds assert).
    static void MarkConfigLockHeldHere(bool held);

protected:
    void OnRun() override;
    virtual void OnExit();
    // Sets the thread's rule writers in the empty slots of the rule
    // pipeline (at start), and takes them out again (at exit).
    void InstallRuleWriters();
    void RemoveRuleWriters();

    // Kernel updates are at least this far apart (milliseconds).
    static const uint32_t s_ThrottleMs = 2000;
    static const uint32_t s_IdleMs = 60000;
    // The queue poll of the loop's wait once the agent is terminating.
    static const uint32_t s_StopPollMs = 50;

    // Guards the four members below it and the current interfaces.
    mutable std::mutex m_configLock;
    wxString m_digest;                                        // [m_configLock]
    uint32_t m_configTick = 0;                                // [m_configLock]
    wxString m_signedDocument;                                // [m_configLock]
    std::unique_ptr<ZRRpc::CSecurityConfiguration> m_config;  // [m_configLock]
    // Forgets what was read once from m_config; whoever replaces or changes
    // m_config calls it, holding the configuration lock.
    void ConfigChangedHaveLock();

private:
    bool LoadStoredConfiguration();
    void UpdateKernelLoop();
    bool ServeOneEntry();
    bool SleepThrottle();
    bool MustLeave(uint32_t ms);
    void FailPendingUpdates();
    bool RenewDriverIfLost();

    std::atomic<bool> m_configLoaded{false};
    // Set when the thread ends: Update refuses new requests at once.
    bool m_updatesClosed = false; // [the update queue's lock]
    // The host identity of m_config, read from it on first use: the traffic
    // event logger asks for it per record.
    mutable bool m_hostIdentityRead = false;  // [m_configLock]
    mutable wxString m_hostIdentity;          // [m_configLock]
    mutable int m_hostId = 0;                 // [m_configLock]
    // One more at each ConfigChangedHaveLock of any thread object and as
    // one is made or deleted, so that a key never stands for two objects.
    static std::atomic<uint32_t> s_configGeneration;
    wxString m_devicePath;
    // Driver handle: set only on the thread (OnRun, the update loop's retry,
    // OnExit) and by the destructor; read by every caller of a command.
    std::atomic<qvi_handle*> m_driver{nullptr};
    std::atomic<int> m_lastDriverError{0};
    std::atomic<bool> m_logReadCancelled{false};
    // Set by a caller whose read or command found qva_filter gone; the
    // thread then replaces the handle (RenewDriverIfLost). Replaced handles
    // are closed only when the thread ends, since other threads may still
    // hold them.
    std::atomic<bool> m_driverLost{false};
    std::atomic<bool> m_driverEverLost{false}; // a handle was given up once
    std::vector<qvi_handle*> m_retiredDrivers; // the thread only
    uint64_t m_imageSizeWarningLimit = s_ImageSizeWarningLimit;

    // Guards the two interface maps (rule pipeline).
    std::mutex m_interfaceLock;
    std::map<int, int> m_driverIndexToInterfaceId;     // [m_interfaceLock]
    std::map<std::string, int> m_macToDriverIndex;     // [m_interfaceLock]

    // The peer hosts' addresses (IsAgentPeerAddress).
    static const uint32_t s_PeerRefreshMs = 300000;
    std::mutex m_peerLock;
    std::set<uint32_t> m_peerAddresses; // [m_peerLock]
    bool m_peersResolved = false;       // [m_peerLock]
    uint32_t m_peerTick = 0;            // [m_peerLock] configuration tick resolved
    uint32_t m_peerResolvedAt = 0;      // [m_peerLock]

    std::unique_ptr<CPacketDriverInterface> m_packetWriter;   // set in the pipeline while the thread runs
    std::unique_ptr<CPayloadDriverInterface> m_payloadWriter; // likewise
};

// Expands ${NAME} environment variables in the items of a record list.
void ExpandEnvariable(QvaCore::XMLObjectList& list);

} // namespace ZRAgent
