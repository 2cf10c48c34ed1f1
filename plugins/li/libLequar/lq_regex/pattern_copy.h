/* What the two pattern compilers share: the checks and the working copy of
 * a pattern before it is split into alternatives. */
#ifndef LQ_PATTERN_COPY_H
#define LQ_PATTERN_COPY_H

/* A tracked copy of pattern for the compiler to cut up (the caller frees it
 * with _zr_free), or null with *error set: LQ_REGEX_NULLPATTERN,
 * LQ_REGEX_PATTERN_TOOBIG (longer than LQ_PATTERN_MAXSIZE) or
 * LQ_REGEX_OUTOFMEMORY. */
char *lq_pattern_copy(const char *pattern, int *error);

#endif
