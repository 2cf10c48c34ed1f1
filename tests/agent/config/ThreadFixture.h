// A configuration thread whose kernel update is a test hook (a delay and a
// result) and whose configuration a test can set, inside an application
// object made from a command line.
#pragma once

#include "AppHarness.h"
#include "ConfigUpdateThread.h"

#include "qvacore/Time.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <wx/utils.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace cfgtest {

class TestThread : public ZRAgent::CConfigUpdateThread
{
public:
    struct Run {
        uint32_t start;
        uint32_t end;
        long heartbeat; // heartbeatSeconds of the configuration in force
    };

    std::atomic<int> delayMs{0};
    std::atomic<bool> result{true};
    std::atomic<int> changes{0};
    std::atomic<int> kernelStarts{0}; // UpdateKernel calls begun

    std::vector<Run> Runs()
    {
        std::lock_guard<std::mutex> hold(m_runLock);
        return m_runs;
    }
    std::vector<int> Blacklists()
    {
        std::lock_guard<std::mutex> hold(m_runLock);
        return m_blacklists;
    }
    // Installs a configuration as the thread would (no queue, no update).
    void SetConfig(ZRRpc::CSecurityConfiguration* config)
    {
        std::lock_guard<std::mutex> hold(m_configLock);
        m_config.reset(config);
        ConfigChangedHaveLock();
    }
    void ApplyOverridesLocked()
    {
        std::lock_guard<std::mutex> hold(m_configLock);
        ApplyOverrides();
    }
    void StopAndJoin()
    {
        requestExit();
        interrupt();
        join();
    }

    bool UpdateKernel() override
    {
        ++kernelStarts;
        Run r;
        r.start = QvaCore::SystemTickCount();
        r.heartbeat = getAgentConfigurationHeartbeatSeconds();
        wxMilliSleep(static_cast<unsigned long>(delayMs.load()));
        r.end = QvaCore::SystemTickCount();
        std::lock_guard<std::mutex> hold(m_runLock);
        m_runs.push_back(r);
        return result.load();
    }
    bool BlacklistClear(int type, bool report) override
    {
        EXPECT_FALSE(report);
        std::lock_guard<std::mutex> hold(m_runLock);
        m_blacklists.push_back(type);
        return true;
    }
    void OnSecurityConfigurationChanged() override { ++changes; }

private:
    std::mutex m_runLock;
    std::vector<Run> m_runs;       // [m_runLock]
    std::vector<int> m_blacklists; // [m_runLock]
};

// A configuration with heartbeatSeconds set to `heartbeat`.
inline ZRRpc::CSecurityConfiguration* Config(long heartbeat)
{
    ZRRpc::CSecurityConfiguration* c = new ZRRpc::CSecurityConfiguration;
    c->GetAgentConfiguration()->SetAttributeInt("heartbeatSeconds", heartbeat);
    return c;
}

// An application object with a working directory of its own.
struct AppFixture : public ::testing::Test {
    qva::test::TempDir dir;
    std::unique_ptr<agenttest::Harness> harness;
    void SetUp() override
    {
        harness.reset(new agenttest::Harness("qv_agent", {"-t", "-w", dir.path()}));
        ASSERT_TRUE(harness->ok);
        ASSERT_NE(nullptr, harness->app->GetIniConfig());
    }
    void TearDown() override { harness.reset(); }
    wxFileConfig& Ini() { return *harness->app->GetIniConfig(); }
    bool Logged(const std::string& part) const
    {
        for (const std::string& m : harness->messages)
            if (m.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// Waits up to `ms` for the predicate.
template <typename F> bool WaitFor(F f, int ms = 10000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (f())
            return true;
        wxMilliSleep(20);
    }
    return f();
}

} // namespace cfgtest
