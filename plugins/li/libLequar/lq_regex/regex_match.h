/* The LQRegex matcher: one compiled alternative against one text. */
#ifndef LQ_REGEX_MATCH_H
#define LQ_REGEX_MATCH_H

#include <stdint.h>

/* The match position, or null. markers/positions are null outside capture
 * mode; positions receives the text position recorded for each marker.
 * *gave_up is set when the search stopped at its step limit (no match). */
const char *lq_regex_match(const char *pattern, const char *text, uint32_t flags,
                           const char **markers, const char **positions, int *gave_up);

#endif
