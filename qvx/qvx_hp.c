/*
 * Horspool matcher: a Boyer-Moore-Horspool substring search with a
 * 256-entry shift table, optionally case-insensitive (record layout in
 * qvx_match_str.h).
 *
 * Compiled into both the driver and the rule compiler; it never allocates.
 * The lexer also searches with records taken from the image, so a search
 * advances by at least one byte whatever the shift table holds.
 */
#include "qvx_match_str.h"

#include "qvx_chartab.h"

void
hp_prep(uint8_t *pattern, uint32_t len, struct qvx_hprec *rec, int nocase)
{
	uint32_t i;

	if (nocase)
		for (i = 0; i < len; i++)
			pattern[i] = trlower[pattern[i]];
	for (i = 0; i < 256; i++)
		rec->hp_shift[i] = len;
	for (i = 0; i + 1 < len; i++) {
		rec->hp_shift[pattern[i]] = len - 1 - i;
		if (nocase)
			rec->hp_shift[trupper[pattern[i]]] = len - 1 - i;
	}
	rec->hp_len = len;
	rec->hp_nocase = nocase ? 1 : 0;
}

long
hp_scan(const struct qvx_hprec *rec, const uint8_t *pattern, const uint8_t *text,
    long textlen, long start)
{
	const long m = (long)rec->hp_len;
	const long last = textlen - m;  /* signed: a short text gives < 0 */
	long i;

	if (start < 0)
		start = 0;
	if (last < start)
		return -1;
	if (m == 0)
		return start;
	for (i = start; i <= last;) {
		long j = m - 1;
		uint32_t step = rec->hp_shift[text[i + m - 1]];

		if (rec->hp_nocase)
			while (j >= 0 && trlower[text[i + j]] == pattern[j])
				j--;
		else
			while (j >= 0 && text[i + j] == pattern[j])
				j--;
		if (j < 0)
			return i + m;
		/* a record from the image with a zero shift must not stall */
		i += step ? (long)step : 1;
	}
	return -1;
}
