/*
 * Fuzz entry point of the pattern compiler and the two matchers.  The
 * input is a pattern, a NUL, then text: the pattern is compiled (it may be
 * refused), the text scanned from a fresh state and again in two pieces,
 * which must decide alike; the text is also searched with Horspool for
 * the pattern's bytes in both case modes, checked against a plain search.
 */
#include <stdlib.h>
#include <string.h>

#include "qvx_chartab.h"
#include "qvx_match_str.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static long
naive(const uint8_t *p, size_t m, const uint8_t *t, size_t n, int nocase)
{
	size_t i, j;

	for (i = 0; i + m <= n; i++) {
		for (j = 0; j < m; j++)
			if (nocase ? trlower[t[i + j]] != trlower[p[j]] : t[i + j] != p[j])
				break;
		if (j == m)
			return (long)(i + m);
	}
	return -1;
}

int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const uint8_t *nul = memchr(data, 0, size);
	size_t plen = nul ? (size_t)(nul - data) : size;
	const uint8_t *text = nul ? nul + 1 : data + size;
	size_t tlen = size - plen - (nul ? 1 : 0);
	char *pat = malloc(plen + 1);
	struct qvx_bpreg rec;
	struct qvx_hprec hp;
	uint8_t *low;
	int nocase;

	if (pat == NULL)
		return 0;
	memcpy(pat, data, plen);
	pat[plen] = 0;
	memset(&rec, 0, sizeof(rec));
	if (bpreg_compile(pat, (int)plen, &rec) == 0 && tlen <= 1u << 16) {
		uint32_t st = 0;
		int whole = bpreg_scan(&rec, &st, text, (int)tlen);
		size_t cut = tlen / 2;
		int r;

		st = 0;
		r = bpreg_scan(&rec, &st, text, (int)cut);
		if (r < 0) {
			r = bpreg_scan(&rec, &st, text + cut, (int)(tlen - cut));
			if (r >= 0)
				r += (int)cut;
		}
		if (r != whole)
			abort();
	}
	low = malloc(plen + 1);
	for (nocase = 0; low != NULL && nocase < 2; nocase++) {
		memcpy(low, data, plen);
		hp_prep(low, (uint32_t)plen, &hp, nocase);
		if (plen > 0 &&
		    hp_scan(&hp, low, text, (long)tlen, 0) != naive(low, plen, text, tlen, nocase))
			abort();
	}
	free(low);
	free(pat);
	return 0;
}
