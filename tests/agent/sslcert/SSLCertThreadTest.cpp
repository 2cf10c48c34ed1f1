// The SSL key service against a scripted port: pool sizing and limits, the
// answers to each kind of request, the per-worker key cache with a manual
// clock, and shutdown with workers waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "KeyFixtures.h"
#include "SSLCertThread.h"
#include "qvi.h"

namespace {

using ZRAgent::CSSLCertThread;
using ZRAgent::CSSLCertThreadWorker;

class FakePort : public ZRAgent::CSSLKeyPort
{
public:
    bool Available() override { return true; }
    bool GetRequest(qvi_ssl_request&, const uint8_t*&, uint32_t&) override { return false; }
    bool Respond(const void* answer, uint32_t length) override
    {
        std::lock_guard<std::mutex> hold(lock);
        const uint8_t* a = static_cast<const uint8_t*>(answer);
        answers.emplace_back(a, a + length);
        return true;
    }
    bool GetCredential(int64_t hostId, QvaCore::XMLObject& host, QvaCore::XMLObject& credential) override
    {
        fetches++;
        if (hostId != 7)
            return false;
        host.SetAttribute("name", "web");
        keyfix::Credential(credential, "PEM", keyfix::files().key);
        return true;
    }
    void InterruptReader() override {}
    uint32_t Now() override { return now.load(); }
    bool Terminating() override { return false; }

    std::vector<std::vector<uint8_t>> Answers()
    {
        std::lock_guard<std::mutex> hold(lock);
        return answers;
    }
    bool WaitAnswers(size_t n)
    {
        for (int i = 0; i < 500; i++) {
            if (Answers().size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::mutex lock;
    std::vector<std::vector<uint8_t>> answers;
    std::atomic<int> fetches{0};
    std::atomic<uint32_t> now{1000};
};

// A request for host configuration `host`: method, version, the data.
std::vector<uint8_t> Request(uint32_t host, uint32_t method, uint8_t major, uint8_t minor, const std::string& data)
{
    std::vector<uint8_t> r(80, 0);
    uint32_t len = static_cast<uint32_t>(data.size());
    std::memcpy(&r[0], &len, 4);
    std::memcpy(&r[4], &host, 4);
    for (int i = 8; i < 64; i++)
        r[i] = static_cast<uint8_t>(i);
    std::memcpy(&r[64], &method, 4);
    r[68] = major;
    r[69] = minor;
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

bool Queue(CSSLCertThread& t, const std::vector<uint8_t>& r)
{
    qvi_ssl_request h;
    std::memcpy(h.bytes, r.data(), 80);
    return t.ProcessDriverData(&h, r.data() + 80, static_cast<uint32_t>(r.size() - 80));
}

std::string Secret(const std::vector<uint8_t>& answer)
{
    uint32_t n;
    std::memcpy(&n, answer.data(), 4);
    return std::string(answer.begin() + 64, answer.begin() + 64 + n);
}

TEST(SSLCertLimits, WorkersAndQueueFollowProcessorsAndIni)
{
    FakePort port;
    CSSLCertThread four(4, -1, -1, &port);
    EXPECT_EQ(8u, four.WorkerLimit());
    EXPECT_EQ(1024u, four.QueueLimit());
    CSSLCertThread none(4, 0, -1, &port);
    EXPECT_EQ(1u, none.WorkerLimit());
    EXPECT_EQ(128u, none.QueueLimit());
}

TEST(SSLCertPool, GrowsByOneWorkerPerEightQueued)
{
    FakePort port;
    CSSLCertThread t(4, -1, -1, &port);
    const std::pair<size_t, size_t> table[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {1000, 8}};
    for (const auto& row : table) {
        t.ManageWorkerThreads(row.first);
        EXPECT_EQ(row.second, t.ActiveWorkers()) << row.first << " queued";
    }
    t.ShutdownWorkerThreads(); // the waiting workers end once woken
    EXPECT_EQ(0u, t.ActiveWorkers());
}

TEST(SSLCertQueue, AFullQueueIsAnsweredAtOnceWithNothing)
{
    FakePort port;
    CSSLCertThread t(1, 1, 0, &port);
    std::string sealed = std::string(2, '\0') + keyfix::Encrypt(std::string(48, '\x03'));
    EXPECT_TRUE(Queue(t, Request(7, 1, 3, 3, sealed)));
    auto answers = port.Answers();
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(72u, answers[0].size());
    EXPECT_EQ(0u, t.QueueLength());
    EXPECT_EQ(0u, t.ActiveWorkers());
}

struct AnswerCase
{
    const char* name;
    uint32_t host, method;
    uint8_t major, minor;
    bool tlsLength; // the data starts with a 2-byte length
    bool answered;  // with the secret (else an empty answer)
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class SSLCertAnswers : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(SSLCertAnswers, EachRequestGetsTheSecretOrAnEmptyAnswer)
{
    const AnswerCase& c = GetParam();
    FakePort port;
    CSSLCertThread t(2, 1, -1, &port);
    std::string secret(48, '\x03');
    secret[1] = static_cast<char>(c.minor);
    std::string data = keyfix::Encrypt(secret);
    if (c.tlsLength)
        data = std::string(2, '\x01') + data;
    ASSERT_TRUE(Queue(t, Request(c.host, c.method, c.major, c.minor, data)));
    ASSERT_TRUE(port.WaitAnswers(1));
    auto a = port.Answers()[0];
    for (int i = 8; i < 64; i++)
        ASSERT_EQ(i, a[i]) << "bytes 8 to 63 come from the request";
    if (c.answered) {
        EXPECT_EQ(72u + 48u, a.size());
        EXPECT_EQ(secret, Secret(a));
    } else {
        EXPECT_EQ(72u, a.size());
    }
    t.ShutdownWorkerThreads();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SSLCertAnswers,
    ::testing::Values(AnswerCase{"tls12", 7, 1, 3, 3, true, true}, AnswerCase{"tls10", 7, 1, 3, 1, true, true},
                      AnswerCase{"ssl30_whole_data", 7, 1, 3, 0, false, true},
                      AnswerCase{"method_2", 7, 2, 3, 1, true, false},
                      AnswerCase{"version_2_0", 7, 1, 2, 0, true, false},
                      AnswerCase{"unknown_host", 9, 1, 3, 1, true, false}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

TEST(SSLCertKeyCache, KeysLiveSixtySecondsAfterUseAndGoOnAConfigurationChange)
{
    FakePort port;
    CSSLCertThread t(1, 1, -1, &port);
    CSSLCertThreadWorker w(t, 0, 0);
    ASSERT_NE(nullptr, w.GetKey(7));
    EXPECT_EQ(1, port.fetches.load());
    port.now += 60000; // exactly 60 s unused: kept
    w.CullKeyCache();
    ASSERT_NE(nullptr, w.GetKey(7));
    EXPECT_EQ(1, port.fetches.load());
    port.now += 60001;
    w.CullKeyCache();
    ASSERT_NE(nullptr, w.GetKey(7));
    EXPECT_EQ(2, port.fetches.load());
    w.InvalidateKeyCache();
    ASSERT_NE(nullptr, w.GetKey(7));
    EXPECT_EQ(3, port.fetches.load());
    EXPECT_EQ(nullptr, w.GetKey(9));
}

} // namespace
