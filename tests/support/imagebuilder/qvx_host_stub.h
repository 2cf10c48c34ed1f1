/*
 * The reader's host services for user-space tests and the fuzzer: trace to
 * standard error while QVX_TRACE is set in the environment, copy-out as a
 * plain copy that a test can make fail.
 */
#ifndef QVX_HOST_STUB_H
#define QVX_HOST_STUB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero: the next copy-outs fail with -10010. */
extern int qvx_host_stub_copyout_fail;
/* Lines traced so far (counts even when not printed). */
extern unsigned long qvx_host_stub_trace_lines;
/* The last line traced (printed or not). */
extern char qvx_host_stub_last[256];

#ifdef __cplusplus
}
#endif

#endif /* QVX_HOST_STUB_H */
