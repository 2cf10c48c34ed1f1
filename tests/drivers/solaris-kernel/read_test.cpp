// read(): whole records only, driver codes as errno values, waiting again
// when nothing is queued any more, and EINTR when a signal ends the wait.
#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

#include "driver_fixture.h"

namespace {

// A queue of fixed-size records behind a read source.
struct FakeQueue {
    std::deque<std::vector<uint8_t>> records;
    int empty_answers = 0; // "nothing queued" answers before the records show
};
FakeQueue g_queue;

int fake_wait()
{
    return 0;
}

int fake_get(void *buf, uint32_t len, uint32_t *used, int mode)
{
    if (g_queue.empty_answers > 0) {
        g_queue.empty_answers--;
        return -10013;
    }
    if (g_queue.records.empty())
        return -10013;
    uint32_t n = 0;
    while (!g_queue.records.empty() && n + g_queue.records.front().size() <= len) {
        const auto &r = g_queue.records.front();
        int rc = zr_copy_mode(static_cast<uint8_t *>(buf) + n, r.data(), r.size(), mode);
        if (rc != 0)
            return n ? 0 : rc;
        n += static_cast<uint32_t>(r.size());
        g_queue.records.pop_front();
    }
    if (n == 0)
        return -10002;
    *used = n;
    return 0;
}

const qva_read_source kFake = {fake_wait, fake_get};

class ReadTest : public LoadedDriver {
protected:
    void SetUp() override
    {
        LoadedDriver::SetUp();
        g_queue = FakeQueue{};
    }
    void TearDown() override
    {
        qva_dev_set_read_source(0, nullptr);
        qva_dev_set_read_source(1, nullptr);
        LoadedDriver::TearDown();
    }
    void queue(int n, size_t size)
    {
        for (int i = 0; i < n; i++)
            g_queue.records.emplace_back(size, static_cast<uint8_t>(i + 1));
    }
};

TEST_F(ReadTest, ReturnsWholeRecordsOnly)
{
    qva_dev_set_read_source(0, &kFake);
    struct {
        size_t buf;
        size_t got;
        int rc;
    } cases[] = {
        {100, 0, 10002}, // smaller than one record: errno 10002, nothing lost
        {176, 176, 0},
        {400, 352, 0}, // two whole records, not a part of the third
        {4096, 176, 0}, // the last one
    };
    queue(4, 176);
    for (const auto &c : cases) {
        std::vector<uint8_t> buf(c.buf, 0);
        size_t got = 12345;
        EXPECT_EQ(ulk_dev_read(h_, buf.data(), buf.size(), &got), c.rc) << c.buf;
        EXPECT_EQ(got, c.got) << c.buf;
    }
    EXPECT_TRUE(g_queue.records.empty());
}

TEST_F(ReadTest, WaitsAgainWhenTheQueueWasEmptied)
{
    qva_dev_set_read_source(0, &kFake);
    queue(1, 80);
    g_queue.empty_answers = 3;
    std::vector<uint8_t> buf(512);
    size_t got = 0;
    EXPECT_EQ(ulk_dev_read(h_, buf.data(), buf.size(), &got), 0);
    EXPECT_EQ(got, 80u);
}

TEST_F(ReadTest, ASignalDuringTheWaitGivesEintr)
{
    cred_t self = ulk_cred_self();
    ulk_dev_handle *ssl = nullptr;
    ASSERT_EQ(ulk_dev_open(1, FREAD, OTYP_CHR, &self, &ssl), 0);
    for (ulk_dev_handle *h : {h_, ssl}) {
        std::atomic<ulk_thread_t *> reader{nullptr};
        std::atomic<int> rc{-1};
        std::thread t([&] {
            reader = ulk_thread_self();
            std::vector<uint8_t> buf(4096);
            size_t got = 0;
            rc = ulk_dev_read(h, buf.data(), buf.size(), &got);
        });
        while (!reader.load())
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(rc.load(), -1) << "the read must still be waiting";
        ulk_thread_signal(reader.load());
        t.join();
        EXPECT_EQ(rc.load(), EINTR) << "minor " << ulk_dev_minor(h);
    }
    EXPECT_EQ(ulk_dev_close(ssl), 0);
}

TEST_F(ReadTest, AnotherMinorGivesEinval)
{
    const cb_ops *cb = ulk_driver_cb_ops();
    cred_t self = ulk_cred_self();
    char buf[8];
    iovec iov{buf, sizeof buf};
    uio u{};
    u.uio_iov = &iov;
    u.uio_iovcnt = 1;
    u.uio_resid = sizeof buf;
    EXPECT_EQ(cb->cb_read(makedevice(201, 2), &u, &self), EINVAL);
}

}  // namespace
