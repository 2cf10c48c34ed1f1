/* Tracked texts made from pieces (see text_op.h). */
#include "shared/text_op.h"

#include <assert.h>
#include <string.h>

#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

char *LQ_TextAppend(const char *source, char *at, const char *str, int too_long)
{
    assert(source != NULL && str != NULL);
    if (too_long) {
        merror("%s(1104): Maximum string size reached for: %s.", source, str);
        _zr_free(at);
        return NULL;
    }
    size_t add = strlen(str);
    size_t have = at ? strlen(at) : 0;
    char *n = _zr_realloc(at, have + add + 1);
    if (n == NULL) {
        merror("%s(1102): Not enough Memory. Exiting.", source);
        _zr_free(at);
        return NULL;
    }
    memcpy(n + have, str, add + 1);
    return n;
}

char *LQ_TextCopy(const char *source, const char *s, size_t n)
{
    assert(source != NULL && s != NULL);
    char *c = _zr_malloc(n + 1);
    if (c == NULL)
        ErrorExit("%s(1102): Not enough Memory. Exiting.", source);
    memcpy(c, s, n);
    c[n] = '\0';
    return c;
}
