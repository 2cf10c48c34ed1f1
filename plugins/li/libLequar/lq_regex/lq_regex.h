/* The engine's two pattern languages and their text helpers.
 *
 * LQMatch: "|"-separated literal alternatives; "^x" prefix, "x$" suffix,
 * "^x$" whole text, "" always, otherwise substring. Case-insensitive for
 * ASCII; byte-exact substring search when the pattern holds the byte 0xE3.
 *
 * LQRegex: backslash classes (\d \w \s \p \( \) \\ \D \W \S \. \t \$ \|),
 * "+" and "*" after a class, "^"/"$" per alternative, "|" at the top level
 * and one level of "(...)" groups (captured in LQ_REGEX_CAPTURE mode).
 * Everything else is a literal. Matching is one left-to-right scan with four
 * backtrack slots; a failed attempt restarts one character after the first
 * character it consumed. An execution that runs past its step limit (a floor
 * plus a share per text byte) ends without a match and sets
 * LQ_REGEX_STEPLIMIT.
 *
 * Neither language is POSIX; the exact match positions are part of the
 * contract (decoders chain on them). */
#ifndef LQ_REGEX_H
#define LQ_REGEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes left in the records. */
#define LQ_REGEX_NULLPATTERN 2
#define LQ_REGEX_PATTERN_TOOBIG 3
#define LQ_REGEX_OUTOFMEMORY 4
#define LQ_REGEX_NULLTEXT 5
#define LQ_REGEX_BADESCAPE 6
#define LQ_REGEX_BADGROUP 7
#define LQ_REGEX_STEPLIMIT 8 /* execution stopped at its step limit: no match */

#define LQ_PATTERN_MAXSIZE 2048

/* Compile flags and per-alternative flags. */
#define LQ_REGEX_CAPTURE 0x080
#define LQ_REGEX_BEGIN 0x080
#define LQ_REGEX_END 0x100

typedef int (*lq_match_fn)(const char *alt, size_t alt_size, const char *text, size_t text_size);

typedef struct _LQMatch {
    int error;
    uint32_t *sizes;        /* per alternative, its length */
    char **patterns;        /* null-terminated */
    lq_match_fn *match_fns; /* per alternative */
} LQMatch;

typedef struct _LQRegex {
    int error;
    uint32_t *flags;          /* per alternative: LQ_REGEX_BEGIN, LQ_REGEX_END */
    char **patterns;          /* null-terminated compiled alternatives */
    char **sub_strings;       /* null-terminated captures of the last match */
    const char ***markers;    /* capture mode: per alternative, its group markers
                                 in text order, null-terminated */
    const char ***positions;  /* capture mode: per alternative, the text position
                                 recorded for each marker (parallel) */
} LQRegex;

/* Case-folding table: A-Z -> a-z, every other byte unchanged. */
extern const unsigned char charmap[256];
/* Membership rows of the 14 regex classes (index = class number). */
extern const unsigned char regexmap[15][256];

int LQMatch_Compile(const char *pattern, LQMatch *reg, int flags);
int LQMatch_Execute(const char *text, size_t length, LQMatch *reg);
void LQMatch_FreePattern(LQMatch *reg);
/* The folded text of a pattern that is one whole-text literal ("^name$"
 * without "|" and without the exact byte), or NULL: such a pattern matches
 * exactly the texts whose charmap folding equals it. */
const char *LQMatch_WholeLiteral(const LQMatch *reg);
/* The folded literal that every text a one-alternative "^x" or "^x$"
 * pattern matches starts with (after folding), or NULL. */
const char *LQMatch_PrefixLiteral(const LQMatch *reg);

int LQRegex_Compile(const char *pattern, LQRegex *reg, int flags);
const char *LQRegex_Execute(const char *text, LQRegex *reg);
void LQRegex_FreeSubStrings(LQRegex *reg);
void LQRegex_FreePattern(LQRegex *reg);

int LQ_WordMatch(const char *pattern, const char *text);
char **LQ_StrBreak(char match, const char *str, size_t size);
int LQ_StrIsNum(const char *str);
size_t LQ_StrHowClosedMatch(const char *str1, const char *str2);

#ifdef __cplusplus
}
#endif

#endif
