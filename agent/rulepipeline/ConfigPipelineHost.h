// The configuration thread as the rule pipeline's host: its configuration
// and lock, its driver handle and driver commands, the application's paths,
// interfaces and process runner.
#pragma once

#include "ConfigUpdateThread.h"
#include "RulePipeline.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ZRAgent {

// Sends the local offset from UTC (seconds east, daylight time included
// while in force) to the driver of the thread, when its driver is open.
void SendUtcOffsetToDriver(CConfigUpdateThread& thread);

class CConfigPipelineHost : public CRulePipelineHost
{
public:
    // References into the thread: its configuration lock and the members it
    // guards, and its driver handle.
    CConfigPipelineHost(CConfigUpdateThread& thread, std::mutex& configLock,
                        const std::unique_ptr<ZRRpc::CSecurityConfiguration>& config, const wxString& signedDocument,
                        const std::atomic<qvi_handle*>& driver, uint64_t imageSizeWarningLimit)
        : m_thread(thread), m_configLock(configLock), m_config(config), m_signedDocument(signedDocument),
          m_driver(driver), m_imageSizeWarningLimit(imageSizeWarningLimit)
    {
    }

    void SetTimeZoneOffset() override;
    bool HasConfiguration() override;
    bool SaveCurrentConfig() override { return m_thread.SaveCurrentConfig(); }
    // The preload link of URL reputation follows the configuration.
    void UpdateUrepConfig() override;
    std::mutex& ConfigLock() override { return m_configLock; }
    const ZRRpc::CSecurityConfiguration* ConfigurationHaveLock() override { return m_config.get(); }
    bool IsEmptyConfigurationHaveLock() override { return m_signedDocument.empty(); }
    bool IsDriverOpen() override { return m_thread.IsDriverOpen(); }
    bool GetHostInterfaces(QvaCore::CInterfaces& interfaces) override;
    int DriverGetInterfaces(void* table) override;
    int DriverLoadConfig(const void* image, uint32_t length) override;
    bool ClearDriverConfiguration() override { return m_thread.ClearDriverConfiguration(); }
    bool ShowErrors(const char* command, int code) override { return m_thread.ShowErrors(command, code); }
    bool ValidateSslCredentialsHaveLock() override { return m_thread.ValidateSslCredentialsHaveLock(); }
    wxString GetWorkDir() override;
    wxString GetCompilerPath() override;
    bool Execute(const wxString& program, const wxString& arguments, wxString& output) override;
    uint64_t GetImageSizeWarningLimit() override { return m_imageSizeWarningLimit; }
    wxString GetManagerUrl() override { return m_thread.getAgentConfigurationQvmUrl(); }
    int GetHeartbeatSeconds() override { return m_thread.getAgentConfigurationHeartbeatSeconds(); }
    void OnConfigLockHeld(bool held) override { CConfigUpdateThread::MarkConfigLockHeldHere(held); }

private:
    CConfigUpdateThread& m_thread;
    std::mutex& m_configLock;
    const std::unique_ptr<ZRRpc::CSecurityConfiguration>& m_config; // [m_configLock]
    const wxString& m_signedDocument;                              // [m_configLock]
    const std::atomic<qvi_handle*>& m_driver;
    uint64_t m_imageSizeWarningLimit;
};

// The configuration thread's rule pipeline (one per process). The rule
// writers are set on it at start-up.
CRulePipeline& ConfigRulePipeline();

} // namespace ZRAgent
