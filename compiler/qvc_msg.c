/*
 * qvc_msg.c - the compiler's error and note messages and the error counter.
 *
 * Every message starts with the XML parser's current line number and names
 * the filter (with the rule number), the application type or the context
 * being read. Texts from the document are embedded through bounded
 * formatting only: a message is cut at QVC_MSG_LEN - 1 bytes.
 */
#include "qvc.h"

#include <stdarg.h>
#include <stdlib.h>

void erfu_set(char **slot, const char *text)
{
	free(*slot);
	*slot = text ? qvc_xstrdup(text) : NULL;
}

static int qvc_line(const struct qvc_parse *pinfo)
{
	return pinfo->parser ? (int)XML_GetCurrentLineNumber(pinfo->parser) : 0;
}

static void qvc_print(const struct qvc_parse *pinfo, const char *kind, int show_context, const char *fmt,
		      va_list ap)
{
	const struct qvc_erfu *e = &pinfo->erfu;
	char msg[QVC_MSG_LEN];

	(void)vsnprintf(msg, sizeof(msg), fmt, ap);
	if (e->filter != NULL)
		fprintf(stderr, "%d: %s: filter=\"%s\" rule=%d: %s\n", qvc_line(pinfo), kind, e->filter, e->rule, msg);
	else if (e->apptype != NULL)
		fprintf(stderr, "%d: %s: apptype=\"%s\": %s\n", qvc_line(pinfo), kind, e->apptype, msg);
	else if (show_context && e->context != NULL)
		fprintf(stderr, "%d: %s: context=\"%s\": %s\n", qvc_line(pinfo), kind, e->context, msg);
	else
		fprintf(stderr, "%d: %s: %s\n", qvc_line(pinfo), kind, msg);
}

static void qvc_count(struct qvc_parse *pinfo)
{
	pinfo->errors++;
	if (pinfo->errors > QVC_MAX_ERRORS) {
		fprintf(stderr, "exit after %d errs\n", pinfo->errors);
		qvc_fail(pinfo);
	}
}

void verrf(struct qvc_parse *pinfo, const char *fmt, va_list ap)
{
	qvc_print(pinfo, "error", 1, fmt, ap);
	qvc_count(pinfo);
}

void errf(struct qvc_parse *pinfo, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	verrf(pinfo, fmt, ap);
	va_end(ap);
}

void qvc_errf_late(struct qvc_parse *pinfo, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	qvc_print(pinfo, "error", 1, fmt, ap);
	va_end(ap);
	pinfo->late_errors++;
	qvc_count(pinfo);
}

void notef(struct qvc_parse *pinfo, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	qvc_print(pinfo, "note", 0, fmt, ap);
	va_end(ap);
}

void qvc_exit_errors(struct qvc_parse *pinfo)
{
	fprintf(stderr, "%d errors during parsing\n", pinfo->errors);
	qvc_fail(pinfo);
}

void qvc_fail(struct qvc_parse *pinfo)
{
	if (pinfo->bail_set)
		longjmp(pinfo->bail, 1);
	exit(1);
}
