/* Fuzz entry point of the LQRegex compiler and matcher. Input: a flags byte,
 * then the pattern, a NUL byte and the text (the text may be empty). The
 * text is an exact-size allocation, so a read past its end is caught. */
#include "fuzz_common.h"
#include "lq_regex/lq_regex.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    int flags = (data[0] & 1) ? LQ_REGEX_CAPTURE : 0;
    char *all = fuzz_text(data + 1, size - 1);
    if (all == NULL)
        return 0;
    const char *pattern = all;
    size_t plen = strlen(all);
    const char *text = plen < size - 1 ? all + plen + 1 : all + plen;
    char *exact = fuzz_text((const uint8_t *)text, strlen(text));

    fuzz_begin();
    LQRegex re;
    if (LQRegex_Compile(pattern, &re, flags)) {
        const char *r = LQRegex_Execute(exact, &re);
        if (r && (r < exact || r > exact + strlen(exact)))
            abort(); /* the match position lies inside the text */
        LQRegex_Execute(exact, &re);
        LQRegex_FreePattern(&re);
    } else if (re.error < 2 || re.error > 7) {
        abort();
    }
    fuzz_end();
    free(exact);
    free(all);
    return 0;
}
