// The driver interface library against the real driver module, loaded in
// this process and reached both in process and through the driver host's
// sockets: a builder image loads, variables are set and read back,
// statistics and the version come back, refused commands give the driver's
// negative codes, and event records come through the pool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qva_devhost.h"
#include "qva_sol.h"
#include "qvi.h"
#include "qvi_backend.h"
#include "qvx_image_vector.h"
#include "tempdir.h"
#include "ulk/cmn_err.h"
#include "ulk/harness.h"

#include "qvx_imagebuilder.h"

namespace {

std::vector<uint8_t> sample_image()
{
    std::vector<uint8_t> v = qva::test::BuildImage(qib_sample);
    EXPECT_FALSE(v.empty()) << "the sample image builds";
    return v;
}

class QviDriver : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        ulk_log_set_target(ULK_LOG_CAPTURE);
        ASSERT_EQ(ulk_module_load(&qva_module), 0);
        if (socket()) {
            ASSERT_EQ(qva_devhost_start(root_.file("dev").c_str()), 0);
            path_ = root_.file("dev/qva");
            be_ = qvi_backend_socket();
        } else {
            path_ = "/dev/qva";
            be_ = qvi_backend_inproc();
        }
        ASSERT_EQ(qvi_open_backend(be_, path_.c_str(), &h_), 0);
    }
    void TearDown() override
    {
        if (h_) {
            EXPECT_EQ(qvi_close(h_), 0);
        }
        if (socket()) {
            qva_devhost_stop();
        }
        for (int i = 0; i < 100 && ulk_module_unload(&qva_module) == EBUSY; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ulk_log_capture_clear();
        ulk_log_set_target(ULK_LOG_STDERR);
    }
    bool socket() const { return GetParam(); }
    const qvi_backend *be_ = nullptr;
    qva::test::TempDir root_{"qvi-driver-"};
    std::string path_;
    qvi_handle *h_ = nullptr;
};

TEST_P(QviDriver, ImageLoadsAndVariablesRoundTrip)
{
    qvi_filter_variable v{};
    EXPECT_EQ(qvi_get_var(h_, 5, &v), -10017) << "no configuration yet";
    EXPECT_EQ(qvi_clear_config(h_), -10017);
    std::vector<uint8_t> img = sample_image();
    EXPECT_EQ(qvi_load_config(h_, img.data(), 100), -10003) << "short image refused";
    ASSERT_EQ(qvi_load_config(h_, img.data(), static_cast<uint32_t>(img.size())), 0);
    ASSERT_EQ(qvi_set_var(h_, 5, 77), 0);
    ASSERT_EQ(qvi_get_var(h_, 5, &v), 0);
    EXPECT_EQ(v.id, 5u);
    EXPECT_EQ(v.value, 77u);
    EXPECT_EQ(qvi_set_var(h_, 1024, 1), -10003);
    EXPECT_EQ(qvi_clear_config(h_), 0);
}

// The driver's refusals of an image reach the caller as the driver's own
// codes, whatever their range and whichever transport carried them.
TEST_P(QviDriver, RefusedImagesAnswerTheDriversOwnCode)
{
    const std::vector<uint8_t> img = sample_image();
    std::vector<uint8_t> bad_mark = img;
    bad_mark[QVX_IMG_HDR_SIZE] ^= 0x01; // the plain mark after the header
    const struct {
        const char *what;
        std::vector<uint8_t> image;
        int want;
    } cases[] = {
        {"cut before its trailer", {img.begin(), img.end() - 4}, QVX_READ_ETRAILER},
        {"a mark byte flipped", bad_mark, QVX_READ_EMARK},
        {"100 bytes", {img.begin(), img.begin() + 100}, ZR_ERR_INVAL},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> image = c.image;
        EXPECT_EQ(qvi_load_config(h_, image.data(), static_cast<uint32_t>(image.size())), c.want)
            << c.what;
    }
}

TEST_P(QviDriver, VersionStatisticsAndRefusedCommands)
{
    qvi_version ver;
    ASSERT_EQ(qvi_get_version(h_, &ver), 0);
    EXPECT_STREQ(ver.text, "9.0.0.3500");
    int a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(sscanf(ver.text, "%d.%d.%d.%d", &a, &b, &c, &d), 4);

    std::vector<uint8_t> stats(1720, 0);
    qvi_put_u16(stats.data(), 112, 166);
    qvi_put_u16(stats.data(), 114, 11);
    qvi_put_u16(stats.data(), 116, 1);
    uint64_t self = reinterpret_cast<uintptr_t>(stats.data() + 128);
    memcpy(stats.data() + 104, &self, 8);
    ASSERT_EQ(qvi_get_stats(h_, stats.data(), 1720), 0);
    EXPECT_EQ(qvi_get_u32(stats.data(), 0), 9u);
    EXPECT_EQ(qvi_get_u32(stats.data(), 12), 3500u);
    EXPECT_EQ(memcmp(stats.data() + 104, &self, 8), 0) << "request word returned unchanged";

    std::vector<uint8_t> states(QVI_CONN_STATES_BYTES, 0);
    EXPECT_EQ(qvi_get_conn_states(h_, states.data()), -10003) << "a stub in this driver";
    EXPECT_EQ(qvi_set_selftest(h_, 1), -10003) << "not served";
    EXPECT_EQ(qvi_get_vstats(h_, stats.data(), 1720), -10003);
    int32_t tz = 0;
    ASSERT_EQ(qvi_set_tz(h_, 3600), 0);
    ASSERT_EQ(qvi_get_tz(h_, &tz), 0);
    EXPECT_EQ(tz, 3600);
}

TEST_P(QviDriver, BlacklistAddReadAndRemove)
{
    std::vector<uint8_t> img = sample_image();
    ASSERT_EQ(qvi_load_config(h_, img.data(), static_cast<uint32_t>(img.size())), 0);
    qvi_blacklist_addr add{};
    add.op = 0;
    add.addr_len = 4;
    add.lifetime_ms = 60000;
    const uint8_t ip[4] = {192, 0, 2, 7};
    memcpy(add.addr, ip, 4);
    ASSERT_EQ(qvi_add_blacklist(h_, &add), 0);

    std::vector<uint8_t> hdr(QVI_BLACKLIST_HEADER_BYTES, 0);
    ASSERT_EQ(qvi_get_blacklist(h_, hdr.data()), 0);
    EXPECT_EQ(qvi_get_u32(hdr.data(), 12), 1u) << "one IPv4 entry";
    uint32_t total = qvi_get_u32(hdr.data(), QVI_BLACKLIST_OFF_TOTAL);
    ASSERT_GE(total, 4u);
    std::vector<uint8_t> list(QVI_BLACKLIST_HEADER_BYTES + total, 0);
    memcpy(list.data(), hdr.data(), hdr.size());
    ASSERT_EQ(qvi_get_blacklist(h_, list.data()), 0);
    uint32_t off = qvi_get_u32(list.data(), 0);
    EXPECT_EQ(memcmp(list.data() + 40 + off, ip, 4), 0);

    qvi_blacklist_addr remove = add;
    remove.op = 1;
    remove.lifetime_ms = 0;
    ASSERT_EQ(qvi_add_blacklist(h_, &remove), 0);
    std::fill(hdr.begin(), hdr.end(), 0);
    ASSERT_EQ(qvi_get_blacklist(h_, hdr.data()), 0);
    EXPECT_EQ(qvi_get_u32(hdr.data(), 12), 0u) << "removed";
    EXPECT_EQ(qvi_get_u32(hdr.data(), QVI_BLACKLIST_OFF_TOTAL), 0u);
}

TEST_P(QviDriver, TableEntriesPassTheDriversCheckWord)
{
    EXPECT_EQ(qvi_flush_logs(h_), 0);
    qvi_table_entry e{};
    memcpy(&e.words[1], "rates", 6);
    e.words[73] = 42; // the value
    // Without a configuration the driver answers "no configuration" after
    // it has checked the word; a wrong word is refused before that.
    EXPECT_EQ(qvi_set_table(h_, &e), -10017);
    e.words[0] ^= 1;
    EXPECT_EQ(qvi_ioctl(h_, 0x2F00002C, &e, sizeof e, &e, sizeof e, nullptr), -10003);
    std::vector<uint8_t> img = sample_image();
    ASSERT_EQ(qvi_load_config(h_, img.data(), static_cast<uint32_t>(img.size())), 0);
    EXPECT_EQ(qvi_set_table(h_, &e), 0);
    EXPECT_EQ(qvi_get_table(h_, &e), 0);
}

INSTANTIATE_TEST_SUITE_P(transport, QviDriver, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? std::string("socket") : std::string("inproc");
                         });

} // namespace
