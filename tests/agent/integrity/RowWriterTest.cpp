// The scanners' writer thread: jobs run in the order given, whether the
// writer was busy with another when one came or idle and waiting for one.
#include "IntegrityRowWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drain, given up after a while: a job whose wake-up was lost never runs.
bool DrainsInTime(ZRAgent::CIntegrityRowWriter& writer)
{
    std::future<void> drained = std::async(std::launch::async, [&writer] { writer.Drain(); });
    return drained.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST(IntegrityRowWriter, jobsRunInOrderWhetherTheWriterWasBusyOrIdle)
{
    ZRAgent::CConnectionTurn turn;
    ZRAgent::CIntegrityRowWriter writer(turn);
    std::vector<int> ran; // the writer's until a drain returns

    // Queued behind a job that is held running.
    std::mutex gateLock;
    std::condition_variable gate;
    bool open = false;
    writer.Add("held", [&] {
        std::unique_lock<std::mutex> hold(gateLock);
        gate.wait(hold, [&] { return open; });
        ran.push_back(0);
    });
    for (int i = 1; i <= 3; ++i)
        writer.Add("queued", [&ran, i] { ran.push_back(i); });
    {
        std::lock_guard<std::mutex> hold(gateLock);
        open = true;
    }
    gate.notify_all();
    ASSERT_TRUE(DrainsInTime(writer));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));

    // Given one at a time to a writer that has run out of jobs (waiting, or
    // about to wait, for the next).
    ran.clear();
    for (int i = 0; i < 200; ++i) {
        if (i % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        writer.Add("one", [&ran, i] { ran.push_back(i); });
        ASSERT_TRUE(DrainsInTime(writer)) << "job " << i << " was never run";
    }
    ASSERT_EQ(ran.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(ran[i], i);
}

} // namespace
