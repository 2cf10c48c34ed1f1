// The update queue: waiting submitters, time-outs, order and throttle,
// re-apply, failed updates, the reset, and the queue at the thread's stop.
#include "ThreadFixture.h"

#include <thread>

using namespace cfgtest;

namespace {

struct Queue : AppFixture {
    std::unique_ptr<TestThread> owner;
    TestThread* t = nullptr;
    void SetUp() override
    {
        AppFixture::SetUp();
        owner.reset(new TestThread);
        t = owner.get();
    }
    void Start()
    {
        ASSERT_TRUE(t->start(50, true, 0));
        ASSERT_TRUE(WaitFor([&] { return t->getConfigOK() && t->Runs().size() == 1; }))
            << "the first pass applies the loaded configuration";
    }
    void TearDown() override
    {
        if (owner)
            owner->StopAndJoin();
        owner.reset();
        AppFixture::TearDown();
    }
};

} // namespace

TEST_F(Queue, waitTimeZeroTimesOutAndTakesTheRequestBack)
{
    Ini().Write("ConfigurationUpdateWaitInSec", 0L);
    wxString error;
    // The thread is not running: nobody takes the request.
    EXPECT_FALSE(t->Update(Config(5), wxString(), wxString(), &error));
    EXPECT_EQ("Operation timed out", error);
    EXPECT_TRUE(Logged("5002|"));
    // The request left the queue with its submitter: the first pass of the
    // thread applies only the loaded configuration.
    Start();
    wxMilliSleep(300);
    ASSERT_EQ(1u, t->Runs().size());
    EXPECT_EQ(0, t->Runs()[0].heartbeat);
    EXPECT_EQ(0, t->changes.load());
}

TEST_F(Queue, backToBackSubmissionsApplyInOrderWithTheThrottle)
{
    Start();
    t->delayMs = 100;
    bool ok1 = false, ok2 = false;
    std::thread first([&] { ok1 = t->Update(Config(1), "doc1", "d1", nullptr); });
    wxMilliSleep(50);
    std::thread second([&] { ok2 = t->Update(Config(2), "doc2", "d2", nullptr); });
    first.join();
    second.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
    std::vector<TestThread::Run> runs = t->Runs();
    ASSERT_EQ(3u, runs.size());
    EXPECT_EQ(1, runs[1].heartbeat);
    EXPECT_EQ(2, runs[2].heartbeat);
    for (size_t i = 1; i < runs.size(); ++i)
        EXPECT_GE(QvaCore::TickElapsed(runs[i - 1].end, runs[i].start), 2000u) << "run " << i;
    EXPECT_EQ("d2", t->getConfigurationDigest());
    EXPECT_EQ(2, t->changes.load());
}

TEST_F(Queue, reapplyRunsTheConfigurationInForceAgain)
{
    Start();
    ASSERT_TRUE(t->Update(Config(7), "doc", "d7", nullptr));
    uint32_t tick = t->getConfigurationTickCount();
    wxMilliSleep(20);
    EXPECT_TRUE(t->Update());
    ASSERT_TRUE(WaitFor([&] { return t->Runs().size() == 3; }));
    EXPECT_EQ(7, t->Runs()[2].heartbeat);
    EXPECT_NE(tick, t->getConfigurationTickCount()) << "a successful update sets the tick";
    EXPECT_EQ("d7", t->getConfigurationDigest());
}

TEST_F(Queue, failedUpdateReportsAndKeepsTheTick)
{
    Start();
    uint32_t tick = t->getConfigurationTickCount();
    t->result = false;
    wxString error;
    EXPECT_FALSE(t->Update(Config(9), "doc", "d9", &error));
    EXPECT_EQ("Update failed - check agent events for cause", error);
    // In force although the kernel update failed; readers polling the tick
    // are not told.
    EXPECT_EQ(9, t->getAgentConfigurationHeartbeatSeconds());
    EXPECT_EQ(tick, t->getConfigurationTickCount());
    EXPECT_EQ(0, t->changes.load());
}

// The host identity is read once per configuration: each configuration
// installed gives its own, also where a failed kernel update keeps the tick.
TEST_F(Queue, theHostIdentityFollowsEachInstalledConfiguration)
{
    Start();
    struct Case {
        long hostId;
        const char* identity;
        bool updateOk;
    } cases[] = {{3, "web-3", true}, {4, "web-4", false}, {0, "", true}};
    for (const Case& c : cases) {
        ZRRpc::CSecurityConfiguration* config = Config(60);
        if (c.hostId != 0) {
            config->GetAgentConfiguration()->SetAttributeInt("hostId", c.hostId);
            config->GetAgentConfiguration()->SetAttribute("hostIdentity", c.identity);
        }
        t->result = c.updateOk;
        EXPECT_EQ(c.updateOk, t->Update(config, "doc", "d", nullptr));
        wxString identity;
        int hostId = -1;
        t->getAgentConfigurationHostIdentity(identity, hostId);
        EXPECT_EQ(c.hostId, hostId) << c.identity;
        EXPECT_EQ(c.identity, identity.ToStdString());
    }
}

// Submitters that give up while the thread holds their request: the thread
// finishes with it and the request is freed once (the sanitizer build
// checks the memory).
TEST_F(Queue, timeOutWhileTheThreadHoldsTheRequest)
{
    Start();
    wxMilliSleep(2100); // past the throttle: the first request is taken at once
    Ini().Write("ConfigurationUpdateWaitInSec", 1L);
    t->delayMs = 1300;
    std::vector<std::thread> submitters;
    std::atomic<int> timedOut{0};
    for (int i = 0; i < 3; ++i) {
        submitters.emplace_back([&, i] {
            wxString error;
            if (!t->Update(Config(10 + i), wxString(), wxString(), &error) && error == "Operation timed out")
                ++timedOut;
        });
        // The others are queued only once the thread holds the first.
        if (i == 0) {
            EXPECT_TRUE(WaitFor([&] { return t->kernelStarts.load() == 2; })) << "the first request is applied";
        }
    }
    for (std::thread& t : submitters)
        t.join();
    EXPECT_EQ(3, timedOut.load());
    // The first was taken before its submitter gave up and is still applied;
    // the others were taken back from the queue.
    ASSERT_TRUE(WaitFor([&] { return t->Runs().size() >= 2; }));
    wxMilliSleep(2500);
    std::vector<TestThread::Run> runs = t->Runs();
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(10, runs[1].heartbeat);
}

TEST_F(Queue, resetAppliesTheEmptyConfigurationThenClearsTheBlacklists)
{
    Start();
    ASSERT_TRUE(t->Update(Config(3), "doc", "d3", nullptr));
    EXPECT_TRUE(t->Reset());
    EXPECT_EQ(0, t->getAgentConfigurationHeartbeatSeconds());
    EXPECT_EQ("", t->getConfigurationDigest());
    EXPECT_EQ((std::vector<int>{0, 1}), t->Blacklists());
}

// A terminating agent stops this thread last: until its own stop it keeps
// the driver open for the readers and serves a submitter waiting for an
// update (the agent stopped by a signal during an activation).
TEST_F(Queue, terminatingAgentStillServesAPendingUpdateUntilTheStop)
{
    Start();
    Ini().Write("ConfigurationUpdateWaitInSec", 20L);
    harness->app->Terminate(false);
    wxString error;
    EXPECT_TRUE(t->Update(Config(7), "doc", "d7", &error)) << error;
    EXPECT_EQ(7, t->getAgentConfigurationHeartbeatSeconds());
    EXPECT_TRUE(t->isRunning());
    EXPECT_TRUE(t->IsDriverOpen());
    t->StopAndJoin();
    EXPECT_FALSE(t->IsDriverOpen()) << "the thread's end closes the driver";
}

// Requests the thread has not taken when it stops fail at once, as do
// submissions after its end: none waits out the update wait or is told it
// timed out.
TEST_F(Queue, stopFailsTheQueuedRequestsAndRefusesLaterOnes)
{
    Start();
    wxMilliSleep(2100); // past the throttle: the first request is taken at once
    Ini().Write("ConfigurationUpdateWaitInSec", 20L);
    t->delayMs = 800;
    bool taken = false, queued = true;
    wxString queuedError;
    std::thread first([&] { taken = t->Update(Config(1), "doc1", "d1", nullptr); });
    ASSERT_TRUE(WaitFor([&] { return t->Runs().size() == 1 && t->getAgentConfigurationHeartbeatSeconds() == 1; }));
    std::thread second([&] { queued = t->Update(Config(2), "doc2", "d2", &queuedError); });
    wxMilliSleep(100);
    t->StopAndJoin();
    first.join();
    second.join();
    EXPECT_TRUE(taken) << "the request under way is finished";
    EXPECT_FALSE(queued);
    EXPECT_EQ("Update failed - check agent events for cause", queuedError);
    EXPECT_EQ(1, t->getAgentConfigurationHeartbeatSeconds()) << "the queued one never came into force";

    wxString lateError;
    EXPECT_FALSE(t->Update(Config(3), "doc3", "d3", &lateError));
    EXPECT_EQ("Update failed - check agent events for cause", lateError);
    EXPECT_FALSE(Logged("5002|"));
    EXPECT_EQ(2u, t->Runs().size());
    EXPECT_EQ(1, t->changes.load());
}
