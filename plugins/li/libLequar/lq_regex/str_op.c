/* Text helpers of the pattern module: word lists, splitting, digits,
 * common prefixes and the compilers' working copy of a pattern. */
#include <string.h>

#include "lq_regex/lq_regex.h"
#include "lq_regex/pattern_copy.h"
#include "shim/zrstdc.h"

/* Word [w, w+n) found in text, each byte folded on both sides. */
static int word_in_text(const char *w, size_t n, const char *text)
{
    for (const char *t = text; *t; t++) {
        size_t i = 0;
        while (i < n && t[i] && charmap[(unsigned char)t[i]] == charmap[(unsigned char)w[i]])
            i++;
        if (i == n)
            return 1;
    }
    return n == 0;
}

static int word_prefix(const char *w, size_t n, const char *text)
{
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\0' || charmap[(unsigned char)text[i]] != charmap[(unsigned char)w[i]])
            return 0;
    }
    return 1;
}

int LQ_WordMatch(const char *pattern, const char *text)
{
    if (pattern == NULL || text == NULL || *pattern == '\0')
        return 0;
    const char *w = pattern;
    for (;;) {
        const char *bar = strchr(w, '|');
        size_t n = bar ? (size_t)(bar - w) : strlen(w);
        if (n == 0)
            return 1;
        if (w[0] == '^' ? word_prefix(w + 1, n - 1, text) : word_in_text(w, n, text))
            return 1;
        if (bar == NULL)
            return 0;
        w = bar + 1;
    }
}

static void free_pieces(char **pieces)
{
    for (char **p = pieces; *p; p++)
        _zr_free(*p);
    _zr_free(pieces);
}

char **LQ_StrBreak(char match, const char *str, size_t size)
{
    if (str == NULL || size < 1)
        return NULL;
    size_t cap = 1;
    for (const char *p = str; *p && cap < size; p++)
        if (*p == match)
            cap++;
    char **pieces = _zr_calloc(cap + 1, sizeof(*pieces));
    if (pieces == NULL)
        return NULL;
    const char *start = str;
    for (size_t i = 0; i < cap; i++) {
        const char *stop = (i + 1 < cap) ? strchr(start, match) : NULL;
        size_t len = stop ? (size_t)(stop - start) : strlen(start);
        char *piece = _zr_malloc(len + 1);
        if (piece == NULL) {
            free_pieces(pieces);
            return NULL;
        }
        memcpy(piece, start, len);
        piece[len] = '\0';
        pieces[i] = piece;
        start = stop ? stop + 1 : start + len;
    }
    return pieces;
}

int LQ_StrIsNum(const char *str)
{
    if (str == NULL)
        return 0;
    for (; *str; str++)
        if (*str < '0' || *str > '9')
            return 0;
    return 1;
}

size_t LQ_StrHowClosedMatch(const char *str1, const char *str2)
{
    if (str1 == NULL || str2 == NULL)
        return 0;
    size_t n = 0;
    while (str1[n] && str1[n] == str2[n])
        n++;
    return n;
}

char *lq_pattern_copy(const char *pattern, int *error)
{
    if (pattern == NULL) {
        *error = LQ_REGEX_NULLPATTERN;
        return NULL;
    }
    if (strlen(pattern) > LQ_PATTERN_MAXSIZE) {
        *error = LQ_REGEX_PATTERN_TOOBIG;
        return NULL;
    }
    char *copy = _zr_strdup(pattern);
    if (copy == NULL)
        *error = LQ_REGEX_OUTOFMEMORY;
    return copy;
}
