/* One-shot POSIX extended pattern test (configuration time only). */
#ifndef LQ_REGEX_OP_H
#define LQ_REGEX_OP_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when pattern matches anywhere in text, else 0 (also for null input). */
int LQ_PRegex(const char *text, const char *pattern);

#ifdef __cplusplus
}
#endif

#endif
