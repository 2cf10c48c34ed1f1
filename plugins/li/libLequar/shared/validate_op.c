/* Address, weekday and time-of-day validators (validate_op.h).
 *
 * Dotted addresses are converted as inet_addr does (so octal and shorthand
 * forms keep their meaning), but a conversion error is an invalid address:
 * inet_addr reports it as 255.255.255.255, which is only accepted when the
 * text says exactly that. */
#include "shared/validate_op.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "shared/regex_op.h"
#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

#define VALIDATE_SRC "plugins/li/libLequar/shared/validate_op"
#define ALL_ONES "255.255.255.255"

const char *ip_address_regex =
    "^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}/?"
    "([0-9]{0,2}|[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3})$";

uint32_t _netmasks[33];
int _mask_inited;

static void _init_masks(void)
{
    _netmasks[0] = 0;
    for (int n = 1; n <= 32; n++)
        _netmasks[n] = n == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
    _mask_inited = 1;
}

/* inet_addr with its error value told apart: 1 and *out, or 0. */
static int dotted_to_addr(const char *text, uint32_t *out)
{
    in_addr_t a = inet_addr(text);
    if (a == INADDR_NONE && strcmp(text, ALL_ONES) != 0)
        return 0;
    *out = (uint32_t)a;
    return 1;
}

static char *copy_or_die(const char *text)
{
    char *p = _zr_strdup(text);
    if (p == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", VALIDATE_SRC);
    return p;
}

/* The netmask after "/" (network order); 0 when invalid. */
static int parse_mask(const char *m, uint32_t *mask)
{
    if (strlen(m) <= 2) {
        int bits = 0;
        for (const char *p = m; *p; p++)
            bits = bits * 10 + (*p - '0');
        if (bits > 32)
            return 0;
        *mask = htonl(_netmasks[bits]);
        return 1;
    }
    if (strcmp(m, ALL_ONES) == 0) {
        *mask = htonl(_netmasks[32]);
        return 1;
    }
    uint32_t v;
    if (!dotted_to_addr(m, &v) || v == 0)
        return 0;
    *mask = v;
    return 1;
}

int LQ_IsValidIP(const char *ip_address, lq_ip *entry)
{
    if (ip_address == NULL)
        return 0;
    if (entry != NULL)
        entry->text = copy_or_die(ip_address);
    if (*ip_address == '!')
        ip_address++;
    int is_any = strcmp(ip_address, "any") == 0;
    if (!is_any && !LQ_PRegex(ip_address, ip_address_regex))
        return 0;
    if (!_mask_inited)
        _init_masks();

    const char *slash = strchr(ip_address, '/');
    if (slash == NULL) {
        uint32_t addr = 0, mask = 0;
        int rc = 2;
        if (!is_any) {
            if (!dotted_to_addr(ip_address, &addr) || addr == 0)
                return 0;
            mask = htonl(_netmasks[32]);
            rc = 1;
        }
        if (entry) {
            entry->address = addr;
            entry->mask = mask;
        }
        return rc;
    }

    uint32_t mask, addr;
    if (!parse_mask(slash + 1, &mask))
        return 0;
    char host[32];
    size_t n = (size_t)(slash - ip_address);
    if (n >= sizeof(host)) /* the shape test bounds it to 15 */
        return 0;
    memcpy(host, ip_address, n);
    host[n] = '\0';
    if (!dotted_to_addr(host, &addr))
        return 0;
    if (addr == 0 && strcmp(host, "0.0.0.0") != 0)
        return 0;
    if (entry) {
        entry->address = addr & mask;
        entry->mask = mask;
    }
    return 2;
}

int LQ_IPFoundList(const char *ip_address, lq_ip **list)
{
    uint32_t addr;
    if (ip_address == NULL || !dotted_to_addr(ip_address, &addr) || addr == 0)
        return 0;
    if (list == NULL || *list == NULL)
        return 0;
    int found = 1;
    for (; *list; list++) {
        if ((*list)->text[0] == '!')
            found = 0;
        if ((addr & (*list)->mask) == (*list)->address)
            return found;
    }
    return 1 - found;
}

/* ---- weekdays ---- */

static const struct {
    const char *name;
    int day; /* 0-6, 7 weekdays, 8 weekends */
} day_names[] = {
    {"sunday", 0},   {"sun", 0},      {"monday", 1},   {"mon", 1},    {"tuesday", 2},
    {"tue", 2},      {"wednesday", 3}, {"wed", 3},      {"thursday", 4}, {"thu", 4},
    {"friday", 5},   {"fri", 5},      {"saturday", 6}, {"sat", 6},    {"weekdays", 7},
    {"weekends", 8},
};

static char *day_invalid(const char *at)
{
    merror("%s(1241): Invalid day format: '%s'.", VALIDATE_SRC, at);
    return NULL;
}

char *LQ_IsValidDay(const char *day_str)
{
    if (day_str == NULL)
        return NULL;
    char days[7] = {0};
    int negate = 0;
    const char *p = day_str;
    while (*p == ' ')
        p++;
    if (*p == '!') {
        negate = 1;
        p++;
    }
    while (*p) {
        size_t i, len = 0;
        for (i = 0; i < sizeof(day_names) / sizeof(day_names[0]); i++) {
            len = strlen(day_names[i].name);
            if (strncasecmp(p, day_names[i].name, len) == 0)
                break;
        }
        if (i == sizeof(day_names) / sizeof(day_names[0]))
            return day_invalid(p);
        int d = day_names[i].day;
        if (d == 7)
            memset(days + 1, 1, 5);
        else if (d == 8)
            days[0] = days[6] = 1;
        else
            days[d] = 1;
        p += len;
        if (*p != ',' && *p != ' ' && *p != '\0')
            return day_invalid(p);
        while (*p == ',' || *p == ' ')
            p++;
    }
    if (memchr(days, 1, sizeof(days)) == NULL)
        return day_invalid(p);

    char *set = _zr_calloc(9, 1);
    if (set == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", VALIDATE_SRC);
    memcpy(set, days, 7);
    set[7] = negate ? '!' : 0;
    return set;
}

int LQ_IsonDay(int week_day, const char *day_set)
{
    if (week_day < 0 || week_day > 6 || day_set == NULL)
        return 0;
    int on = day_set[week_day] == 1;
    return day_set[7] == '!' ? !on : on;
}

/* ---- times of day ---- */

static const char *time_invalid(const char *str)
{
    merror("%s(1240): Invalid time format: '%s'.", VALIDATE_SRC, str);
    return NULL;
}

const char *__gethour(const char *str, char *out)
{
    const char *p = str;
    if (!isdigit((unsigned char)*p))
        return time_invalid(str);
    int hour = *p++ - '0';
    if (isdigit((unsigned char)*p))
        hour = hour * 10 + (*p++ - '0');
    if (isdigit((unsigned char)*p) || hour > 23)
        return time_invalid(str);

    int min = 0;
    if (*p == ':') {
        p++;
        if (!isdigit((unsigned char)p[0]) || !isdigit((unsigned char)p[1]) ||
            isdigit((unsigned char)p[2]))
            return time_invalid(str);
        min = (p[0] - '0') * 10 + (p[1] - '0');
        p += 2;
    }
    while (*p == ' ')
        p++;
    if (*p == 'a' || *p == 'A' || *p == 'p' || *p == 'P') {
        if (p[1] != 'm' && p[1] != 'M')
            return time_invalid(str);
        if (*p == 'p' || *p == 'P') {
            hour += 12;
            if (hour > 23)
                return time_invalid(str);
        }
        p += 2;
    }
    out[0] = (char)('0' + hour / 10);
    out[1] = (char)('0' + hour % 10);
    out[2] = ':';
    out[3] = (char)('0' + min / 10);
    out[4] = (char)('0' + min % 10);
    out[5] = '\0';
    return p;
}

char *LQ_IsValidTime(const char *time_str)
{
    if (time_str == NULL)
        return NULL;
    const char *p = time_str;
    int negate = 0;
    while (*p == ' ')
        p++;
    if (*p == '!') {
        negate = 1;
        p++;
        while (*p == ' ')
            p++;
    }
    char start[6], end[6];
    if ((p = __gethour(p, start)) == NULL)
        return NULL;
    while (*p == ' ')
        p++;
    if (*p != '-')
        return NULL;
    p++;
    while (*p == ' ')
        p++;
    if ((p = __gethour(p, end)) == NULL)
        return NULL;
    while (*p == ' ')
        p++;
    if (*p != '\0')
        return NULL;

    char *range = _zr_calloc(12, 1);
    if (range == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", VALIDATE_SRC);
    if (strcmp(start, end) <= 0)
        snprintf(range, 12, "%c%s%s", negate ? '!' : '.', start, end);
    else /* across midnight: stored as the inverted range */
        snprintf(range, 12, "%c%s%s", negate ? '.' : '!', end, start);
    return range;
}

int LQ_IsonTime(const char *time_now, const char *range)
{
    if (time_now == NULL || range == NULL)
        return 0;
    int inside = strncmp(time_now, range + 1, 5) >= 0 && strncmp(time_now, range + 6, 5) <= 0;
    return range[0] == '!' ? !inside : inside;
}
