/* Fuzz entry point of the LQMatch compiler and matcher and the word-list
 * matcher. Input: the pattern, a NUL byte and the text. */
#include "fuzz_common.h"
#include "lq_regex/lq_regex.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *all = fuzz_text(data, size);
    if (all == NULL)
        return 0;
    const char *pattern = all;
    size_t plen = strlen(all);
    const char *text = plen < size ? all + plen + 1 : all + plen;
    char *exact = fuzz_text((const uint8_t *)text, strlen(text));

    fuzz_begin();
    LQMatch m;
    if (LQMatch_Compile(pattern, &m, 0)) {
        LQMatch_Execute(exact, strlen(exact), &m);
        LQMatch_FreePattern(&m);
    }
    LQ_WordMatch(pattern, exact);
    char **pieces = LQ_StrBreak('|', pattern, 4);
    (void)pieces;
    fuzz_end();
    free(exact);
    free(all);
    return 0;
}
