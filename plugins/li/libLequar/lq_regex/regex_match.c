/* The LQRegex matcher (see regex_compile.c for the compiled text).
 *
 * State: pattern position pt, text position str, the result (last character
 * consumed, or none), the repeat flag (a quantified class is repeating), the
 * restart position (first character consumed by a literal or an unquantified
 * class in this attempt) and four backtrack slots {pt, str}.
 *
 * Each step examines the element at pt against the character at str; to
 * advance is to move str on by one. When the text runs out the main scan
 * ends and the final check decides. A failure takes the newest backtrack
 * slot (its class, its position plus one) or, without one, restarts the
 * pattern one character after the restart position. The returned position
 * is the result as the steps leave it; decoders chain on it, so every case
 * below follows the engine's historical semantics, quirks included. */
#include "lq_regex/regex_match.h"

#include <stddef.h>

#include "lq_regex/lq_regex.h"

#define BT_SLOTS 4

typedef struct {
    const char *pt;
    const char *str;
} bt_slot;

/* Quantifier of the class at pt ('+', '*' or 0). */
static inline char quant(const char *pt)
{
    return (pt[2] == '+' || pt[2] == '*') ? pt[2] : 0;
}

static inline int class_has(const char *pt, unsigned char c)
{
    return regexmap[(unsigned char)pt[1]][c];
}

static void record(const char **markers, const char **positions, const char *marker,
                   const char *at)
{
    if (markers == NULL)
        return;
    for (int i = 0; markers[i]; i++) {
        if (markers[i] == marker) {
            positions[i] = at;
            return;
        }
    }
}

/* After the text ran out with the pattern at pt: the match, or null. */
static const char *final_check(const char *pt, const char *end, const char *result, int repeat,
                               const char **markers, const char **positions)
{
    if (markers) {
        const char *p = pt;
        while (p[0] == '\\' && quant(p) == '*')
            p += 3;
        if (*p == '(')
            record(markers, positions, p, end);
    }
    if (*pt == '(')
        pt++;
    if (*pt == '\0')
        return result;
    if (*pt != '\\')
        return NULL;

    const char *p = pt + 2 + (quant(pt) ? 1 : 0);
    if (*p == '(')
        p++;
    if (repeat) {
        if (*p == '\0')
            return result;
        for (int k = 0; k < 2 && p[0] == '\\' && quant(p) == '*'; k++) {
            p += 3;
            if (*p == '(')
                p++;
            if (*p == '\0')
                return result;
        }
        return NULL;
    }
    return (quant(pt) == '*' && *p == '\0') ? result : NULL;
}

const char *lq_regex_match(const char *pattern, const char *text, uint32_t flags,
                           const char **markers, const char **positions)
{
    const char *pt = pattern, *str = text;
    const char *result = NULL, *restart = NULL;
    int repeat = 0;
    bt_slot slots[BT_SLOTS] = {{NULL, NULL}};
    const int end_anchored = (flags & LQ_REGEX_END) != 0;

    while (*str) {
        const unsigned char c = (unsigned char)*str;

        if (*pt == '\0') { /* end of the alternative */
            if (!end_anchored)
                return result;
            goto fail;
        }
        if (*pt == '(') { /* group marker: same character, next element */
            record(markers, positions, pt, str);
            pt++;
            continue;
        }
        if (*pt == '\\') {
            const char q = quant(pt);
            if (class_has(pt, c)) {
                if (q == 0) {
                    pt += 2;
                    if (restart == NULL)
                        restart = str;
                    result = str;
                    goto advance;
                }
                const char *at_or_after = str[1] ? str : str + 1;
                if (q == '*' || repeat) {
                    /* Repetition: may the element after the run take over? */
                    repeat = 1;
                    const char *next = pt + 3, *mk = NULL;
                    if (*next == '(')
                        mk = next++;
                    int skip = -1;
                    if (*next == '\0')
                        skip = 0;
                    else if (*next == '\\') {
                        if (class_has(next, c))
                            skip = quant(next) ? 0 : 2;
                    } else if (*next != '(' && charmap[c] == (unsigned char)*next) {
                        skip = 1;
                        repeat = 0;
                    }
                    if (skip < 0) {
                        result = str;
                        goto advance;
                    }
                    if (mk)
                        record(markers, positions, mk, at_or_after);
                    if (*next == '\0')
                        goto advance; /* run ends the alternative: result stays */
                    for (int k = 0; k < BT_SLOTS; k++) {
                        if (slots[k].pt == NULL) {
                            slots[k].pt = pt;
                            slots[k].str = str;
                            break;
                        }
                    }
                    pt = next + skip;
                    result = str;
                    goto advance;
                }
                /* first character of a "+" run */
                if (pt[3] == '(')
                    record(markers, positions, pt + 3, at_or_after);
                repeat = 1;
                result = str;
                goto advance;
            }
            /* the class does not hold the character */
            if (q && pt[3] == '\0' && repeat && result) {
                result = str;
                if (!end_anchored)
                    return result;
                repeat = 0;
                goto fail;
            }
            if (q == '+' && repeat) {
                pt += 3;
                repeat = 0;
                continue;
            }
            if (q == '*') {
                pt += 3;
                /* the character before; at the very start of the text there
                 * is none, and the position stays inside the text */
                result = str > text ? str - 1 : text;
                repeat = 0;
                continue;
            }
            repeat = 0;
            goto fail;
        }
        if (charmap[c] == (unsigned char)*pt) { /* literal */
            pt++;
            if (restart == NULL)
                restart = str;
            result = str;
            goto advance;
        }

    fail: {
        int k = BT_SLOTS - 1;
        while (k >= 0 && slots[k].pt == NULL)
            k--;
        if (k >= 0) {
            pt = slots[k].pt;
            str = slots[k].str + 1;
            slots[k].pt = NULL;
            continue;
        }
        if (flags & LQ_REGEX_BEGIN)
            return NULL;
        pt = pattern;
        result = NULL;
        str = restart ? restart + 1 : str + 1;
        restart = NULL;
        continue;
    }
    advance:
        str++;
    }
    return final_check(pt, str, result, repeat, markers, positions);
}
