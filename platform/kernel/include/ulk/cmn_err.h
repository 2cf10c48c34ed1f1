/*
 * Kernel console messages into a log sink: standard error or syslog in the
 * driver host, a capture buffer in tests.
 */
#ifndef ULK_CMN_ERR_H
#define ULK_CMN_ERR_H

#include <stdarg.h>

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CE_CONT 0
#define CE_NOTE 1
#define CE_WARN 2
#define CE_PANIC 3

void cmn_err(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void vcmn_err(int level, const char *fmt, va_list ap);
/* Writes the caller's stack, one line each, at the given level. */
void ulk_log_backtrace(int level);

enum ulk_log_target { ULK_LOG_STDERR = 0, ULK_LOG_SYSLOG = 1, ULK_LOG_CAPTURE = 2 };
void ulk_log_set_target(enum ulk_log_target target);
/* The captured text so far (each message as formatted, in order); the
 * caller frees it. */
char *ulk_log_capture_text(void);
void ulk_log_capture_clear(void);

#ifdef __cplusplus
}
#endif
#endif
