// The key service on a running qva_filter: its reader waits in the driver
// for a key request, and stopping the thread through the base class (as the
// agent's StopThread does) ends that wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SSLCertThread.h"
#include "qvacore/Time.h"
#include "qvi.h"
#include "wire_daemon.h"

namespace {

class DaemonPort : public ZRAgent::CSSLKeyPort
{
public:
    explicit DaemonPort(qvi_handle* h) : m_h(h) {}
    bool Available() override { return true; }
    bool GetRequest(qvi_ssl_request& header, const uint8_t*& data, uint32_t& length) override
    {
        reads++;
        return qvi_get_ssl_request(m_h, &header, &data, &length) == 0;
    }
    bool Respond(const void* answer, uint32_t length) override { return qvi_ssl_response(m_h, answer, length) == 0; }
    bool GetCredential(int64_t, QvaCore::XMLObject&, QvaCore::XMLObject&) override { return false; }
    void InterruptReader() override { qvi_cancel_ssl_read(m_h); }
    uint32_t Now() override { return QvaCore::SystemTickCount(); }
    bool Terminating() override { return false; }
    std::atomic<int> reads{0};

private:
    qvi_handle* m_h;
};

TEST(SSLCertStop, StoppingEndsTheReadThatWaitsInTheDriver)
{
    qva::test::WireDaemon daemon;
    ASSERT_TRUE(daemon.StartDevices()) << daemon.Log();
    DaemonPort port(daemon.Handle());
    ZRAgent::CSSLCertThread thread(2, 1, -1, &port);
    ASSERT_TRUE(thread.start(80, true, 0));
    for (int i = 0; i < 200 && port.reads.load() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // inside the read
    QvaCore::CRunnable& base = thread;
    base.requestExit();
    base.interrupt();
    EXPECT_TRUE(base.join());
    EXPECT_FALSE(thread.isRunning());
    EXPECT_EQ(0, daemon.Stop());
}

} // namespace
