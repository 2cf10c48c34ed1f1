/* Host services of the shared image reader for tests (qvx_host_stub.h). */
#include "qvx_host_stub.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvx_image.h"

int qvx_host_stub_copyout_fail;
unsigned long qvx_host_stub_trace_lines;
char qvx_host_stub_last[256];

int
qvx_host_trace_enabled(void)
{
	return 1;
}

void
qvx_host_trace(const char *fmt, ...)
{
	static int print = -1;
	va_list ap;

	qvx_host_stub_trace_lines++;
	va_start(ap, fmt);
	vsnprintf(qvx_host_stub_last, sizeof(qvx_host_stub_last), fmt, ap);
	va_end(ap);
	if (print < 0)
		print = getenv("QVX_TRACE") != NULL;
	if (!print)
		return;
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
}

int
qvx_host_copyout(void *udst, const void *src, size_t n)
{
	if (qvx_host_stub_copyout_fail)
		return -10010;
	memcpy(udst, src, n);
	return 0;
}
