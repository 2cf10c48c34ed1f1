// The driver interface library against a running qva_filter daemon: the
// program is started on a device folder of its own, the library opens its
// socket pool, loads a builder image, sets and reads a variable, reads the
// version and statistics, sees the driver's refusals, and the daemon stops
// on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

bool IsSocket(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class Daemon {
public:
    Daemon()
    {
        dev_ = root_.file("dev");
        pid_ = fork();
        if (pid_ == 0) {
            std::string log = root_.file("log");
            if (!freopen(log.c_str(), "w", stderr))
                _exit(126);
            execl(QVA_FILTER_PROGRAM, "qva_filter", "--foreground", "--dev-dir", dev_.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !(IsSocket(dev_ + "/qva") && IsSocket(dev_ + "/qva_ssl")); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ~Daemon()
    {
        if (pid_ > 0 && !stopped_)
            Stop();
    }
    int Stop()
    {
        stopped_ = true;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        return status;
    }
    bool Up() const { return IsSocket(dev_ + "/qva"); }
    std::string Control() const { return dev_ + "/qva"; }

private:
    qva::test::TempDir root_{"qvi-daemon-"};
    std::string dev_;
    pid_t pid_ = -1;
    bool stopped_ = false;
};

TEST(QviDaemon, ImageVariablesVersionAndRefusalsThroughTheDaemon)
{
    Daemon d;
    ASSERT_TRUE(d.Up()) << "qva_filter did not serve its devices";
    qvi_handle* h = nullptr;
    ASSERT_EQ(qvi_open_backend(qvi_backend_socket(), d.Control().c_str(), &h), 0);

    qvi_version v;
    ASSERT_EQ(qvi_get_version(h, &v), 0);
    EXPECT_STREQ(v.text, "9.0.0.3500");
    EXPECT_EQ(qvi_clear_config(h), -10017) << "nothing loaded yet";

    std::vector<uint8_t> img = qva::test::BuildImage(qib_sample);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(qvi_load_config(h, img.data(), static_cast<uint32_t>(img.size())), 0);

    ASSERT_EQ(qvi_set_var(h, 7, 1234), 0);
    qvi_filter_variable var{};
    ASSERT_EQ(qvi_get_var(h, 7, &var), 0);
    EXPECT_EQ(var.value, 1234u);
    EXPECT_EQ(qvi_get_var(h, 5000, &var), -10003);
    EXPECT_EQ(qvi_set_selftest(h, 1), -10003);
    uint8_t stats[1720] = {};
    qvi_put_u16(stats, 112, 166);
    qvi_put_u16(stats, 114, 11);
    qvi_put_u16(stats, 116, 1);
    EXPECT_EQ(qvi_get_stats(h, stats, sizeof stats), 0);
    EXPECT_EQ(qvi_clear_config(h), 0);
    EXPECT_EQ(qvi_close(h), 0);

    int status = d.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    qvi_handle* again = nullptr;
    EXPECT_NE(qvi_open_backend(qvi_backend_socket(), d.Control().c_str(), &again), 0)
        << "nothing to open once the daemon is gone";
}

} // namespace

namespace {

// A read of the SSL channel waits for a key request (there is none); the
// cancel ends it, and the channel opens again for the next read.
TEST(QviDaemon, ACancelEndsABlockedSslReadAndTheChannelReopens)
{
    Daemon d;
    ASSERT_TRUE(d.Up()) << "qva_filter did not serve its devices";
    qvi_handle* h = nullptr;
    ASSERT_EQ(qvi_open_backend(qvi_backend_socket(), d.Control().c_str(), &h), 0);
    for (int round = 0; round < 2; round++) {
        std::atomic<int> rc{-1};
        std::thread reader([&] {
            qvi_ssl_request req{};
            const uint8_t* p = nullptr;
            uint32_t n = 0;
            rc = qvi_get_ssl_request(h, &req, &p, &n);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(rc.load(), -1) << "the read waits for a request";
        EXPECT_EQ(qvi_cancel_ssl_read(h), 0);
        reader.join();
        EXPECT_EQ(rc.load(), ECANCELED);
    }
    EXPECT_EQ(qvi_close(h), 0);
    EXPECT_EQ(d.Stop(), 0);
}

} // namespace
