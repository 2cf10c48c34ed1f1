/* Line pieces for the readers. */
#include <string.h>

#include "logcollector.h"

size_t lq_read_piece(FILE *fp, char *buf, size_t size, int *complete)
{
    size_t n = 0;
    int c = EOF;
    *complete = 0;
    /* byte by byte, so that the count is exact also for lines holding NUL */
    while (n + 1 < size && (c = getc_unlocked(fp)) != EOF) {
        buf[n++] = (char)c;
        if (c == '\n')
            break;
    }
    buf[n] = '\0';
    if (n > 0 && buf[n - 1] == '\n') {
        buf[n - 1] = '\0';
        *complete = 1;
    }
    return n;
}

int lq_skip_line(FILE *fp)
{
    int c;
    while ((c = fgetc(fp)) != EOF)
        if (c == '\n')
            return 1;
    return 0;
}

int lq_read_line(FILE *fp, char *buf, size_t size)
{
    int complete;
    if (lq_read_piece(fp, buf, size, &complete) == 0)
        return 0;
    if (!complete)
        lq_skip_line(fp);
    return 1;
}

const char *__go_after(const char *text, const char *prefix)
{
    size_t n = strlen(prefix);
    if (strncmp(text, prefix, n) == 0 && strlen(text) > n)
        return text + n;
    return NULL;
}
