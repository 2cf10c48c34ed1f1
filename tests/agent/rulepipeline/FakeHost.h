// A configuration thread and driver for the rule pipeline: the
// configuration, its lock, a driver interface table, the image the driver
// was given, and a compiler that is either the real qvc or scripted.
#pragma once

#include "RulePipeline.h"
#include "tempdir.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class FakeHost : public ZRAgent::CRulePipelineHost
{
public:
    enum Compiler { REAL_QVC, FAIL_LONG_OUTPUT, SUCCEED_WITHOUT_IMAGE, SPARSE_IMAGE, RECORD_ONLY };

    FakeHost();

    bool HasConfiguration() override { return hasConfig; }
    bool SaveCurrentConfig() override { return true; }
    std::mutex& ConfigLock() override { return lock; }
    const ZRRpc::CSecurityConfiguration* ConfigurationHaveLock() override { return hasConfig ? &config : nullptr; }
    bool IsEmptyConfigurationHaveLock() override { return emptyConfig; }
    bool IsDriverOpen() override { return driverOpen; }
    bool GetHostInterfaces(QvaCore::CInterfaces& out) override
    {
        out = hostInterfaces;
        return true;
    }
    int DriverGetInterfaces(void* table) override;
    int DriverLoadConfig(const void* image, uint32_t length) override;
    bool ClearDriverConfiguration() override
    {
        ++clears;
        return true;
    }
    bool ValidateSslCredentialsHaveLock() override { return sslOk; }
    wxString GetWorkDir() override { return wxString::FromUTF8(dir.c_str()); }
    wxString GetCompilerPath() override { return QVC_BIN; }
    bool Execute(const wxString& program, const wxString& arguments, wxString& output) override;
    wxString GetManagerUrl() override { return managerUrl; }
    int GetHeartbeatSeconds() override { return heartbeatSeconds; }
    void OnConfigLockHeld(bool held) override { lockHeld = held; }

    // A driver table row.
    void AddDriverRow(uint32_t index, const std::string& mac);
    // The plain document of the last rule file the compiler saw.
    std::string lastDocument;
    // Decrypts and inflates a rule file as qvc does.
    static bool Decipher(const std::string& path, std::string& plain);

    qva::test::TempDir tmp{"qva-pipe-"};
    std::string dir = tmp.path();
    ZRRpc::CSecurityConfiguration config;
    std::mutex lock;
    bool hasConfig = true, emptyConfig = false, driverOpen = true, sslOk = true;
    wxString managerUrl;
    int heartbeatSeconds = 0;
    bool lockHeld = false; // marked by the pipeline while it holds `lock`
    QvaCore::CInterfaces hostInterfaces;
    std::vector<uint8_t> driverTable;
    int loadResult = 0;
    std::string loadedImage;
    uint32_t loadedLength = 0;
    int loads = 0, clears = 0, compilerRuns = 0;
    Compiler compiler = REAL_QVC;
    wxString lastArguments;
    unsigned zqcMode = 0;   // permission bits of the rule file while compiling
    std::string zqcBytes;   // its bytes as they are on disk
};
