// zr_ time arithmetic, conversions and local time decoding.
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "zr_os.h"

namespace {

struct TimeCase {
    const char *op;
    zr_time a, b, want;
};

TEST(zr_time, SumAndDiffNormaliseMicroseconds)
{
    const TimeCase cases[] = {
        {"sum", {1, 500000}, {2, 500000}, {4, 0}},
        {"sum", {0, 999999}, {0, 2}, {1, 1}},
        {"sum", {7, 0}, {0, 0}, {7, 0}},
        {"diff", {5, 0}, {3, 1}, {1, 999999}},
        {"diff", {5, 10}, {3, 5}, {2, 5}},
        {"diff", {1, 0}, {0, 999999}, {0, 1}},
    };
    for (const auto &c : cases) {
        zr_time out{99, 99}, hp{99, 99};
        if (std::string(c.op) == "sum") {
            ASSERT_EQ(zr_time_sum(&c.a, &c.b, &out), 0);
            ASSERT_EQ(zr_hp_time_sum(&c.a, &c.b, &hp), 0);
        } else {
            ASSERT_EQ(zr_time_diff(&c.a, &c.b, &out), 0);
            ASSERT_EQ(zr_hp_time_diff(&c.a, &c.b, &hp), 0);
        }
        EXPECT_EQ(out.sec, c.want.sec) << c.op << " " << c.a.sec << "." << c.a.usec;
        EXPECT_EQ(out.usec, c.want.usec) << c.op << " " << c.a.sec << "." << c.a.usec;
        EXPECT_EQ(hp.sec, out.sec);
        EXPECT_EQ(hp.usec, out.usec);
    }
    zr_time t{1, 1}, out;
    EXPECT_EQ(zr_time_sum(nullptr, &t, &out), -10003);
    EXPECT_EQ(zr_time_diff(&t, nullptr, &out), -10003);
}

TEST(zr_time, CompareAndConvert)
{
    zr_time a{10, 5}, b{10, 7}, c{11, 0};
    EXPECT_LT(zr_time_cmp(&a, &b), 0);
    EXPECT_GT(zr_time_cmp(&c, &b), 0);
    EXPECT_EQ(zr_time_cmp(&a, &a), 0);
    EXPECT_EQ(zr_time_cmp(&b, &a), 2);
    EXPECT_EQ(zr_time_cmp(&c, &a), 1);
    zr_time far{4000000000u, 0}, near{1, 0};
    EXPECT_GT(zr_time_cmp(&far, &near), 0);
    EXPECT_LT(zr_time_cmp(&near, &far), 0);
    EXPECT_EQ(zr_time_to_unix_epoch_in_usec(&b), 10000007u);
    EXPECT_EQ(zr_time_to_unix_epoch_in_sec(&b), 10u);
    EXPECT_EQ(zr_time_interval_to_usec(nullptr), UINT64_MAX);
    EXPECT_EQ(zr_time_to_unix_epoch_in_sec(nullptr), UINT32_MAX);
    zr_time t;
    zr_time_from_unix_epoch_in_usec(&t, 3500001);
    EXPECT_EQ(t.sec, 3u);
    EXPECT_EQ(t.usec, 500001u);
    zr_hp_time_from_sec(&t, 9);
    EXPECT_EQ(zr_hp_time_to_usec(&t), 9000000u);
}

TEST(zr_time, DecodeLeapDay)
{
    zr_set_tz_adjust_sec(0);
    zr_time t{951782400, 0}; // 2000-02-29 00:00:00
    zr_tm tm{};
    ASSERT_EQ(zr_time_decode(0, &t, &tm), 0);
    EXPECT_EQ(tm.mday, 29u);
    EXPECT_EQ(tm.mon, 1u);
    EXPECT_EQ(tm.year, 100u);
    EXPECT_EQ(tm.wday, 2u);
    EXPECT_EQ(tm.yday, 59u);
    EXPECT_EQ(tm.hour, 0u);

    zr_time raw{77, 123};
    ASSERT_EQ(zr_time_decode(1, &raw, &tm), 0);
    EXPECT_EQ(tm.usec, 123u);
    EXPECT_EQ(tm.sec, 77u);
    EXPECT_EQ(zr_time_decode(2, &raw, &tm), -10004);
}

TEST(zr_time, DecodeMatchesGmtimeWithAdjustments)
{
    std::mt19937 rng(12345);
    std::uniform_int_distribution<uint32_t> secs(0, 4000000000u);
    std::uniform_int_distribution<int32_t> adj(-86400, 86400);
    for (int i = 0; i < 20000; i++) {
        uint32_t s = secs(rng);
        int32_t a = i % 4 == 0 ? 0 : adj(rng);
        if (static_cast<int64_t>(s) + a < 0)
            continue;
        zr_set_tz_adjust_sec(a);
        zr_time t{s, 0};
        zr_tm tm{};
        ASSERT_EQ(zr_time_decode(0, &t, &tm), 0);
        time_t local = static_cast<time_t>(static_cast<int64_t>(s) + a);
        struct tm ref;
        gmtime_r(&local, &ref);
        ASSERT_EQ(tm.sec, static_cast<uint32_t>(ref.tm_sec)) << s << " " << a;
        ASSERT_EQ(tm.min, static_cast<uint32_t>(ref.tm_min)) << s << " " << a;
        ASSERT_EQ(tm.hour, static_cast<uint32_t>(ref.tm_hour)) << s << " " << a;
        ASSERT_EQ(tm.mday, static_cast<uint32_t>(ref.tm_mday)) << s << " " << a;
        ASSERT_EQ(tm.mon, static_cast<uint32_t>(ref.tm_mon)) << s << " " << a;
        ASSERT_EQ(tm.year, static_cast<uint32_t>(ref.tm_year)) << s << " " << a;
        ASSERT_EQ(tm.wday, static_cast<uint32_t>(ref.tm_wday)) << s << " " << a;
        ASSERT_EQ(tm.yday, static_cast<uint32_t>(ref.tm_yday)) << s << " " << a;
    }
    zr_set_tz_adjust_sec(0);
}

TEST(zr_time, TimeZoneAdjustmentAsATimeValue)
{
    zr_set_tz_adjust_sec(3600);
    zr_time_interval tz{};
    zr_get_tz_adjust(&tz);
    EXPECT_EQ(tz.sec, 3600u);
    EXPECT_EQ(tz.usec, 0u);
    zr_set_tz_adjust_sec(0);
}

}  // namespace
