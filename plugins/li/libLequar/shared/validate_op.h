/* Address, weekday and time-of-day validators of the configuration and rule
 * readers, with the tests the analysis runs against them. */
#ifndef LQ_VALIDATE_OP_H
#define LQ_VALIDATE_OP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One address or network. An entry whose text starts with "!" is negated.
 * Address lists are null-terminated arrays of pointers to entries. */
typedef struct _lq_ip {
    char *text;        /* copy of the whole text, "!" included */
    uint32_t address;  /* network order, already masked */
    uint32_t mask;     /* network order */
} lq_ip;

/* Shape an address text must have (POSIX extended). */
extern const char *ip_address_regex;
/* _netmasks[n]: host-order mask with the n highest bits set. */
extern uint32_t _netmasks[33];
extern int _mask_inited;

/* 0 invalid, 1 single address, 2 network (including "any"). entry may be
 * null; else it is filled (its text copied even when invalid). */
int LQ_IsValidIP(const char *ip_address, lq_ip *entry);
/* 1 when the address is selected by the list (see the negation rule). */
int LQ_IPFoundList(const char *ip_address, lq_ip **list);

/* Day set: bytes 0-6 Sunday..Saturday (1 chosen), byte 7 "!" when negated,
 * byte 8 0. Null (after a report) when invalid. */
char *LQ_IsValidDay(const char *day_str);
int LQ_IsonDay(int week_day, const char *day_set);

/* Time range: mode "." (inside) or "!" (outside), then start and end as
 * HH:MM, e.g. "!06:0022:00". Null when invalid. */
char *LQ_IsValidTime(const char *time_str);
int LQ_IsonTime(const char *time_now, const char *range);
/* One time of day from the start of str into out (HH:MM); the position after
 * it, or null (after a report). */
const char *__gethour(const char *str, char *out);

#ifdef __cplusplus
}
#endif

#endif
