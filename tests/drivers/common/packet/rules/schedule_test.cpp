// Scheduled rules: the hour of the week in local time (the time-zone
// adjustment applied), decoded at most once a minute while it stays active.
#include "rules_fixture.h"

namespace rules {
namespace {

// The virtual clock stands at 1700000000 (Tuesday 22:13:20 UTC); these
// adjustments make it Sunday 00:00:00 and Saturday 23:00:00 local time.
constexpr int32_t kSunday0000 = 1699747200 - 1700000000;
constexpr int32_t kSaturday2300 = kSunday0000 - 3600;

struct SchedCase {
    const char *name;
    unsigned byte;
    uint8_t bits;
    int32_t tz;
    int verdict;
};

void PrintTo(const SchedCase &c, std::ostream *os) { *os << c.name; }

const SchedCase kSched[] = {
    {"sunday_0000_is_bit_0_of_byte_0", 0, 0x01, kSunday0000, 1},
    {"sunday_0000_outside_saturday_2300", 0, 0x01, kSaturday2300, 0},
    {"saturday_2300_is_bit_7_of_byte_20", 20, 0x80, kSaturday2300, 1},
    {"saturday_2300_outside_sunday_0000", 20, 0x80, kSunday0000, 0},
    {"sunday_0100_is_the_next_bit", 0, 0x02, kSunday0000, 0},
};

class Schedule : public RulesStage, public ::testing::WithParamInterface<SchedCase> {
protected:
    void TearDown() override
    {
        zr_set_tz_adjust_sec(0);
        RulesStage::TearDown();
    }
};

TEST_P(Schedule, RuleAppliesInItsHoursOfTheWeek)
{
    const SchedCase &c = GetParam();
    ASSERT_EQ(load_rules({}, [&](qib *b) {
        uint32_t s = add_schedule(b, {{c.byte, c.bits}});
        add_rules(b, {deny(1).with([s](Rule &r) { r.sched = s; })});
    }), 0);
    zr_set_tz_adjust_sec(c.tz);
    EXPECT_EQ(run(frame(Pkt{})).verdict, c.verdict);
}

INSTANTIATE_TEST_SUITE_P(Table, Schedule, ::testing::ValuesIn(kSched),
                         [](const ::testing::TestParamInfo<SchedCase> &i) { return std::string(i.param.name); });

TEST_F(Schedule, AnActiveScheduleIsRecheckedAfterAMinute)
{
    ASSERT_EQ(load_rules({}, [&](qib *b) {
        uint32_t s = add_schedule(b, {{0, 0x01}});
        add_rules(b, {deny(1).with([s](Rule &r) { r.sched = s; })});
    }), 0);
    zr_set_tz_adjust_sec(kSunday0000);
    EXPECT_EQ(run(frame(Pkt{})).verdict, 1);
    zr_set_tz_adjust_sec(kSaturday2300);
    ulk_clock_advance(59ull * 1000000);
    EXPECT_EQ(run(frame(Pkt{})).verdict, 1) << "within the minute the last check holds";
    ulk_clock_advance(1ull * 1000000);
    EXPECT_EQ(run(frame(Pkt{})).verdict, 0) << "a minute on, decoded again";
}

}  // namespace
}  // namespace rules
