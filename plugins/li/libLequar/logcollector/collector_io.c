/* Line pieces for the readers. */
#include <string.h>

#include "logcollector.h"

size_t lq_read_piece(FILE *fp, char *buf, size_t size, int *complete)
{
    off_t start = ftello(fp);
    *complete = 0;
    if (fgets(buf, (int)size, fp) == NULL)
        return 0;
    off_t end = ftello(fp);
    size_t n = (start >= 0 && end >= start) ? (size_t)(end - start) : strlen(buf);
    if (n >= size)
        n = strlen(buf);
    /* the bytes read may hold a NUL; the newline, if any, is the last one */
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

const char *__go_after(const char *text, const char *prefix)
{
    size_t n = strlen(prefix);
    if (strncmp(text, prefix, n) == 0 && strlen(text) > n)
        return text + n;
    return NULL;
}
