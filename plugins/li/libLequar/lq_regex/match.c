/* LQMatch: "|"-separated literal alternatives, each with the comparison
 * chosen when it is compiled. Alternatives are stored folded and without
 * their "^" / "$". */
#include <assert.h>
#include <string.h>

#include "lq_regex/lq_regex.h"
#include "lq_regex/pattern_copy.h"
#include "shim/zrstdc.h"

/* 0xE3 leads the three-byte UTF-8 forms of U+3000-U+3FFF; a pattern that
 * holds it is searched byte for byte. */
#define LQ_MATCH_EXACT_BYTE 0xE3

static int folded_equal(const char *alt, const char *text, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (charmap[(unsigned char)text[i]] != (unsigned char)alt[i])
            return 0;
    }
    return 1;
}

static int match_whole(const char *alt, size_t asz, const char *text, size_t tsz)
{
    return asz == tsz && folded_equal(alt, text, tsz);
}

static int match_prefix(const char *alt, size_t asz, const char *text, size_t tsz)
{
    return tsz >= asz && folded_equal(alt, text, asz);
}

static int match_always(const char *alt, size_t asz, const char *text, size_t tsz)
{
    (void)alt;
    (void)asz;
    (void)text;
    (void)tsz;
    return 1;
}

static int match_suffix(const char *alt, size_t asz, const char *text, size_t tsz)
{
    return tsz >= asz && folded_equal(alt, text + (tsz - asz), asz);
}

static int match_exact_substr(const char *alt, size_t asz, const char *text, size_t tsz)
{
    for (size_t i = 0; asz <= tsz && i <= tsz - asz; i++) {
        if (memcmp(text + i, alt, asz) == 0)
            return 1;
    }
    return 0;
}

static int match_substr(const char *alt, size_t asz, const char *text, size_t tsz)
{
    if (asz > tsz)
        return 0;
    const unsigned char first = (unsigned char)alt[0];
    for (size_t i = 0; i <= tsz - asz; i++) {
        if (charmap[(unsigned char)text[i]] == first && folded_equal(alt, text + i, asz))
            return 1;
    }
    return 0;
}

static void match_empty(LQMatch *reg)
{
    reg->sizes = NULL;
    reg->patterns = NULL;
    reg->match_fns = NULL;
}

/* Stores one alternative (folded, NUL-terminated at alt[len]). */
static int match_add(LQMatch *reg, int i, char *alt, size_t len, int exact)
{
    lq_match_fn fn;
    int starts = len > 0 && alt[0] == '^';
    int ends = len > 0 && alt[len - 1] == '$';
    if (starts && ends && len >= 2) {
        fn = match_whole;
        alt[len - 1] = '\0';
        alt++;
    } else if (starts) {
        fn = match_prefix;
        alt++;
    } else if (len == 0) {
        fn = match_always;
    } else if (ends) {
        fn = match_suffix;
        alt[len - 1] = '\0';
    } else {
        fn = exact ? match_exact_substr : match_substr;
    }
    if ((reg->patterns[i] = _zr_strdup(alt)) == NULL)
        return 0;
    reg->sizes[i] = (uint32_t)strlen(alt);
    reg->match_fns[i] = fn;
    return 1;
}

int LQMatch_Compile(const char *pattern, LQMatch *reg, int flags)
{
    assert(reg != NULL);
    (void)flags;
    match_empty(reg);
    reg->error = 0;
    char *copy = lq_pattern_copy(pattern, &reg->error);
    if (copy == NULL)
        return 0;
    int alts = 1, exact = 0;
    for (char *p = copy; *p; p++) {
        if ((unsigned char)*p == LQ_MATCH_EXACT_BYTE)
            exact = 1;
        if (*p == '|')
            alts++;
        *p = (char)charmap[(unsigned char)*p];
    }
    reg->sizes = _zr_calloc((size_t)alts, sizeof(*reg->sizes));
    reg->patterns = _zr_calloc((size_t)alts + 1, sizeof(*reg->patterns));
    reg->match_fns = _zr_calloc((size_t)alts, sizeof(*reg->match_fns));
    int ok = reg->sizes && reg->patterns && reg->match_fns;
    char *piece = copy;
    for (int i = 0; ok && i < alts; i++) {
        char *bar = strchr(piece, '|');
        if (bar)
            *bar = '\0';
        ok = match_add(reg, i, piece, strlen(piece), exact);
        piece = bar ? bar + 1 : piece + strlen(piece);
    }
    _zr_free(copy);
    if (!ok) {
        LQMatch_FreePattern(reg);
        reg->error = LQ_REGEX_OUTOFMEMORY;
        return 0;
    }
    return 1;
}

const char *LQMatch_WholeLiteral(const LQMatch *reg)
{
    if (reg == NULL || reg->patterns == NULL || reg->patterns[0] == NULL || reg->patterns[1] != NULL)
        return NULL;
    return reg->match_fns[0] == match_whole ? reg->patterns[0] : NULL;
}

const char *LQMatch_PrefixLiteral(const LQMatch *reg)
{
    if (reg == NULL || reg->patterns == NULL || reg->patterns[0] == NULL || reg->patterns[1] != NULL)
        return NULL;
    return reg->match_fns[0] == match_whole || reg->match_fns[0] == match_prefix ? reg->patterns[0] : NULL;
}

int LQMatch_Execute(const char *text, size_t length, LQMatch *reg)
{
    assert(reg != NULL);
    if (text == NULL) {
        reg->error = LQ_REGEX_NULLTEXT;
        return 0;
    }
    for (int i = 0; reg->patterns && reg->patterns[i]; i++) {
        if (reg->match_fns[i](reg->patterns[i], reg->sizes[i], text, length))
            return 1;
    }
    return 0;
}

void LQMatch_FreePattern(LQMatch *reg)
{
    if (reg->patterns) {
        for (char **p = reg->patterns; *p; p++)
            _zr_free(*p);
        _zr_free(reg->patterns);
    }
    _zr_free(reg->sizes);
    _zr_free(reg->match_fns);
    match_empty(reg);
}
