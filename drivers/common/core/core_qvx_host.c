/*
 * The services the shared compiled-image reader (qvx/qvx_image*.c) asks of
 * the program it runs in: in the driver its trace goes to area "net.qvx"
 * at level 3 and its copy-out follows the copy rule.
 */
#include <stdarg.h>

#include "qvx_image.h"
#include "zr_trace.h"

#define QVX_TRACE_LEVEL 3
#define QVX_TRACE_AREA "net.qvx"

int
qvx_host_trace_enabled(void)
{
	return ZR_TRACE_ON(QVX_TRACE_LEVEL, QVX_TRACE_AREA);
}

void
qvx_host_trace(const char *fmt, ...)
{
	char msg[ZR_TRACE_MSG_SIZE];
	va_list ap;

	va_start(ap, fmt);
	zr_vsnprintf(msg, sizeof(msg), fmt, ap);
	va_end(ap);
	qva_do_trace(QVX_TRACE_LEVEL, QVX_TRACE_AREA, "qvx/cfg_read", 0,
	    qva_trace_fmt_msg("%s", msg));
}

int
qvx_host_copyout(void *udst, const void *src, size_t n)
{
	return zr_copy_mode(udst, src, n, ZR_COPY_OUT);
}
