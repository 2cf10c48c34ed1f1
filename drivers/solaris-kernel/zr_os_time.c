/* zr_ time values, conversions, local time decoding and uptime. */
#include "ulk/clock.h"
#include "zr_os.h"

#define ZR_USEC_PER_SEC 1000000u

/* Time-zone adjustment in seconds: one aligned word, read without a lock. */
static int32_t zr_tz_adjust;

void zr_set_tz_adjust_sec(int32_t seconds)
{
    __atomic_store_n(&zr_tz_adjust, seconds, __ATOMIC_RELAXED);
}

int32_t zr_get_tz_adjust_sec(void)
{
    return __atomic_load_n(&zr_tz_adjust, __ATOMIC_RELAXED);
}

void zr_get_utc_time(zr_time *out)
{
    out->sec = (uint32_t)ddi_get_time();
    out->usec = 0;
}

void zr_get_hp_time(zr_hp_time *out)
{
    zr_get_utc_time(out);
}

void zr_get_tz_adjust(zr_time_interval *out)
{
    out->sec = (uint32_t)zr_get_tz_adjust_sec();
    out->usec = 0;
}

int zr_time_sum(const zr_time *a, const zr_time *b, zr_time *out)
{
    uint32_t usec;

    if (!a || !b || !out)
        return ZR_ERR_INVAL;
    usec = a->usec + b->usec;
    out->sec = a->sec + b->sec + usec / ZR_USEC_PER_SEC;
    out->usec = usec % ZR_USEC_PER_SEC;
    return 0;
}

int zr_time_diff(const zr_time *a, const zr_time *b, zr_time *out)
{
    if (!a || !b || !out)
        return ZR_ERR_INVAL;
    if (a->usec < b->usec) {
        out->sec = a->sec - b->sec - 1;
        out->usec = a->usec + ZR_USEC_PER_SEC - b->usec;
    } else {
        out->sec = a->sec - b->sec;
        out->usec = a->usec - b->usec;
    }
    return 0;
}

int zr_time_cmp(const zr_time *a, const zr_time *b)
{
    int64_t d;

    if (!a || !b)
        return 0;
    d = (int64_t)a->sec - (int64_t)b->sec;
    if (d == 0)
        d = (int64_t)a->usec - (int64_t)b->usec;
    /* The difference itself; clamped so that its sign survives the int. */
    return d < INT32_MIN ? INT32_MIN : d > INT32_MAX ? INT32_MAX : (int)d;
}

int zr_hp_time_sum(const zr_hp_time *a, const zr_hp_time *b, zr_hp_time *out)
{
    return zr_time_sum(a, b, out);
}

int zr_hp_time_diff(const zr_hp_time *a, const zr_hp_time *b, zr_hp_time *out)
{
    return zr_time_diff(a, b, out);
}

int zr_hp_time_cmp(const zr_hp_time *a, const zr_hp_time *b)
{
    return zr_time_cmp(a, b);
}

uint32_t zr_time_to_unix_epoch_in_sec(const zr_time *t)
{
    return t ? t->sec : UINT32_MAX;
}

uint64_t zr_time_to_unix_epoch_in_usec(const zr_time *t)
{
    return t ? (uint64_t)t->sec * ZR_USEC_PER_SEC + t->usec : UINT64_MAX;
}

uint32_t zr_time_interval_to_sec(const zr_time_interval *t)
{
    return zr_time_to_unix_epoch_in_sec(t);
}

uint64_t zr_time_interval_to_usec(const zr_time_interval *t)
{
    return zr_time_to_unix_epoch_in_usec(t);
}

uint32_t zr_hp_time_to_sec(const zr_hp_time *t)
{
    return zr_time_to_unix_epoch_in_sec(t);
}

uint64_t zr_hp_time_to_usec(const zr_hp_time *t)
{
    return zr_time_to_unix_epoch_in_usec(t);
}

void zr_time_from_unix_epoch_in_sec(zr_time *out, uint32_t sec)
{
    out->sec = sec;
    out->usec = 0;
}

void zr_time_from_unix_epoch_in_usec(zr_time *out, uint64_t usec)
{
    out->sec = (uint32_t)(usec / ZR_USEC_PER_SEC);
    out->usec = (uint32_t)(usec % ZR_USEC_PER_SEC);
}

void zr_time_interval_from_sec(zr_time_interval *out, uint32_t sec)
{
    zr_time_from_unix_epoch_in_sec(out, sec);
}

void zr_time_interval_from_usec(zr_time_interval *out, uint64_t usec)
{
    zr_time_from_unix_epoch_in_usec(out, usec);
}

void zr_hp_time_from_sec(zr_hp_time *out, uint32_t sec)
{
    zr_time_from_unix_epoch_in_sec(out, sec);
}

void zr_hp_time_from_usec(zr_hp_time *out, uint64_t usec)
{
    zr_time_from_unix_epoch_in_usec(out, usec);
}

void zr_time_from_hp_time(zr_time *out, const zr_hp_time *hp)
{
    out->sec = hp->sec;
    out->usec = hp->usec;
}

static int zr_is_leap(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

/* Local broken-down time of seconds since 1970 (already adjusted). */
static void zr_time_decode_local(uint32_t t, zr_tm *out)
{
    static const uint8_t mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint32_t days = t / 86400u;
    uint32_t rest = t % 86400u;
    uint32_t year = 1970;
    uint32_t left = days;
    uint32_t mon = 0;

    for (;;) {
        uint32_t ylen = zr_is_leap(year) ? 366u : 365u;
        if (left < ylen)
            break;
        left -= ylen;
        year++;
    }
    out->yday = left;
    for (;;) {
        uint32_t mlen = mdays[mon] + (mon == 1 && zr_is_leap(year) ? 1u : 0u);
        if (left < mlen)
            break;
        left -= mlen;
        mon++;
    }
    out->usec = 0;
    out->sec = rest % 60u;
    out->min = (rest / 60u) % 60u;
    out->hour = rest / 3600u;
    out->mday = left + 1;
    out->wday = (days + 4u) % 7u;
    out->mon = mon;
    out->year = year - 1900u;
}

int zr_time_decode(int kind, const zr_time *t, zr_tm *out)
{
    if (!t || !out)
        return ZR_ERR_INVAL;
    switch (kind) {
    case ZR_TIME_DECODE_LOCAL:
        zr_time_decode_local(t->sec + (uint32_t)zr_get_tz_adjust_sec(), out);
        return 0;
    case ZR_TIME_DECODE_RAW:
        out->usec = t->usec;
        out->sec = t->sec;
        return 0;
    default:
        return ZR_ERR_UNKNOWN_OP;
    }
}

uint64_t zr_get_uptime_usec(void)
{
    return (uint64_t)drv_hztousec(ddi_get_lbolt());
}

uint32_t zr_system_uptime_sec(void)
{
    return (uint32_t)(zr_get_uptime_usec() / ZR_USEC_PER_SEC);
}
