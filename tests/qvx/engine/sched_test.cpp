// Time schedules of payload filters: the calendar split against the C
// library on every day it covers, the schedule's own cases, and random
// schedules against a model built on the C library.
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "engine_fixture.h"

using namespace qvxtest;

namespace {

constexpr uint64_t kDay = 86400, kYear = 365 * kDay;

std::tm utc(uint64_t t)
{
    time_t tt = (time_t)t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return tm;
}

uint64_t at(int y, int mon, int mday, int h, int m)
{ // mon from 1
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = mday;
    tm.tm_hour = h;
    tm.tm_min = m;
    return (uint64_t)timegm(&tm);
}

TEST(Schedule, tmsplit_matches_the_c_library_every_day)
{
    const uint64_t first = at(2000, 1, 1, 0, 0) / kDay, last = 0xFFFFFFFFull / kDay;
    for (uint64_t d = first; d <= last; d++) {
        // A different time of day each day, and the day's last second.
        for (uint64_t t : {d * kDay + (d * 7919) % kDay, d * kDay + kDay - 1}) {
            if (t > 0xFFFFFFFFull)
                t = 0xFFFFFFFFull;
            qvx_tm q;
            tmsplit(t, &q);
            std::tm c = utc(t);
            ASSERT_EQ(q.qt_year, c.tm_year + 1900 - 2000) << t;
            ASSERT_EQ(q.qt_mon, c.tm_mon) << t;
            ASSERT_EQ(q.qt_mday, c.tm_mday) << t;
            ASSERT_EQ(q.qt_wday, c.tm_wday) << t;
            ASSERT_EQ(q.qt_hour, c.tm_hour) << t;
            ASSERT_EQ(q.qt_min, c.tm_min) << t;
        }
    }
}

// A payload filter record with no schedule field set.
struct Sched
{
    uint8_t pf[QVX_PF_SIZE] = {};
    Sched()
    {
        for (size_t off = QVX_PF_START_HOUR; off <= QVX_PF_END_WDAY; off += 2)
            if (off != QVX_PF_NEG)
                qvx_put_u16(pf, off, QVX_SCHED_UNSET);
    }
    Sched &time(int sh, int sm, int eh, int em) { return set(QVX_PF_START_HOUR, sh, sm, QVX_PF_END_HOUR, eh, em); }
    Sched &year(int s, int e) { return set(QVX_PF_START_YEAR, s, -1, QVX_PF_END_YEAR, e, -1); }
    Sched &wday(int s, int e) { return set(QVX_PF_START_WDAY, s, -1, QVX_PF_END_WDAY, e, -1); }
    Sched &date(int sm, int sd, int em, int ed)
    { // months as stored, from 0
        qvx_put_u16(pf, QVX_PF_START_MON, (uint16_t)sm);
        qvx_put_u16(pf, QVX_PF_END_MON, (uint16_t)em);
        return set(QVX_PF_START_MDAY, sd, -1, QVX_PF_END_MDAY, ed, -1);
    }
    Sched &neg(int bits)
    {
        qvx_put_u16(pf, QVX_PF_NEG, (uint16_t)bits);
        return *this;
    }
    Sched &hour(unsigned h, bool on)
    { // hour of the week; turns the bitmap on
        pf[QVX_PF_FLAGS] |= QVX_PFF_SCHEDBITS;
        uint8_t &b = pf[QVX_PF_SCHEDBITS + h / 8];
        b = (uint8_t)(on ? b | (1u << (h % 8)) : b & ~(1u << (h % 8)));
        return *this;
    }
    uint16_t get(size_t off) const { return qvx_get_u16(pf, off); }

private:
    Sched &set(size_t s, int a, int b, size_t e, int c, int d)
    {
        qvx_put_u16(pf, s, (uint16_t)a);
        qvx_put_u16(pf, e, (uint16_t)c);
        if (b >= 0)
            qvx_put_u16(pf, s + 2, (uint16_t)b);
        if (d >= 0)
            qvx_put_u16(pf, e + 2, (uint16_t)d);
        return *this;
    }
};

struct SchedCase
{
    const char *what;
    Sched s;
    uint64_t now;
    bool active;
    uint64_t next;
};

Sched all_hours()
{
    Sched s;
    for (unsigned h = 0; h < 168; h++)
        s.hour(h, true);
    return s;
}

TEST(Schedule, windows)
{
    // 2024-06-12 is a Wednesday.
    const SchedCase cases[] = {
        {"before 09:00-17:00", Sched().time(9, 0, 17, 0), at(2024, 6, 12, 8, 30), false, at(2024, 6, 12, 9, 0)},
        {"inside it", Sched().time(9, 0, 17, 0), at(2024, 6, 12, 12, 0), true, at(2024, 6, 12, 17, 0)},
        {"after it", Sched().time(9, 0, 17, 0), at(2024, 6, 12, 17, 30), false, at(2024, 6, 13, 9, 0)},
        {"negated, inside", Sched().time(9, 0, 17, 0).neg(QVX_PFNEG_TIME), at(2024, 6, 12, 12, 0), false,
         at(2024, 6, 12, 17, 0)},
        {"date 03-10..03-20 on day 5", Sched().date(3, 10, 3, 20), at(2024, 4, 5, 12, 0), false, at(2024, 4, 6, 0, 0)},
        {"date window holds", Sched().date(3, 10, 3, 20), at(2024, 4, 15, 12, 0), true, at(2024, 4, 16, 0, 0)},
        {"year window holds", Sched().year(20, 25), at(2024, 6, 12, 12, 0), true, at(2024, 6, 13, 0, 0)},
        {"year window passed", Sched().year(20, 23), at(2024, 6, 12, 12, 0), false, at(2024, 6, 13, 0, 0)},
        {"Mon-Fri on Wednesday", Sched().wday(1, 5), at(2024, 6, 12, 12, 0), true, at(2024, 6, 13, 0, 0)},
        {"not Sunday, on Wednesday", Sched().wday(0, 0).neg(QVX_PFNEG_WDAY), at(2024, 6, 12, 12, 0), true,
         at(2024, 6, 13, 0, 0)},
        {"no window", Sched(), at(2024, 6, 12, 12, 0), true, at(2024, 6, 12, 12, 0) + kYear},
        {"every hour set", all_hours(), at(2024, 6, 12, 12, 10), true, at(2024, 6, 12, 12, 10) + kYear},
        // Wednesday 12:xx is hour 3 * 24 + 12 = 84 of the week; the change is
        // at the start of the next hour whose bit differs.
        {"hour off", all_hours().hour(84, false), at(2024, 6, 12, 12, 10), false, at(2024, 6, 12, 13, 0)},
        {"next hour off", all_hours().hour(85, false), at(2024, 6, 12, 12, 10), true, at(2024, 6, 12, 13, 0)},
        {"bitmap after a window", all_hours().hour(85, false).time(9, 0, 17, 0), at(2024, 6, 12, 12, 10), true,
         at(2024, 6, 12, 13, 0)},
        {"bitmap while a window refuses", Sched().hour(84, true).time(13, 0, 17, 0), at(2024, 6, 12, 12, 10), false,
         at(2024, 6, 12, 13, 0)},
        // The last day of a window points back at its own start: evaluated
        // again on every look that day.
        {"31 Dec of a leap year", Sched().date(11, 31, 11, 31), at(2036, 12, 31, 12, 0), true, at(2036, 12, 31, 0, 0)},
    };
    for (const SchedCase &c : cases) {
        SCOPED_TRACE(c.what);
        qvx_regblock rb{};
        EXPECT_EQ(upd_sched(c.now, c.s.pf, &rb), c.next);
        EXPECT_EQ(rb.rb_schedact, c.active ? 1 : 0);
        EXPECT_EQ(rb.rb_schednext, c.next);
    }
}

// The schedule at one time, read straight from the C library's fields.
bool model_active(const Sched &s, uint64_t t)
{
    std::tm c = utc(t);
    uint32_t neg = s.get(QVX_PF_NEG);
    auto in = [](int v, int lo, int hi) { return lo <= v && v <= hi; };
    auto window = [&](size_t start, bool holds, uint32_t bit) {
        return s.get(start) == QVX_SCHED_UNSET || holds != ((neg & bit) != 0);
    };
    int md = c.tm_mon * 32 + c.tm_mday, minute = c.tm_hour * 60 + c.tm_min;
    bool on =
        window(QVX_PF_START_YEAR, in(c.tm_year - 100, s.get(QVX_PF_START_YEAR), s.get(QVX_PF_END_YEAR)),
               QVX_PFNEG_YEAR) &&
        window(QVX_PF_START_MDAY,
               in(md, s.get(QVX_PF_START_MON) * 32 + s.get(QVX_PF_START_MDAY),
                  s.get(QVX_PF_END_MON) * 32 + s.get(QVX_PF_END_MDAY)),
               QVX_PFNEG_DATE) &&
        window(QVX_PF_START_WDAY, in(c.tm_wday, s.get(QVX_PF_START_WDAY), s.get(QVX_PF_END_WDAY)), QVX_PFNEG_WDAY) &&
        window(QVX_PF_START_HOUR,
               in(minute, s.get(QVX_PF_START_HOUR) * 60 + s.get(QVX_PF_START_MIN),
                  s.get(QVX_PF_END_HOUR) * 60 + s.get(QVX_PF_END_MIN)),
               QVX_PFNEG_TIME);
    if (on && (s.pf[QVX_PF_FLAGS] & QVX_PFF_SCHEDBITS)) {
        unsigned h = (unsigned)(c.tm_wday * 24 + c.tm_hour);
        on = (s.pf[QVX_PF_SCHEDBITS + h / 8] >> (h % 8)) & 1;
    }
    return on;
}

Sched random_schedule(std::mt19937 &rng, int year)
{
    Sched s;
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    if (pick(3) == 0)
        s.year(year - 2000 - 2 + pick(4), year - 2000 + pick(4) - 1);
    if (pick(3) == 0)
        s.date(pick(12), 1 + pick(31), pick(12), 1 + pick(31));
    if (pick(3) == 0)
        s.wday(pick(7), pick(7));
    if (pick(2) == 0)
        s.time(pick(24), pick(60), pick(24), pick(60));
    s.neg(pick(16));
    if (pick(3) == 0) {
        bool on = pick(2);
        for (unsigned h = 0; h < 168; h++) {
            if (pick(12) == 0)
                on = !on;
            s.hour(h, on);
        }
    }
    return s;
}

// Active as the model says now, and unchanged until the next change.
TEST(Schedule, random_schedules_hold_until_their_next_change)
{
    std::mt19937 rng(2106);
    const uint64_t lo = at(2000, 1, 1, 0, 0), hi = at(2105, 12, 1, 0, 0);
    for (int i = 0; i < 20000; i++) {
        uint64_t now = lo + (((uint64_t)rng() << 32) | rng()) % (hi - lo);
        Sched s = random_schedule(rng, utc(now).tm_year + 1900);
        qvx_regblock rb{};
        uint64_t next = upd_sched(now, s.pf, &rb);
        bool active = rb.rb_schedact != 0;
        ASSERT_EQ(active, model_active(s, now)) << "case " << i << " at " << now;
        if (next <= now)
            continue;
        for (uint64_t t : {next - 1, now + (next - now) / 2, now + rng() % (next - now)})
            ASSERT_EQ(model_active(s, t), active) << "case " << i << " at " << now << " next " << next << " t " << t;
    }
}

// Any field values an image may hold: a defined result, no read outside
// the record (run under the sanitizers).
TEST(Schedule, any_field_values)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; i++) {
        Sched s;
        for (size_t off = QVX_PF_START_HOUR; off <= QVX_PF_END_WDAY; off += 2)
            qvx_put_u16(s.pf, off, (uint16_t)(rng() % 3 == 0 ? QVX_SCHED_UNSET : rng()));
        s.pf[QVX_PF_FLAGS] = (uint8_t)rng();
        qvx_regblock rb{};
        uint64_t now = rng() % 2 ? 0xFFFFFFFFull + 86400 : (uint64_t)rng();
        uint64_t next = upd_sched(now, s.pf, &rb);
        EXPECT_EQ(rb.rb_schednext, next);
        EXPECT_LE(rb.rb_schedact, 1u);
    }
}

} // namespace
