// A held port lies below the ephemeral range and binds; no other process,
// nor a second call in the same one, gets it while its holder lives; it is
// free again once the holder ends.
#include "loopback_port.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// What HoldPort(port) gives in a child process: 0 held, 1 refused.
int HeldInAChild(int port)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(qva::test::HoldPort(port) >= 0 ? 0 : 1);
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HeldLoopbackPort, BelowTheEphemeralRangeAndFreeToBind)
{
    std::set<int> ports;
    for (int i = 0; i < 20; i++) {
        const int port = qva::test::HeldLoopbackPort();
        ASSERT_GE(port, qva::test::kHeldPortFirst);
        EXPECT_LT(port, qva::test::EphemeralPortsFirst());
        EXPECT_TRUE(qva::test::LoopbackPortBinds(port));
        EXPECT_TRUE(ports.insert(port).second) << "port " << port << " given twice";
    }
}

TEST(HeldLoopbackPort, HeldAgainstOtherProcessesUntilItsHolderEnds)
{
    const int port = qva::test::HeldLoopbackPort();
    ASSERT_GT(port, 0);
    EXPECT_EQ(1, HeldInAChild(port)) << "another process took a held port";
    EXPECT_LT(qva::test::HoldPort(port), 0) << "held twice by one process";

    // A child holds a port and ends: the port is free for the next one
    // (unless a test running at the same time holds it).
    if (HeldInAChild(port + 1) == 0) {
        EXPECT_EQ(0, HeldInAChild(port + 1)) << "the hold outlived its process";
    }
}

} // namespace
