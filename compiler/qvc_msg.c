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

struct qvc_erfu erfu;
int qvc_use_bio = 1;        /* 0 with -r: the input is the plain text */
FILE *qvc_statsfp;          /* qvc.stats with -s, else NULL */

void erfu_set(char **slot, const char *text)
{
	free(*slot);
	*slot = text ? qvc_xstrdup(text) : NULL;
}

static int qvc_line(void)
{
	return pinfo.parser ? (int)XML_GetCurrentLineNumber(pinfo.parser) : 0;
}

static void qvc_print(const char *kind, int show_context, const char *fmt, va_list ap)
{
	char msg[QVC_MSG_LEN];

	(void)vsnprintf(msg, sizeof(msg), fmt, ap);
	if (erfu.filter != NULL)
		fprintf(stderr, "%d: %s: filter=\"%s\" rule=%d: %s\n", qvc_line(), kind, erfu.filter, erfu.rule, msg);
	else if (erfu.apptype != NULL)
		fprintf(stderr, "%d: %s: apptype=\"%s\": %s\n", qvc_line(), kind, erfu.apptype, msg);
	else if (show_context && erfu.context != NULL)
		fprintf(stderr, "%d: %s: context=\"%s\": %s\n", qvc_line(), kind, erfu.context, msg);
	else
		fprintf(stderr, "%d: %s: %s\n", qvc_line(), kind, msg);
}

static void qvc_count(void)
{
	pinfo.errors++;
	if (pinfo.errors > QVC_MAX_ERRORS) {
		fprintf(stderr, "exit after %d errs\n", pinfo.errors);
		exit(1);
	}
}

void errf(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	qvc_print("error", 1, fmt, ap);
	va_end(ap);
	qvc_count();
}

void errf_late(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	qvc_print("error", 1, fmt, ap);
	va_end(ap);
	pinfo.late_errors++;
	qvc_count();
}

void notef(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	qvc_print("note", 0, fmt, ap);
	va_end(ap);
}

void qvc_exit_errors(void)
{
	fprintf(stderr, "%d errors during parsing\n", pinfo.errors);
	exit(1);
}
