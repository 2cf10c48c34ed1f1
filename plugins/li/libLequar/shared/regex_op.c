/* One-shot POSIX extended pattern test (regex_op.h). */
#include "shared/regex_op.h"

#include <regex.h>

#include "shim/lequar2zr.h"

#define REGEX_OP_SRC "plugins/li/libLequar/shared/regex_op"

int LQ_PRegex(const char *text, const char *pattern)
{
    if (text == NULL || pattern == NULL)
        return 0;
    regex_t re;
    if (regcomp(&re, pattern, REG_EXTENDED | REG_NOSUB) != 0) {
        merror("%s: Posix Regex compile error (%s).", REGEX_OP_SRC, pattern);
        return 0;
    }
    int rc = regexec(&re, text, 0, NULL, 0);
    regfree(&re);
    return rc == 0;
}
