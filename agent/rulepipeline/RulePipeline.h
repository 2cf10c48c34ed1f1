// ZRAgent::CRulePipeline: turns the configuration in force into rules in
// the driver. One kernel update:
//
//   interfaces   host interfaces merged with the configuration by MAC;
//                driver index per MAC from the driver's interface table
//   write        <workdir>/config.zqc = cipher(zlib(document)) (0600)
//   compile      qvc -c "<zqc>" -o "<bin>" (no shell), output captured
//   load         config.bin mapped read-only, handed whole to the driver
//   clean up     config.zqc removed on every path
//
// The rule-definition document file (config.zqc):
//
//   bytes = EVP-CBC-PKCS#7( zlib( "<fset>\n" ... "</fset>\n" ) )
//
// with the first of aes-256-cbc, aes-128-cbc, des-ede3-cbc and key and IV
// from EVP_BytesToKey(cipher, sha256 else sha1, no salt, the 16 bytes of
// ZR_Get_CNxN_Symetric_Key, ZR_RULE_DOC_KDF_ROUNDS rounds); qvc undoes the
// same layers.
//
// The driver's interface table (command GET_INTERFACES, 4,740 bytes):
//
//   offset  size  field
//   0       2     u16 row count (rows beyond 32 are never read)
//   4       148   row 0 (zr_dev_info_s), then rows 1..31:
//                   0  u32 driver interface index (1..32 valid)
//                   4  8   MAC bytes
//                   12 u32 MAC length (at most 8)
//                   16 128 name
//                   144 u32 MTU
//
// Locks: the configuration lock (the host's) is held for the whole update,
// the compiler run included, and is taken before the interface lock. The
// writers' PrepareUnlocked runs before it, with the manager URL and the
// heartbeat period read through the host's getters.
#pragma once

#include "DriverInterface.h"
#include "RuleDocument.h"

#include "qvacore/Host.h"

#include <wx/string.h>

#include <openssl/bio.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ZRAgent {

// What the pipeline needs of the configuration thread and the application.
class CRulePipelineHost
{
public:
    virtual ~CRulePipelineHost() = default;
    virtual void SetTimeZoneOffset() {}
    virtual bool HasConfiguration() = 0;
    virtual bool SaveCurrentConfig() = 0;
    virtual void UpdateUrepConfig() {}
    virtual std::mutex& ConfigLock() = 0;
    // The caller holds the configuration lock.
    virtual const ZRRpc::CSecurityConfiguration* ConfigurationHaveLock() = 0;
    // The empty signed document (the configuration after a reset).
    virtual bool IsEmptyConfigurationHaveLock() = 0;
    virtual bool IsDriverOpen() = 0;
    // The host's interfaces (aliases merged, interfaces without MAC dropped).
    virtual bool GetHostInterfaces(QvaCore::CInterfaces& interfaces) = 0;
    // Driver commands: 0 or a driver error code.
    virtual int DriverGetInterfaces(void* table) = 0; // QVI_IFCONFIG_BYTES
    virtual int DriverLoadConfig(const void* image, uint32_t length) = 0;
    virtual bool ClearDriverConfiguration() = 0;
    // True for 0; otherwise reports the failed command (event 1001).
    virtual bool ShowErrors(const char* command, int code);
    virtual bool ValidateSslCredentialsHaveLock() = 0;
    virtual wxString GetWorkDir() = 0;
    virtual wxString GetCompilerPath() = 0;
    virtual bool Execute(const wxString& program, const wxString& arguments, wxString& output);
    virtual uint64_t GetImageSizeWarningLimit() { return 20971520; }
    // Read through the configuration getters, before the pipeline takes the
    // configuration lock (the caller holds no lock).
    virtual wxString GetManagerUrl() { return wxString(); }
    virtual int GetHeartbeatSeconds() { return 0; }
    // Told when the pipeline has taken (true) and is about to release
    // (false) the configuration lock on this thread.
    virtual void OnConfigLockHeld(bool) {}
};

class CRulePipeline
{
public:
    static const int s_MaxInterfaces = 32;
    static const size_t s_TableBytes = 4740;
    static const size_t s_RowBytes = 148;

    CRulePipeline();
    ~CRulePipeline();
    CRulePipeline(const CRulePipeline&) = delete;
    CRulePipeline& operator=(const CRulePipeline&) = delete;

    // The two writers (not owned; null slots are reported and skipped).
    void SetWriter(int slot, CDriverInterface* writer);
    CDriverInterface* GetWriter(int slot) const;

    // One kernel update; true when the configuration is in the driver.
    bool UpdateKernel(CRulePipelineHost& host);
    // The document of `config` into `out` (caller holds the configuration
    // lock); `count` counts the writers whose Update succeeded.
    bool WriteRulesHaveLock(const ZRRpc::CSecurityConfiguration& config, wxSecureTextOutputStream& out, int& count,
                            const CHostInterfaces* interfaces) const;
    // The same under the host's configuration lock (diagnostic package).
    bool WriteRules(CRulePipelineHost& host, const ZRRpc::CSecurityConfiguration& config,
                    wxSecureTextOutputStream& out, const CHostInterfaces* interfaces) const;
    // Pushes the cipher and the zlib layer on `bio` (which then names the
    // top of the chain). False (event 3008): only the zlib layer was pushed.
    static bool SetupCipher(BIO*& bio);
    bool CompileRulesAndSendToDriver(CRulePipelineHost& host, const wxString& ruleFile);
    // Caller holds the configuration lock.
    bool UpdateCurrentInterfaces(CRulePipelineHost& host, const ZRRpc::CSecurityConfiguration& config);
    bool GetDriverInterfaceList(CRulePipelineHost& host, std::map<std::string, int>& macToIndex);

    // Look-ups for the writers and the loggers.
    const CHostInterface* FindCurrentInterface(const std::string& mac) const; // configuration lock held
    bool getInterfaceName(CRulePipelineHost& host, const std::string& mac, wxString& name);
    int getInterfaceIndex(const std::string& mac) const;
    int getInterfaceID(int driverIndex) const;
    const CHostInterfaces& GetCurrentInterfaces() const { return m_currentInterfaces; }
    // Changes each time the current interfaces are read again; read it
    // before a look-up whose result is kept.
    uint32_t InterfaceGeneration() const { return m_interfaceGeneration.load(std::memory_order_acquire); }

private:
    bool UpdateKernelHaveLock(CRulePipelineHost& host, const ZRRpc::CSecurityConfiguration& config,
                              const wxString& ruleFile);
    void CleanupWriters();
    // The writers' work before the configuration lock (no lock held).
    void PrepareWriters(CRulePipelineHost& host) const;

    CDriverInterface* m_writers[RULE_WRITER_COUNT] = {nullptr, nullptr};
    CHostInterfaces m_currentInterfaces; // [host configuration lock]
    std::atomic<uint32_t> m_interfaceGeneration{0};

    mutable std::mutex m_interfaceLock;  // taken after the configuration lock
    std::map<std::string, int> m_macToDriverIndex; // [m_interfaceLock]
    std::map<int, int> m_driverIndexToId;          // [m_interfaceLock]
};

} // namespace ZRAgent
