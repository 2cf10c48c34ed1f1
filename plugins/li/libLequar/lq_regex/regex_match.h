/* The LQRegex matcher: one compiled alternative against one text. */
#ifndef LQ_REGEX_MATCH_H
#define LQ_REGEX_MATCH_H

#include <stddef.h>
#include <stdint.h>

/* The steps one alternative may take over a text of this length. */
size_t lq_regex_step_limit(size_t text_length);

/* The match position, or null. markers/positions are null outside capture
 * mode; positions receives the text position recorded for each marker.
 * *gave_up is set when the search stopped after budget steps (no match). */
const char *lq_regex_match(const char *pattern, const char *text, uint32_t flags,
                           const char **markers, const char **positions, size_t budget,
                           int *gave_up);

#endif
