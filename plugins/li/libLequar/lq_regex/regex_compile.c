/* LQRegex compilation, execution driver and release.
 *
 * Compiled alternative text (what the matcher walks):
 *   "\\" N      class N (1-14), optionally followed by "+" or "*"
 *   "("         a group marker (both "(" and ")" of the pattern)
 *   other byte  a literal, already folded through charmap
 * The leading "^" and trailing "$" are removed and recorded in the
 * alternative's flags. Escaping every "\\x" pair to its class number first
 * keeps "\\|", "\\$" and "\\(" out of the splitting and anchoring. */
#include <assert.h>
#include "lq_regex/lq_regex.h"

#include <string.h>

#include "lq_regex/pattern_copy.h"
#include "lq_regex/regex_match.h"
#include "shim/zrstdc.h"

/* Class number of the escape letter c, or 0. */
static int escape_class(char c)
{
    static const char escapes[] = "dwsp()\\DWS.t$|";
    const char *at = c ? strchr(escapes, c) : NULL;
    return at ? (int)(at - escapes) + 1 : 0;
}

static void regex_empty(LQRegex *reg)
{
    reg->flags = NULL;
    reg->patterns = NULL;
    reg->sub_strings = NULL;
    reg->markers = NULL;
    reg->positions = NULL;
}

/* Escapes to class numbers, folding, ")" to "(", group checks. Returns 0 or
 * an error code; *alts gets the number of alternatives. */
static int regex_scan(char *copy, int *alts)
{
    int depth = 0;
    *alts = 1;
    for (char *p = copy; *p; p++) {
        switch (*p) {
        case '\\': {
            int cls = escape_class(p[1]);
            if (cls == 0)
                return LQ_REGEX_BADESCAPE;
            p[1] = (char)cls;
            p++;
            break;
        }
        case '(':
            if (++depth > 1)
                return LQ_REGEX_BADGROUP;
            break;
        case ')':
            if (depth == 0)
                return LQ_REGEX_BADGROUP;
            depth--;
            *p = '(';
            break;
        case '|':
            if (depth > 0)
                return LQ_REGEX_BADGROUP;
            (*alts)++;
            break;
        default:
            *p = (char)charmap[(unsigned char)*p];
            break;
        }
    }
    return depth ? LQ_REGEX_BADGROUP : 0;
}

/* Markers of one compiled alternative, in text order. */
static int alt_markers(const char *alt, const char ***markers, const char ***positions)
{
    int n = 0;
    for (const char *p = alt; *p; p++) {
        if (*p == '\\')
            p++;
        else if (*p == '(')
            n++;
    }
    *markers = _zr_calloc((size_t)n + 1, sizeof(**markers));
    *positions = _zr_calloc((size_t)n + 1, sizeof(**positions));
    if (*markers == NULL || *positions == NULL)
        return -1;
    int i = 0;
    for (const char *p = alt; *p; p++) {
        if (*p == '\\')
            p++;
        else if (*p == '(')
            (*markers)[i++] = p;
    }
    return n;
}

static int regex_split(LQRegex *reg, char *copy, int alts, int capture)
{
    int has_groups = strchr(copy, '(') != NULL;
    reg->flags = _zr_calloc((size_t)alts, sizeof(*reg->flags));
    reg->patterns = _zr_calloc((size_t)alts + 1, sizeof(*reg->patterns));
    if (reg->flags == NULL || reg->patterns == NULL)
        return LQ_REGEX_OUTOFMEMORY;

    char *piece = copy;
    for (int i = 0; i < alts; i++) {
        char *bar = piece;
        while (*bar && *bar != '|')
            bar += (*bar == '\\') ? 2 : 1;
        char *next = *bar ? bar + 1 : bar;
        *bar = '\0';
        if (*piece == '^') {
            reg->flags[i] |= LQ_REGEX_BEGIN;
            piece++;
        }
        size_t len = strlen(piece);
        if (len > 0 && piece[len - 1] == '$') {
            reg->flags[i] |= LQ_REGEX_END;
            piece[len - 1] = '\0';
        }
        if ((reg->patterns[i] = _zr_strdup(piece)) == NULL)
            return LQ_REGEX_OUTOFMEMORY;
        piece = next;
    }

    int max_markers = 0;
    if (capture && has_groups) {
        reg->markers = _zr_calloc((size_t)alts + 1, sizeof(*reg->markers));
        reg->positions = _zr_calloc((size_t)alts + 1, sizeof(*reg->positions));
        if (reg->markers == NULL || reg->positions == NULL)
            return LQ_REGEX_OUTOFMEMORY;
        for (int i = 0; i < alts; i++) {
            int n = alt_markers(reg->patterns[i], &reg->markers[i], &reg->positions[i]);
            if (n < 0)
                return LQ_REGEX_OUTOFMEMORY;
            if (n > max_markers)
                max_markers = n;
        }
    }
    reg->sub_strings = _zr_calloc((size_t)max_markers + 1, sizeof(*reg->sub_strings));
    return reg->sub_strings ? 0 : LQ_REGEX_OUTOFMEMORY;
}

int LQRegex_Compile(const char *pattern, LQRegex *reg, int flags)
{
    assert(reg != NULL);
    regex_empty(reg);
    reg->error = 0;
    char *copy = lq_pattern_copy(pattern, &reg->error);
    if (copy == NULL)
        return 0;
    int alts;
    int rc = regex_scan(copy, &alts);
    if (rc == 0)
        rc = regex_split(reg, copy, alts, flags & LQ_REGEX_CAPTURE);
    _zr_free(copy);
    if (rc != 0) {
        LQRegex_FreePattern(reg);
        reg->error = rc;
        return 0;
    }
    return 1;
}

void LQRegex_FreeSubStrings(LQRegex *reg)
{
    if (reg->sub_strings == NULL)
        return;
    for (char **s = reg->sub_strings; *s; s++) {
        _zr_free(*s);
        *s = NULL;
    }
}

void LQRegex_FreePattern(LQRegex *reg)
{
    if (reg->patterns) {
        for (char **p = reg->patterns; *p; p++)
            _zr_free(*p);
        _zr_free(reg->patterns);
    }
    if (reg->markers) {
        for (int i = 0; reg->markers[i]; i++) {
            _zr_free(reg->markers[i]);
            _zr_free(reg->positions[i]);
        }
        _zr_free(reg->markers);
        _zr_free(reg->positions);
    }
    LQRegex_FreeSubStrings(reg);
    _zr_free(reg->sub_strings);
    _zr_free(reg->flags);
    regex_empty(reg);
}

/* Copies the complete (opening, closing) pairs; 0 when a copy failed. */
static int regex_captures(LQRegex *reg, const char **positions)
{
    LQRegex_FreeSubStrings(reg);
    int k = 0;
    for (int m = 0; positions[m] && positions[m + 1]; m += 2) {
        const char *open = positions[m], *close = positions[m + 1];
        if (close < open) /* out of order after backtracking: not a pair */
            break;
        size_t len = (size_t)(close - open);
        char *s = _zr_malloc(len + 1);
        if (s == NULL) {
            LQRegex_FreeSubStrings(reg);
            return 0;
        }
        memcpy(s, open, len);
        s[len] = '\0';
        reg->sub_strings[k++] = s;
        reg->sub_strings[k] = NULL;
    }
    return 1;
}

const char *LQRegex_Execute(const char *text, LQRegex *reg)
{
    assert(reg != NULL);
    if (text == NULL) {
        reg->error = LQ_REGEX_NULLTEXT;
        return NULL;
    }
    const size_t budget = lq_regex_step_limit(strlen(text));
    for (int i = 0; reg->patterns && reg->patterns[i]; i++) {
        const char **markers = reg->markers ? reg->markers[i] : NULL;
        const char **positions = reg->positions ? reg->positions[i] : NULL;
        if (positions)
            for (int m = 0; markers[m]; m++)
                positions[m] = NULL;
        int gave_up;
        const char *r = lq_regex_match(reg->patterns[i], text, reg->flags[i], markers, positions,
                                       budget, &gave_up);
        if (gave_up) { /* a pathological text ends the whole execution */
            reg->error = LQ_REGEX_STEPLIMIT;
            return NULL;
        }
        if (r == NULL)
            continue;
        if (markers && !regex_captures(reg, positions))
            return NULL;
        return r;
    }
    return NULL;
}
