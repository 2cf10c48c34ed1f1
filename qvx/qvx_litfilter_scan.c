/*
 * The literal filter's pass over a search call (qvx_litfilter.h), in three
 * steps:
 *   codes     the code of every byte (case folded, with the low half of
 *             the byte before it), sixteen or thirty-two at a time where
 *             the processor has SSE2 or AVX2 (chosen when the filter is
 *             built), one at a time otherwise;
 *   shift-or  one 64-bit step per byte, keeping the word's last byte: a
 *             bucket whose bit is clear there has a fingerprint ending at
 *             that byte, which starts the bucket's length back;
 *   hits      each such fingerprint is kept when its bytes, case folded,
 *             are in the exact set.
 * At the call's end, every start of a fingerprint the call holds only the
 * first bytes of is kept too.
 */
#include "qvx_int.h"
#include "qvx_litfilter.h"

/* the pass below keeps two words of eight one-byte places */
_Static_assert(QVX_LF_WORDS == 2 && QVX_LF_SPAN == 8, "literal filter word layout");

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LF_X86 1
#endif

static void
lf_codes_scalar(const uint8_t *data, uint32_t from, uint32_t len, uint16_t *codes)
{
	for (uint32_t i = from; i < len; i++)
		codes[i] = (uint16_t)qvx_lf_code(i == 0 ? 0 : data[i - 1], data[i]);
}

#ifdef LF_X86
/* Codes of the 16 bytes at cur, prv the 16 bytes before each. */
static inline void
lf_codes16(__m128i cur, __m128i prv, uint16_t *out)
{
	__m128i c = _mm_and_si128(cur, _mm_set1_epi8((char)0xdf));
	__m128i p = _mm_and_si128(prv, _mm_set1_epi8(QVX_LF_PMASK));

	_mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi8(c, p));
	_mm_storeu_si128((__m128i *)(out + 8), _mm_unpackhi_epi8(c, p));
}

static void
lf_codes_sse2(const uint8_t *data, uint32_t len, uint16_t *codes)
{
	uint32_t i = 0;

	if (len >= 16) {
		__m128i cur = _mm_loadu_si128((const __m128i *)data);

		lf_codes16(cur, _mm_slli_si128(cur, 1), codes);
		for (i = 16; i + 16 <= len; i += 16)
			lf_codes16(_mm_loadu_si128((const __m128i *)(data + i)),
			    _mm_loadu_si128((const __m128i *)(data + i - 1)), codes + i);
	}
	lf_codes_scalar(data, i, len, codes);
}

__attribute__((target("avx2"))) static void
lf_codes_avx2(const uint8_t *data, uint32_t len, uint16_t *codes)
{
	const __m256i fold = _mm256_set1_epi8((char)0xdf), low = _mm256_set1_epi8(QVX_LF_PMASK);
	uint32_t i = 1;

	if (len < 33) {
		lf_codes_sse2(data, len, codes);
		return;
	}
	lf_codes_scalar(data, 0, 1, codes);
	for (; i + 32 <= len; i += 32) {
		__m256i c = _mm256_and_si256(_mm256_loadu_si256((const __m256i *)(data + i)), fold);
		__m256i p = _mm256_and_si256(_mm256_loadu_si256((const __m256i *)(data + i - 1)), low);
		__m256i lo = _mm256_unpacklo_epi8(c, p), hi = _mm256_unpackhi_epi8(c, p);

		/* the unpacks work within each half: put the halves in order */
		_mm256_storeu_si256((__m256i *)(codes + i), _mm256_permute2x128_si256(lo, hi, 0x20));
		_mm256_storeu_si256((__m256i *)(codes + i + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
	}
	lf_codes_scalar(data, i, len, codes);
}
#endif

static void
lf_codes_one(const uint8_t *data, uint32_t len, uint16_t *codes)
{
	lf_codes_scalar(data, 0, len, codes);
}

qvx_lf_codefn
qvx_lf_codes_of(int kind)
{
	switch (kind) {
	case QVX_LF_SCALAR:
		return lf_codes_one;
#ifdef LF_X86
	case QVX_LF_SSE2:
		return lf_codes_sse2;
	case QVX_LF_AVX2:
		return __builtin_cpu_supports("avx2") ? lf_codes_avx2 : NULL;
#endif
	default:
		return NULL;
	}
}

qvx_lf_codefn
qvx_lf_codes_best(void)
{
	qvx_lf_codefn fn;

	for (int kind = QVX_LF_AVX2; kind > QVX_LF_SCALAR; kind--)
		if ((fn = qvx_lf_codes_of(kind)) != NULL)
			return fn;
	return lf_codes_one;
}

static void
lf_mark(uint64_t *cand, uint32_t at)
{
	cand[at >> 6] |= 1ull << (at & 63);
}

/* Whether the k bytes ending at data[i] may be a fingerprint. */
static int
lf_exact(const struct qvx_litfilter *lf, const uint8_t *data, uint32_t i, uint32_t k)
{
	uint64_t x;
	uint32_t h;

	if (lf->lf_xset == NULL || i < QVX_LF_SPAN - 1)
		return 1;
	memcpy(&x, data + i - (QVX_LF_SPAN - 1), sizeof(x));
	h = qvx_lf_xhash(qvx_lf_fold(x >> (8 * (QVX_LF_SPAN - k)), k), k);
	return (lf->lf_xset[h >> 6] >> (h & 63)) & 1;
}

/* The fingerprints of the buckets clear in `miss` that end at data[i]. */
static void
lf_hits(const struct qvx_litfilter *lf, const uint8_t *data, uint32_t i, uint32_t miss,
    uint64_t *cand)
{
	for (uint32_t hit = ~miss & 0xffffu; hit != 0; hit &= hit - 1) {
		/* a bucket's bit is only clear once its whole length is in */
		uint32_t k = lf->lf_len[__builtin_ctz(hit)], at = i + 1 - k;

		cand[at >> 6] |= (uint64_t)lf_exact(lf, data, i, k) << (at & 63);
	}
}

/* Starts of fingerprints whose first q < k bytes end the call: byte
 * QVX_LF_SPAN - 1 - k + q of the last words. */
static void
lf_mark_tail(const struct qvx_litfilter *lf, const uint64_t *st, uint32_t len, uint64_t *cand)
{
	for (uint32_t b = 0; b < QVX_LF_BUCKETS; b++) {
		uint32_t k = lf->lf_len[b];

		for (uint32_t q = 1; q < k && q <= len; q++)
			if (!((st[b / 8] >> ((QVX_LF_SPAN - 1 - k + q) * 8 + b % 8)) & 1))
				lf_mark(cand, len - q);
	}
}

uint32_t
qvx_lf_scan(const struct qvx_litfilter *lf, const uint8_t *data, uint32_t len, uint64_t *cand)
{
	uint16_t codes[QVX_MBOX_EVENTS];
	uint8_t last[2][QVX_MBOX_EVENTS + 8];
	uint64_t s0 = lf->lf_init[0], s1 = lf->lf_init[1], st[2];
	uint32_t i, n = 0;

	if (len > QVX_MBOX_EVENTS)
		len = QVX_MBOX_EVENTS;
	memset(cand, 0, ((len + 63) >> 6) * sizeof(*cand));
	lf->lf_codes(data, len, codes);
	for (i = 0; i < len; i++) {
		const uint64_t *m = lf->lf_mask[codes[i]];

		s0 = (s0 << 8) | m[0];
		s1 = (s1 << 8) | m[1];
		last[0][i] = (uint8_t)(s0 >> 56);
		last[1][i] = (uint8_t)(s1 >> 56);
	}
	memset(last[0] + len, 0xff, 8);
	memset(last[1] + len, 0xff, 8);
	/* eight positions at a time: most have no clear bit */
	for (i = 0; i < len; i += 8) {
		uint64_t x0, x1, m;

		memcpy(&x0, last[0] + i, sizeof(x0));
		memcpy(&x1, last[1] + i, sizeof(x1));
		for (m = ~(x0 & x1); m != 0; ) {
			uint32_t at = (uint32_t)__builtin_ctzll(m) >> 3;

			lf_hits(lf, data, i + at, last[0][i + at] | (uint32_t)last[1][i + at] << 8, cand);
			m &= ~(0xffull << (at * 8));
		}
	}
	st[0] = s0;
	st[1] = s1;
	lf_mark_tail(lf, st, len, cand);
	for (i = 0; i < ((len + 63) >> 6); i++)
		n += (uint32_t)__builtin_popcountll(cand[i]);
	return n;
}
