/*
 * qvc_host.c - the services that the shared image reader calls in its host
 * program (the driver has its own): trace to standard output while tracing
 * is on, and a copy-out, which in qvc is a plain copy (no user space).
 */
#include "qvc.h"

#include <stdarg.h>
#include <string.h>

static int qvc_trace_on;   /* set by nothing today: the reader stays quiet */

int qvx_host_trace_enabled(void)
{
	return qvc_trace_on;
}

void qvx_host_trace(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

int qvx_host_copyout(void *udst, const void *src, size_t n)
{
	memcpy(udst, src, n);
	return 0;
}
