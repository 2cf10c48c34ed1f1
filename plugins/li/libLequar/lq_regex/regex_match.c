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

/* One matching attempt's state. */
typedef struct {
    const char *pattern, *text;
    const char *pt, *str;       /* pattern and text positions */
    const char *result;         /* last character consumed, or null */
    const char *restart;        /* see the file comment */
    int repeat;
    bt_slot slots[BT_SLOTS];
    const char **markers, **positions; /* capture mode only */
} lq_matcher;

typedef enum { STEP_ADVANCE, STEP_AGAIN, STEP_FAIL, STEP_MATCH } lq_step;

static inline void save_slot(lq_matcher *m)
{
    for (int k = 0; k < BT_SLOTS; k++) {
        if (m->slots[k].pt == NULL) {
            m->slots[k].pt = m->pt;
            m->slots[k].str = m->str;
            return;
        }
    }
    /* all four in use: this point is not kept */
}

/* The class at pt holds the character c. */
static inline __attribute__((always_inline)) lq_step class_member(lq_matcher *m, unsigned char c)
{
    const char q = quant(m->pt);
    if (q == 0) {
        m->pt += 2;
        if (m->restart == NULL)
            m->restart = m->str;
        m->result = m->str;
        return STEP_ADVANCE;
    }
    const char *at_or_after = m->str[1] ? m->str : m->str + 1;
    if (q == '+' && !m->repeat) { /* first character of a "+" run */
        if (m->pt[3] == '(')
            record(m->markers, m->positions, m->pt + 3, at_or_after);
        m->repeat = 1;
        m->result = m->str;
        return STEP_ADVANCE;
    }
    /* Repetition: may the element after the run take over? */
    m->repeat = 1;
    const char *next = m->pt + 3, *mk = NULL;
    if (*next == '(')
        mk = next++;
    int skip = -1;
    if (*next == '\0') {
        skip = 0;
    } else if (*next == '\\') {
        if (class_has(next, c))
            skip = quant(next) ? 0 : 2;
    } else if (*next != '(' && charmap[c] == (unsigned char)*next) {
        skip = 1;
        m->repeat = 0;
    }
    if (skip < 0) {
        m->result = m->str;
        return STEP_ADVANCE;
    }
    if (mk)
        record(m->markers, m->positions, mk, at_or_after);
    if (*next == '\0')
        return STEP_ADVANCE; /* the run ends the alternative: result stays */
    save_slot(m);
    m->pt = next + skip;
    m->result = m->str;
    return STEP_ADVANCE;
}

/* The class at pt does not hold the current character. */
static inline __attribute__((always_inline)) lq_step class_nonmember(lq_matcher *m, int end_anchored)
{
    const char q = quant(m->pt);
    if (q && m->pt[3] == '\0' && m->repeat && m->result) { /* run ending the alternative */
        m->result = m->str;
        if (!end_anchored)
            return STEP_MATCH;
        m->repeat = 0;
        return STEP_FAIL;
    }
    if (q == '+' && m->repeat) { /* end of a "+" run */
        m->pt += 3;
        m->repeat = 0;
        return STEP_AGAIN;
    }
    if (q == '*') { /* empty or ended "*" run */
        m->pt += 3;
        /* the character before; at the very start of the text there is
         * none, and the position stays inside the text */
        m->result = m->str > m->text ? m->str - 1 : m->text;
        m->repeat = 0;
        return STEP_AGAIN;
    }
    m->repeat = 0;
    return STEP_FAIL;
}

/* Failure handling: 1 to go on, 0 when the alternative cannot match. */
static int backtrack(lq_matcher *m, uint32_t flags)
{
    int k = BT_SLOTS - 1;
    while (k >= 0 && m->slots[k].pt == NULL)
        k--;
    if (k >= 0) {
        m->pt = m->slots[k].pt;
        m->str = m->slots[k].str + 1;
        m->slots[k].pt = NULL;
        return 1;
    }
    if (flags & LQ_REGEX_BEGIN)
        return 0;
    m->pt = m->pattern;
    m->result = NULL;
    m->str = m->restart ? m->restart + 1 : m->str + 1;
    m->restart = NULL;
    return 1;
}

static inline __attribute__((always_inline)) lq_step step(lq_matcher *m, int end_anchored)
{
    const unsigned char c = (unsigned char)*m->str;
    switch (*m->pt) {
    case '\0': /* end of the alternative */
        return end_anchored ? STEP_FAIL : STEP_MATCH;
    case '(': /* group marker: same character, next element */
        record(m->markers, m->positions, m->pt, m->str);
        m->pt++;
        return STEP_AGAIN;
    case '\\':
        return class_has(m->pt, c) ? class_member(m, c) : class_nonmember(m, end_anchored);
    default: /* literal */
        if (charmap[c] != (unsigned char)*m->pt)
            return STEP_FAIL;
        m->pt++;
        if (m->restart == NULL)
            m->restart = m->str;
        m->result = m->str;
        return STEP_ADVANCE;
    }
}

/* Steps one alternative may take: a floor, then a share per text byte.
 * Typical patterns take a few steps per byte; nested runs such as
 * "\d*1\d*1\d*1\d*2" over a long run of digits would otherwise take time
 * growing with a high power of the text length (each backtrack slot
 * resumes a run that can fill the next slots again). */
#define LQ_REGEX_STEP_FLOOR (1u << 20)
#define LQ_REGEX_STEPS_PER_BYTE 64u

size_t lq_regex_step_limit(size_t text_length)
{
    return LQ_REGEX_STEP_FLOOR + LQ_REGEX_STEPS_PER_BYTE * text_length;
}

const char *lq_regex_match(const char *pattern, const char *text, uint32_t flags,
                           const char **markers, const char **positions, size_t budget,
                           int *gave_up)
{
    lq_matcher m = {pattern, text, pattern, text, NULL, NULL, 0, {{NULL, NULL}}, markers, positions};
    const int end_anchored = (flags & LQ_REGEX_END) != 0;

    *gave_up = 0;
    while (*m.str) {
        if (budget-- == 0) {
            *gave_up = 1;
            return NULL;
        }
        switch (step(&m, end_anchored)) {
        case STEP_ADVANCE:
            m.str++;
            break;
        case STEP_AGAIN:
            break;
        case STEP_MATCH:
            return m.result;
        case STEP_FAIL:
            if (!backtrack(&m, flags))
                return NULL;
            break;
        }
    }
    return final_check(m.pt, m.str, m.result, m.repeat, markers, positions);
}
