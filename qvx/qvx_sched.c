/*
 * Time schedules of payload filters: splitting a time into its calendar
 * fields, and evaluating a filter's schedule at a time into the filter's
 * active flag and the time of its next change.
 *
 * Times are seconds since 1970 in the local time scale (the packet time
 * plus the context's time-zone adjustment).  A schedule is up to four
 * windows, each with an inclusive start and end and its own negation bit,
 * and an hour-of-week bitmap:
 *
 *   year    start year .. end year (years from 2000)
 *   date    (start month, day) .. (end month, day) (months from 0)
 *   day     start day of week .. end day of week (0 = Sunday)
 *   time    start hh:mm .. end hh:mm
 *
 * The filter is active when every window it sets holds (negated windows
 * when they do not hold) and, with the bitmap, when the bit of the current
 * hour of the week is set.
 */
#include "qvx_int.h"

#define QVX_SEC_HOUR 3600u
#define QVX_SEC_DAY  86400u
#define QVX_SEC_YEAR 31536000u  /* 365 days: the next look without a window */
#define QVX_WEEK_HOURS 168u
/* Days from 0000-03-01 to 1970-01-01 in the proleptic Gregorian calendar. */
#define QVX_DAYS_TO_1970 719468u
#define QVX_DAYS_PER_ERA 146097u  /* 400 years */

/*
 * Splits `secs` into its fields.  The date comes from the day count by
 * whole 400-year eras that start on 1 March, so that the leap day ends a
 * year and every day of every year lands on its own month and day.
 */
void
tmsplit(uint64_t secs, struct qvx_tm *tm)
{
	uint64_t days = secs / QVX_SEC_DAY, rem = secs % QVX_SEC_DAY;
	uint64_t z = days + QVX_DAYS_TO_1970, era = z / QVX_DAYS_PER_ERA;
	uint64_t doe = z - era * QVX_DAYS_PER_ERA;  /* day of the era, 0-146096 */
	uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  /* from 1 March */
	uint64_t mp = (5 * doy + 2) / 153;  /* month from March, 0-11 */
	uint64_t year = era * 400 + yoe + (mp >= 10);

	tm->qt_hour = (uint16_t)(rem / QVX_SEC_HOUR);
	tm->qt_min = (uint16_t)(rem / 60 % 60);
	tm->qt_year = (uint16_t)(year - 2000);
	tm->qt_mday = (uint16_t)(doy - (153 * mp + 2) / 5 + 1);
	tm->qt_mon = (uint16_t)(mp < 10 ? mp + 2 : mp - 10);
	tm->qt_wday = (uint16_t)((days + 4) % 7);
}

/* Where the schedule changes next: a date (day of the month may run past
 * the month's end), unset month and day taking the current ones. */
struct qvx_schedpoint {
	uint32_t sp_year, sp_mon, sp_mday, sp_hour, sp_min;
};

/* Seconds since 1970 of a point; January and February count as months
 * 11 and 12 of the year before. */
static uint64_t
qvx_sched_epoch(const struct qvx_schedpoint *p)
{
	int64_t y = 2000 + (int64_t)p->sp_year, m = (int64_t)p->sp_mon - 1, days;

	if (m <= 0) {
		m += 12;
		y--;
	}
	days = y / 4 - y / 100 + y / 400 + 367 * m / 12 + (int64_t)p->sp_mday + 365 * y;
	return (uint64_t)(((days * 24 + p->sp_hour) * 60 + p->sp_min) * 60 - 62164713600LL);
}

static uint32_t
pf16(const uint8_t *pf, size_t off)
{
	return qvx_get_u16(pf, off);
}

/* A window's result: whether it holds, turned over by its negation bit. */
static int
qvx_sched_apply(int holds, uint32_t neg, uint32_t bit)
{
	return (holds != 0) ^ ((neg & bit) != 0);
}

static int
qvx_year_window(const uint8_t *pf, const struct qvx_tm *n, struct qvx_schedpoint *b)
{
	uint32_t sy = pf16(pf, QVX_PF_START_YEAR), ey = pf16(pf, QVX_PF_END_YEAR), y = n->qt_year;
	int holds = sy <= y && y <= ey;

	if (holds)
		b->sp_year = ey;
	else if (y < sy && y <= ey)
		b->sp_year = sy;
	else
		b->sp_year = y + 1;
	return holds;
}

/* (m1, d1) before, equal to or after (m2, d2): -1, 0, 1. */
static int
qvx_cmp_md(uint32_t m1, uint32_t d1, uint32_t m2, uint32_t d2)
{
	if (m1 != m2)
		return m1 < m2 ? -1 : 1;
	return d1 < d2 ? -1 : d1 > d2;
}

static int
qvx_date_window(const uint8_t *pf, const struct qvx_tm *n, struct qvx_schedpoint *b)
{
	uint32_t sm = pf16(pf, QVX_PF_START_MON), sd = pf16(pf, QVX_PF_START_MDAY);
	uint32_t em = pf16(pf, QVX_PF_END_MON), ed = pf16(pf, QVX_PF_END_MDAY);
	int holds = qvx_cmp_md(n->qt_mon, n->qt_mday, sm, sd) >= 0 &&
	    qvx_cmp_md(n->qt_mon, n->qt_mday, em, ed) <= 0;

	if (holds) {
		b->sp_mon = em;
		b->sp_mday = ed;
	} else {
		b->sp_mon = sm;
		b->sp_mday = sd;
		if (qvx_cmp_md(n->qt_mon, n->qt_mday, em, ed) > 0)
			b->sp_year++;
	}
	return holds;
}

static int
qvx_wday_window(const uint8_t *pf, const struct qvx_tm *n, struct qvx_schedpoint *b)
{
	int32_t sw = (int32_t)pf16(pf, QVX_PF_START_WDAY), ew = (int32_t)pf16(pf, QVX_PF_END_WDAY);
	int32_t w = n->qt_wday, dist;
	int holds = sw <= w && w <= ew;
	uint32_t day;

	dist = (holds ? ew : sw) - w;
	if (dist < 0)
		dist += 7;
	day = n->qt_mday + (uint32_t)dist;
	if (pf16(pf, QVX_PF_START_MDAY) == QVX_SCHED_UNSET || day < b->sp_mday)
		b->sp_mday = day;
	return holds;
}

static int
qvx_time_window(const uint8_t *pf, const struct qvx_tm *n, struct qvx_schedpoint *b)
{
	uint32_t sh = pf16(pf, QVX_PF_START_HOUR), smin = pf16(pf, QVX_PF_START_MIN);
	uint32_t eh = pf16(pf, QVX_PF_END_HOUR), emin = pf16(pf, QVX_PF_END_MIN);
	uint32_t now = n->qt_hour * 60u + n->qt_min;
	int holds = sh * 60 + smin <= now && now <= eh * 60 + emin;

	b->sp_hour = holds ? eh : sh;
	b->sp_min = holds ? emin : smin;
	b->sp_year = n->qt_year;  /* today or tomorrow, whatever the year window said */
	b->sp_mon = n->qt_mon;
	b->sp_mday = n->qt_mday;
	if (b->sp_hour * 60 + b->sp_min < now)
		b->sp_mday++;
	return holds;
}

static int
qvx_bit(const uint8_t *bits, uint32_t h)
{
	return (bits[h / 8] >> (h % 8)) & 1;
}

/*
 * The hour-of-week bitmap: the bit of the current hour is the active flag,
 * and the start of the first later hour whose bit differs is a change.
 */
static int
qvx_sched_bitmap(const uint8_t *pf, const struct qvx_tm *n, uint64_t now, uint64_t *next)
{
	const uint8_t *bits = pf + QVX_PF_SCHEDBITS;
	uint32_t h = n->qt_wday * 24u + n->qt_hour, i;
	int on = qvx_bit(bits, h);
	uint64_t hour = now - now % QVX_SEC_HOUR;

	for (i = 1; i < QVX_WEEK_HOURS; i++) {
		if (qvx_bit(bits, (h + i) % QVX_WEEK_HOURS) != on) {
			if (hour + (uint64_t)QVX_SEC_HOUR * i < *next)
				*next = hour + (uint64_t)QVX_SEC_HOUR * i;
			break;
		}
	}
	return on;
}

/*
 * Whether payload filter `pf` has no schedule: no window set and no
 * bitmap, so that upd_sched finds it active at any time.
 */
int
qvx_sched_none(const uint8_t *pf)
{
	return pf16(pf, QVX_PF_START_YEAR) == QVX_SCHED_UNSET &&
	    pf16(pf, QVX_PF_START_MDAY) == QVX_SCHED_UNSET &&
	    pf16(pf, QVX_PF_START_WDAY) == QVX_SCHED_UNSET &&
	    pf16(pf, QVX_PF_START_HOUR) == QVX_SCHED_UNSET && !(pf[QVX_PF_FLAGS] & QVX_PFF_SCHEDBITS);
}

/*
 * Evaluates the schedule of payload filter `pf` at local time `now`,
 * stores the active flag and the next change time in `rb` and returns
 * the next change time.
 *
 * The windows are looked at in the order year, date, day of week, time,
 * each only while the result still holds, and each moves the point of
 * the next change.  The year, date and day-of-week windows change only at
 * midnight, but the point they give can lie beyond a change of another
 * window (a day-of-week window inside a date window points at the
 * date window's month); whenever one of them was looked at, the next
 * change is therefore at most the next midnight.
 */
uint64_t
upd_sched(uint64_t now, const uint8_t *pf, struct qvx_regblock *rb)
{
	struct qvx_tm n;
	struct qvx_schedpoint b;
	uint32_t neg = pf16(pf, QVX_PF_NEG);
	int res = -1, daily = 0, active;
	uint64_t next;

	tmsplit(now, &n);
	b.sp_year = n.qt_year;
	b.sp_mon = b.sp_mday = QVX_SCHED_UNSET;
	b.sp_hour = b.sp_min = 0;
	if (pf16(pf, QVX_PF_START_YEAR) != QVX_SCHED_UNSET) {
		res = qvx_sched_apply(qvx_year_window(pf, &n, &b), neg, QVX_PFNEG_YEAR);
		daily = 1;
	}
	if (res != 0 && pf16(pf, QVX_PF_START_MDAY) != QVX_SCHED_UNSET) {
		res = qvx_sched_apply(qvx_date_window(pf, &n, &b), neg, QVX_PFNEG_DATE);
		daily = 1;
	}
	if (res != 0 && pf16(pf, QVX_PF_START_WDAY) != QVX_SCHED_UNSET) {
		res = qvx_sched_apply(qvx_wday_window(pf, &n, &b), neg, QVX_PFNEG_WDAY);
		daily = 1;
	}
	if (res != 0 && pf16(pf, QVX_PF_START_HOUR) != QVX_SCHED_UNSET)
		res = qvx_sched_apply(qvx_time_window(pf, &n, &b), neg, QVX_PFNEG_TIME);
	if (res < 0) {
		active = 1;
		next = now + QVX_SEC_YEAR;
	} else {
		if (b.sp_mday == QVX_SCHED_UNSET)
			b.sp_mday = n.qt_mday;
		if (b.sp_mon == QVX_SCHED_UNSET)
			b.sp_mon = n.qt_mon;
		if (qvx_cmp_md(b.sp_mon, b.sp_mday, n.qt_mon, n.qt_mday) < 0)
			b.sp_year++;
		active = res;
		next = qvx_sched_epoch(&b);
		if (daily && next > now - now % QVX_SEC_DAY + QVX_SEC_DAY)
			next = now - now % QVX_SEC_DAY + QVX_SEC_DAY;
	}
	if (active && (pf[QVX_PF_FLAGS] & QVX_PFF_SCHEDBITS))
		active = qvx_sched_bitmap(pf, &n, now, &next);
	rb->rb_schedact = (uint16_t)active;
	rb->rb_schednext = next;
	return next;
}
