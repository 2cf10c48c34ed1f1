// One kernel update through the real qvc, with a driver stand-in that only
// counts the image bytes. The "getter_wait_ms" counter is the longest time
// a configuration getter (a thread that takes the configuration lock in a
// loop) waited during the update.
//
// Wall time (UseRealTime): qvc runs as a child process and the getter as a
// second thread, neither of which the CPU time of the calling thread sees.
#include "RulePipeline.h"
#include "tempdir.h"

#include <benchmark/benchmark.h>

#include <wx/log.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Writes `lines` setting lines (a packet writer of that many settings).
class SettingsWriter : public ZRAgent::CDriverInterface
{
public:
    SettingsWriter(const char* name, int lines) : CDriverInterface("Mpf"), m_name(name), m_lines(lines) {}
    wxString GetDriverName() const override { return m_name; }
    wxString GetFilterObjectName() const override { return "packetFilter"; }
    int GetFilterType() const override { return 3; }
    bool PreUpdate(const ZRRpc::CSecurityConfiguration&, wxSecureTextOutputStream& out) override
    {
        if (m_lines > 0)
            SettingToXML(out, "agentPort", wxString("4118"));
        for (int i = 0; i < m_lines; ++i)
            SettingToXML(out, "logsPerSec", static_cast<int32_t>(i));
        return true;
    }
    bool Update(const ZRRpc::CSecurityConfiguration&, const ZRAgent::CHostInterfaces&,
                wxSecureTextOutputStream&) override
    {
        return true;
    }
    bool InstallFilter(const ZRRpc::CSecurityConfiguration&, const QvaCore::XMLObject&,
                       const ZRAgent::CHostInterface*, const ZRAgent::CHostInterfaceAddress*) override
    {
        return true;
    }

private:
    const char* m_name;
    int m_lines;
};

class BenchHost : public ZRAgent::CRulePipelineHost
{
public:
    BenchHost()
    {
        setenv("QVA_FINGERPRINT_FILE", (dir + "/fingerprint.key").c_str(), 1);
        config.SetToDefaults();
    }
    bool HasConfiguration() override { return true; }
    bool SaveCurrentConfig() override { return true; }
    std::mutex& ConfigLock() override { return lock; }
    const ZRRpc::CSecurityConfiguration* ConfigurationHaveLock() override { return &config; }
    bool IsEmptyConfigurationHaveLock() override { return false; }
    bool IsDriverOpen() override { return true; }
    bool GetHostInterfaces(QvaCore::CInterfaces&) override { return true; }
    int DriverGetInterfaces(void*) override { return 0; }
    int DriverLoadConfig(const void*, uint32_t length) override
    {
        imageBytes = length;
        return 0;
    }
    bool ClearDriverConfiguration() override { return true; }
    bool ValidateSslCredentialsHaveLock() override { return true; }
    wxString GetWorkDir() override { return wxString::FromUTF8(dir.c_str()); }
    wxString GetCompilerPath() override { return QVC_BIN; }

    qva::test::TempDir tmp{"qva-bench-"};
    std::string dir = tmp.path();
    ZRRpc::CSecurityConfiguration config;
    std::mutex lock;
    uint32_t imageBytes = 0;
};

void BM_KernelUpdate(benchmark::State& state)
{
    BenchHost host;
    wxLog::EnableLogging(false); // the success event of every round
    SettingsWriter packet("Packet", static_cast<int>(state.range(0))), payload("Payload", 0);
    ZRAgent::CRulePipeline pipeline;
    pipeline.SetWriter(ZRAgent::RULE_WRITER_PACKET, &packet);
    pipeline.SetWriter(ZRAgent::RULE_WRITER_PAYLOAD, &payload);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longestWaitUs{0};
    std::thread getter([&] {
        while (!stop.load()) {
            Clock::time_point t0 = Clock::now();
            { std::lock_guard<std::mutex> hold(host.lock); }
            int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
            if (us > longestWaitUs.load())
                longestWaitUs.store(us);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (auto _ : state) {
        if (!pipeline.UpdateKernel(host))
            state.SkipWithError("kernel update failed");
    }
    stop.store(true);
    getter.join();
    state.counters["getter_wait_ms"] = static_cast<double>(longestWaitUs.load()) / 1000.0;
    state.counters["image_bytes"] = host.imageBytes;
}
BENCHMARK(BM_KernelUpdate)->Arg(10)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
