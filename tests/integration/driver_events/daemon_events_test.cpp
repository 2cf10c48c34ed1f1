// The driver interface library against a qva_filter daemon started by the
// test on a device folder of its own: the version, an image load, the
// flush command with nothing pending, and the stop on SIGTERM. The daemon
// sees no frames here (its only frame source is a wire of two real
// interfaces), so the record round trip over the sockets is checked by the
// "socket" cases of driver_events_test.cpp against the same driver host.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qvi.h"
#include "qvi_backend.h"
#include "qvx_image_vector.h"
#include "tempdir.h"

namespace {

bool is_socket(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(DaemonEvents, VersionImageAndFlushThenSigtermStopsIt)
{
    qva::test::TempDir tmp("integ-daemon-");
    std::string root = tmp.path(), dev = root + "/dev";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!freopen((root + "/log").c_str(), "w", stderr))
            _exit(126);
        execl(QVA_FILTER_PROGRAM, "qva_filter", "--foreground", "--dev-dir", dev.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200 && !(is_socket(dev + "/qva") && is_socket(dev + "/qva_ssl")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(is_socket(dev + "/qva")) << "qva_filter did not serve its devices";

    qvi_handle *h = nullptr;
    if (qvi_open_backend(qvi_backend_socket(), (dev + "/qva").c_str(), &h) == 0) {
        qvi_version v;
        EXPECT_EQ(qvi_get_version(h, &v), 0);
        EXPECT_STREQ(v.text, "9.0.0.3500");
        std::vector<uint8_t> img = qva::test::BuildImage(qib_sample);
        EXPECT_FALSE(img.empty());
        EXPECT_EQ(qvi_load_config(h, img.data(), static_cast<uint32_t>(img.size())), 0);
        EXPECT_EQ(qvi_flush_logs(h), 0) << "a flush with nothing pending succeeds";
        EXPECT_EQ(qvi_close(h), 0);
    } else {
        ADD_FAILURE() << "cannot open the daemon's control socket";
    }

    kill(pid, SIGTERM);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    qvi_handle *again = nullptr;
    EXPECT_NE(qvi_open_backend(qvi_backend_socket(), (dev + "/qva").c_str(), &again), 0)
        << "nothing to open once the daemon is gone";
}

}  // namespace
