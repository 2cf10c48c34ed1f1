/*
 * The driver's trace: level, area filter, configuration text and message
 * output. The globals are read without locks by every context and changed
 * only by the configuration ioctls; a message formatted during a change may
 * see either setting.
 */
#include <stdarg.h>
#include <string.h>

#include "zr_trace.h"

volatile uint32_t qva_trace_level = 1;
char trace_areas[ZR_TRACE_AREAS_SIZE];
volatile int trace_add_file = 1;

static struct qva_trace_hook trace_std_hook = {trace_std_options, NULL};
static struct qva_trace_hook *trace_hooks = &trace_std_hook;

int qva_trace_area_on(const char *area)
{
    const char *p = trace_areas;

    if (*p == '\0')
        return 1;
    while (*p) {
        const char *end = strchr(p, ',');
        size_t len = end ? (size_t)(end - p) : strlen(p);
        if (strncmp(p, area, len) == 0)
            return 1;
        if (!end)
            break;
        p = end + 1;
    }
    return 0;
}

char *qva_trace_fmt_msg(const char *fmt, ...)
{
    char *msg = zr_alloc(ZR_TRACE_MSG_SIZE);
    va_list ap;

    if (!msg)
        return NULL;
    va_start(ap, fmt);
    zr_vsnprintf(msg, ZR_TRACE_MSG_SIZE, fmt, ap);
    va_end(ap);
    return msg;
}

void qva_do_trace(uint32_t level, const char *area, const char *file, int line, char *msg)
{
    if (!msg)
        return;
    if (trace_add_file)
        zr_warn("%s/%d  | %s | %s:%d\n", area, (int)level, msg, file, line);
    else
        zr_warn("%s/%d  | %s\n", area, (int)level, msg);
    zr_free(msg);
}

void trace_std_options(const char *token)
{
    if ((token[0] == '+' || token[0] == '-') && strncmp(token + 1, "file", 4) == 0)
        trace_add_file = token[0] == '+';
}

void qva_trace_add_hook(struct qva_trace_hook *hook)
{
    hook->next = trace_hooks->next;
    trace_hooks->next = hook;
}

const char *qva_trace_get(void)
{
    return trace_areas;
}

static int trace_is_separator(char c)
{
    return c == ',' || c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r';
}

/* Hands a '+', '-' or '!' token, cut at its end, to every option hook. */
static void trace_run_hooks(const char *token, size_t len)
{
    char buf[ZR_TRACE_AREAS_SIZE];
    struct qva_trace_hook *h;

    if (len >= sizeof buf)
        len = sizeof buf - 1;
    memcpy(buf, token, len);
    buf[len] = '\0';
    for (h = trace_hooks; h; h = h->next)
        h->fn(buf);
}

void qva_trace_cfg(const char *text)
{
    size_t out = 0; /* the new list is built over the old one from its start */
    const char *p = text;

    while (*p) {
        const char *tok, *end;
        size_t len;

        while (*p && trace_is_separator(*p))
            p++;
        if (!*p)
            break;
        tok = p;
        end = strchr(tok, ',');
        if (!end)
            end = tok + strlen(tok);
        len = (size_t)(end - tok);
        p = *end ? end + 1 : end;

        if ((tok[0] == '+' || tok[0] == '-' || tok[0] == '!') && len > 1) {
            trace_run_hooks(tok, len);
        } else if ((tok[0] >= 'a' && tok[0] <= 'z') || tok[0] == 'Z') {
            /* The area and the character that ended it (',' or the end). */
            if (out + len + 1 < ZR_TRACE_AREAS_SIZE) {
                memcpy(trace_areas + out, tok, len);
                out += len;
                trace_areas[out++] = *end;
            }
        } else if (tok[0] == '*') {
            trace_areas[0] = '\0';
            return;
        } else if (tok[0] >= '0' && tok[0] <= '9') {
            qva_trace_level = (uint32_t)(tok[0] - '0');
        }
    }
    /* Terminate over the separator that ended the last area, so that no
     * empty entry (which would match every area) is left at the end. */
    if (out > 0 && (trace_areas[out - 1] == ',' || trace_areas[out - 1] == '\0'))
        out--;
    trace_areas[out] = '\0';
}
