/*
 * The literal filter's pass over a search call (qvx_litfilter.h): one
 * 64-bit shift-or step per byte; a bucket whose bit is clear in the
 * word's last byte has a fingerprint ending at that byte, which starts
 * the bucket's length back.
 */
#include "qvx_int.h"
#include "qvx_litfilter.h"

static void
lf_mark(uint64_t *cand, uint32_t at)
{
	cand[at >> 6] |= 1ull << (at & 63);
}

uint32_t
qvx_lf_scan(const struct qvx_litfilter *lf, const uint8_t *data, uint32_t len, uint64_t *cand)
{
	uint64_t st = lf->lf_init;
	uint32_t i, n = 0, tail = len > QVX_LF_SPAN - 1 ? len - (QVX_LF_SPAN - 1) : 0;
	uint8_t prev = 0;

	memset(cand, 0, ((len + 63) >> 6) * sizeof(*cand));
	for (i = 0; i < len; i++) {
		uint32_t hit;

		st = (st << 8) | lf->lf_mask[qvx_lf_code(prev, data[i])];
		prev = data[i];
		hit = (uint32_t)(~st >> 56) & 0xffu;
		while (hit != 0) {
			/* a bucket's bit is only clear once its whole length is in */
			lf_mark(cand, i + 1 - lf->lf_len[__builtin_ctz(hit)]);
			hit &= hit - 1;
		}
	}
	for (i = tail; i < len; i++)
		lf_mark(cand, i);
	for (i = 0; i < ((len + 63) >> 6); i++)
		n += (uint32_t)__builtin_popcountll(cand[i]);
	return n;
}
