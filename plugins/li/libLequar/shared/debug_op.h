/* Diagnostic output of the engine: three levels, all handed to the shim's
 * _log (the host's trace callback). */
#ifndef LQ_DEBUG_OP_H
#define LQ_DEBUG_OP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Debug level; starts at 10 and nothing changes it, so all levels print. */
extern int dbg_flag;

void verbose(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void debug1(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void debug2(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
