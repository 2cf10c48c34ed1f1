// The agent's own configuration thread, rule pipeline and the real qvc
// against the driver module loaded in this process: a signed configuration
// is written, compiled and loaded, and the driver's filter variables carry
// the values its settings gave; a second submission inside the throttle is
// applied after the first; a qvc that fails leaves the image in force.
#include "ConfigPipelineHost.h"
#include "ConfigUpdateThread.h"
#include "PacketDriverInterface.h"
#include "TestWriters.h"

#include "AppHarness.h"
#include "config/PkiFixtures.h"

#include "qva_sol.h"
#include "qvi.h"
#include "qvi_backend.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A signed configuration whose packet-filter settings set logsPerSec.
std::unique_ptr<ZRRpc::CSignedSecurityConfiguration> Signed(const cfgtest::KeyCert& manager,
                                                             const std::string& settings)
{
    std::string xml = "<SecurityConfiguration><PacketFilterSetting " + settings +
                      "/><AgentConfiguration heartbeatSeconds=\"600\"/></SecurityConfiguration>";
    std::unique_ptr<ZRRpc::CSignedSecurityConfiguration> s(new ZRRpc::CSignedSecurityConfiguration);
    s->SetPkcs7(wxString::FromUTF8(cfgtest::Base64(cfgtest::SignDer(xml, manager)).c_str()));
    return s;
}

uint32_t DriverVariable(uint32_t id)
{
    qvi_handle* h = nullptr;
    if (qvi_open(nullptr, &h) != 0)
        return 0xdeadbeef;
    qvi_filter_variable v{id, 0};
    int rc = qvi_get_varv(h, &v);
    qvi_close(h);
    return rc == 0 ? v.value : 0xdeadbeef;
}

std::atomic<int> g_asserts{0};

// A failed debug assert is counted and ends the call that made it, so a
// getter called under the update's lock fails the update instead of
// waiting for itself.
void ThrowingAssertHandler(const wxString&, int, const wxString&, const wxString&, const wxString&)
{
    ++g_asserts;
    throw std::logic_error("debug assert");
}

// A packet writer that asks a locking getter from inside the document.
class GetterCallingWriter : public TestWriter
{
public:
    explicit GetterCallingWriter(const ZRAgent::CConfigUpdateThread& thread) : TestWriter("Packet", nullptr), m_thread(thread) {}
    bool Update(const ZRRpc::CSecurityConfiguration& config, const ZRAgent::CHostInterfaces& interfaces,
                wxSecureTextOutputStream& out) override
    {
        m_thread.getAgentConfigurationHeartbeatSeconds();
        return TestWriter::Update(config, interfaces, out);
    }

private:
    const ZRAgent::CConfigUpdateThread& m_thread;
};

size_t CountStart(const std::vector<std::string>& lines, const std::string& start)
{
    size_t n = 0;
    for (const auto& l : lines)
        n += l.rfind(start, 0) == 0;
    return n;
}

} // namespace

TEST(endtoend, signed_configuration_compiled_and_loaded_into_the_driver)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    qvi_set_default_backend(qvi_backend_inproc());
    {
        qva::test::TempDir dir;
        setenv("QVA_FINGERPRINT_FILE", (dir.path() + "/fingerprint.key").c_str(), 1);
        agenttest::Harness h(dir.path() + "/qv_agent", {"-w", dir.path(), "-c", QVC_BIN});
        ASSERT_TRUE(h.ok);
        CAgentApp& app = *h.app;
        ASSERT_TRUE(app.InitSSL());
        cfgtest::KeyCert manager("manager");
        std::ofstream(app.GetManagerCertPath().utf8_string()) << manager.CertPem();
        ASSERT_TRUE(app.LoadCredentials());

        TestWriter packet("Packet", nullptr), payload("Payload", nullptr);
        ZRAgent::ConfigRulePipeline().SetWriter(ZRAgent::RULE_WRITER_PACKET, &packet);
        ZRAgent::ConfigRulePipeline().SetWriter(ZRAgent::RULE_WRITER_PAYLOAD, &payload);
        std::unique_ptr<ZRAgent::CConfigUpdateThread> t(new ZRAgent::CConfigUpdateThread);
        ASSERT_TRUE(t->start(50));
        for (int i = 0; i < 500 && !t->getConfigOK(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(t->getConfigOK());

        // Written, compiled, loaded: variable 28 (logsPerSec) and the
        // throttle pair 31/32 (maxConnectionsTcp) come from the settings.
        wxString error;
        ASSERT_TRUE(t->Update(*Signed(manager, "logsPerSec=\"77\" maxConnectionsTcp=\"5000\" agentPort=\"4118\""), error))
            << error;
        EXPECT_EQ(DriverVariable(28), 77u);
        EXPECT_EQ(DriverVariable(31), 4000u);
        EXPECT_EQ(DriverVariable(32), 5000u);
        EXPECT_EQ(CountStart(h.messages, "2000|"), 0u) << "information level, not captured";

        // A second submission at once waits for the throttle and is applied after.
        Clock::time_point t0 = Clock::now();
        ASSERT_TRUE(t->Update(*Signed(manager, "logsPerSec=\"88\" agentPort=\"4118\""), error)) << error;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1500);
        EXPECT_EQ(DriverVariable(28), 88u);

        // qvc refuses the document (a bool setting that is not true/false):
        // the update fails with event 2085 and the driver keeps the image.
        h.messages.clear();
        EXPECT_FALSE(t->Update(*Signed(manager, "logsPerSec=\"99\" BLOCKIPV6=\"maybe\" agentPort=\"4118\""), error));
        EXPECT_EQ(CountStart(h.messages, "2085|"), 1u);
        EXPECT_EQ(DriverVariable(28), 88u);

        t->requestExit();
        t->interrupt();
        t->join();
        t.reset();
        ZRAgent::ConfigRulePipeline().SetWriter(ZRAgent::RULE_WRITER_PACKET, nullptr);
        ZRAgent::ConfigRulePipeline().SetWriter(ZRAgent::RULE_WRITER_PAYLOAD, nullptr);
        // The applied configurations (re)started the modules' threads.
        app.StopSystemIntegrityThread();
        app.StopLogInspectionThread();
        app.ReleaseSSLObjects();
    }
    qvi_set_default_backend(nullptr);
    for (int i = 0; i < 100 && ulk_module_unload(&qva_module) == EBUSY; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
}

// The thread sets its own packet writer in the empty slot: the writer runs
// under the update's configuration lock without asking a locking getter
// (debug builds assert on one), resolves the manager host before that lock,
// and the driver's variables carry its settings. The thread takes the
// writer out again at exit.
TEST(endtoend, thread_packet_writer_reads_no_getter_under_the_lock)
{
    ulk_log_set_target(ULK_LOG_CAPTURE);
    ASSERT_EQ(ulk_module_load(&qva_module), 0);
    qvi_set_default_backend(qvi_backend_inproc());
    wxAssertHandler_t oldHandler = wxSetAssertHandler(&ThrowingAssertHandler);
    {
        qva::test::TempDir dir;
        setenv("QVA_FINGERPRINT_FILE", (dir.path() + "/fingerprint.key").c_str(), 1);
        agenttest::Harness h(dir.path() + "/qv_agent", {"-w", dir.path(), "-c", QVC_BIN});
        ASSERT_TRUE(h.ok);
        CAgentApp& app = *h.app;
        ASSERT_TRUE(app.InitSSL());
        cfgtest::KeyCert manager("manager");
        std::ofstream(app.GetManagerCertPath().utf8_string()) << manager.CertPem();
        ASSERT_TRUE(app.LoadCredentials());

        TestWriter payload("Payload", nullptr);
        ZRAgent::CRulePipeline& pipeline = ZRAgent::ConfigRulePipeline();
        pipeline.SetWriter(ZRAgent::RULE_WRITER_PACKET, nullptr);
        pipeline.SetWriter(ZRAgent::RULE_WRITER_PAYLOAD, &payload);
        std::unique_ptr<ZRAgent::CConfigUpdateThread> t(new ZRAgent::CConfigUpdateThread);
        ASSERT_TRUE(t->start(50));
        for (int i = 0; i < 500 && !t->getConfigOK(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(t->getConfigOK());
        ZRAgent::CDriverInterface* own = pipeline.GetWriter(ZRAgent::RULE_WRITER_PACKET);
        ASSERT_NE(dynamic_cast<ZRAgent::CPacketDriverInterface*>(own), nullptr);

        g_asserts = 0;
        std::string xml = "<SecurityConfiguration><PacketFilterSetting logsPerSec=\"66\"/>"
                          "<AgentConfiguration heartbeatSeconds=\"600\" relayPort=\"4122\" "
                          "managerUrl=\"https://127.0.0.1:4120/\"/></SecurityConfiguration>";
        std::unique_ptr<ZRRpc::CSignedSecurityConfiguration> s(new ZRRpc::CSignedSecurityConfiguration);
        s->SetPkcs7(wxString::FromUTF8(cfgtest::Base64(cfgtest::SignDer(xml, manager)).c_str()));
        wxString error;
        EXPECT_TRUE(t->Update(*s, error)) << error;
        EXPECT_EQ(g_asserts.load(), 0);
        EXPECT_EQ(DriverVariable(28), 66u);
        EXPECT_EQ(DriverVariable(60), 16777343u) << "127.0.0.1, resolved before the lock";

        // The check itself: a writer that asks a getter there is caught.
        GetterCallingWriter faulty(*t);
        pipeline.SetWriter(ZRAgent::RULE_WRITER_PACKET, &faulty);
        h.messages.clear();
        EXPECT_FALSE(t->Update(*s, error));
        EXPECT_EQ(g_asserts.load(), 1);
        EXPECT_EQ(CountStart(h.messages, "5001|"), 1u);
        pipeline.SetWriter(ZRAgent::RULE_WRITER_PACKET, own);

        t->requestExit();
        t->interrupt();
        t->join();
        t.reset();
        EXPECT_EQ(pipeline.GetWriter(ZRAgent::RULE_WRITER_PACKET), nullptr);
        pipeline.SetWriter(ZRAgent::RULE_WRITER_PAYLOAD, nullptr);
        app.StopSystemIntegrityThread();
        app.StopLogInspectionThread();
        app.ReleaseSSLObjects();
    }
    wxSetAssertHandler(oldHandler);
    qvi_set_default_backend(nullptr);
    for (int i = 0; i < 100 && ulk_module_unload(&qva_module) == EBUSY; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ulk_log_capture_clear();
    ulk_log_set_target(ULK_LOG_STDERR);
}
