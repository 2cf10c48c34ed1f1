/*
 * The literal filter's pass over a search call (qvx_litfilter.h), in three
 * steps:
 *   codes     the code of every byte (case folded, with low bits of the
 *             byte before it), then QVX_LF_END codes past the call's end;
 *   shift-or  for every position, the words' last places: a bucket whose
 *             bit is clear there has a fingerprint ending at that
 *             position, which starts the bucket's length back.  Past the
 *             end every code matches, so a fingerprint whose first bytes
 *             end the call shows there too;
 *   hits      a fingerprint ending inside the call is kept when its
 *             bytes, case folded, are in the exact set.
 * The first two steps go a byte at a time, or eight positions at a time
 * with SSE2 or AVX2 (chosen when the filter is built): the last places of
 * positions i to i + 7 are the low eight bytes of the masks of those
 * positions, each shifted up by its distance from i and or-ed, with the
 * high eight bytes of the eight positions before.
 */
#include "qvx_int.h"
#include "qvx_litfilter.h"

/* the passes below keep two words of eight one-byte places */
_Static_assert(QVX_LF_WORDS == 2 && QVX_LF_SPAN == 8, "literal filter word layout");
/* and the codes put a byte's seven bits and five of the one before into
 * twelve */
_Static_assert(QVX_LF_PBITS == 5 && QVX_LF_HBITS == 12, "literal filter code layout");

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LF_X86 1
#endif

/* A call is passed over in pieces of this many positions (a multiple of
 * eight), so that what a piece keeps fits on a small stack. */
#define LF_PIECE 256

/* The last places of the shift-or, one byte per position and word. */
struct lf_last {
	uint8_t ll_b[QVX_LF_WORDS][LF_PIECE];
};

/* The codes of data[from, to), shifted up `shift` bits, into
 * codes[0, to - from); the byte before the first is data[from - 1], or
 * none at the call's start. */
static inline void
lf_codes_shifted(const uint8_t *data, uint32_t from, uint32_t to, uint16_t *codes,
    uint32_t shift)
{
	for (uint32_t i = from; i < to; i++)
		codes[i - from] = (uint16_t)(qvx_lf_code(i == 0 ? 0 : data[i - 1], data[i]) << shift);
}

static void
lf_codes_scalar(const uint8_t *data, uint32_t from, uint32_t to, uint16_t *codes)
{
	lf_codes_shifted(data, from, to, codes, 0);
}

/* The pass over n codes (a multiple of eight) from the words st (those
 * after the position before the first), which it leaves after the last. */
static void
lf_pass_scalar(const struct qvx_litfilter *lf, const uint16_t *codes, uint32_t n,
    struct lf_last *out, uint64_t *st)
{
	uint64_t s0 = st[0], s1 = st[1];

	for (uint32_t i = 0; i < n; i++) {
		const uint64_t *m = lf->lf_mask[codes[i]];

		s0 = (s0 >> 8) | m[0];
		s1 = (s1 >> 8) | m[1];
		out->ll_b[0][i] = (uint8_t)s0;
		out->ll_b[1][i] = (uint8_t)s1;
	}
	st[0] = s0;
	st[1] = s1;
}

/* The words after the last of n positions, from the high halves the
 * vector passes carry: they are the words shifted down one place. */
static void
lf_pass_end(const struct lf_last *out, uint32_t n, const uint64_t *carry, uint64_t *st)
{
	for (uint32_t w = 0; w < QVX_LF_WORDS; w++)
		st[w] = carry[w] << 8 | out->ll_b[w][n - 1];
}

#ifdef LF_X86
/* Codes of the 16 bytes at cur, prv the 16 bytes before each. */
static inline void
lf_codes16(__m128i cur, __m128i prv, uint16_t *out)
{
	__m128i c = _mm_or_si128(_mm_and_si128(cur, _mm_set1_epi8((char)0xdf)),
	    _mm_and_si128(_mm_slli_epi16(prv, 1), _mm_set1_epi8(0x20)));
	__m128i p = _mm_and_si128(prv, _mm_set1_epi8(0x0f));

	_mm_storeu_si128((__m128i *)out, _mm_unpacklo_epi8(c, p));
	_mm_storeu_si128((__m128i *)(out + 8), _mm_unpackhi_epi8(c, p));
}

static void
lf_codes_sse2(const uint8_t *data, uint32_t from, uint32_t to, uint16_t *codes)
{
	uint32_t i = from;

	if (i == 0 && to >= 16) {
		__m128i cur = _mm_loadu_si128((const __m128i *)data);

		lf_codes16(cur, _mm_slli_si128(cur, 1), codes);
		i = 16;
	}
	for (; i != 0 && i + 16 <= to; i += 16)
		lf_codes16(_mm_loadu_si128((const __m128i *)(data + i)),
		    _mm_loadu_si128((const __m128i *)(data + i - 1)), codes + i - from);
	lf_codes_scalar(data, i, to, codes + i - from);
}

/* The last places of word w at the eight positions from c on (without
 * those of the positions before). */
static inline __m128i
lf_sse2_word(const struct qvx_litfilter *lf, const uint16_t *c, uint32_t w)
{
#define LF_SSE2_LOAD(s) _mm_slli_si128(_mm_loadl_epi64((const __m128i *)&lf->lf_mask[c[s]][w]), s)
	__m128i v = _mm_or_si128(LF_SSE2_LOAD(0), LF_SSE2_LOAD(1));

	v = _mm_or_si128(v, _mm_or_si128(LF_SSE2_LOAD(2), LF_SSE2_LOAD(3)));
	v = _mm_or_si128(v, _mm_or_si128(LF_SSE2_LOAD(4), LF_SSE2_LOAD(5)));
	return _mm_or_si128(v, _mm_or_si128(LF_SSE2_LOAD(6), LF_SSE2_LOAD(7)));
#undef LF_SSE2_LOAD
}

static void
lf_pass_sse2(const struct qvx_litfilter *lf, const uint16_t *codes, uint32_t n,
    struct lf_last *out, uint64_t *st)
{
	uint64_t carry[2] = { st[0] >> 8, st[1] >> 8 };

	for (uint32_t i = 0; i < n; i += 8)
		for (uint32_t w = 0; w < 2; w++) {
			__m128i v = lf_sse2_word(lf, codes + i, w);
			uint64_t low = (uint64_t)_mm_cvtsi128_si64(v) | carry[w];

			carry[w] = (uint64_t)_mm_cvtsi128_si64(_mm_srli_si128(v, 8));
			memcpy(out->ll_b[w] + i, &low, sizeof(low));
		}
	lf_pass_end(out, n, carry, st);
}

/* The AVX2 pass keeps each code times eight: half the byte offset of its
 * 16-byte mask row, which a load's address takes scaled by two, without
 * a shift of its own. */
#define LF_AVX2_SHIFT 3
_Static_assert((QVX_LF_END << LF_AVX2_SHIFT) <= UINT16_MAX, "literal filter code width");
_Static_assert(sizeof(((struct qvx_litfilter *)0)->lf_mask[0]) == 2 << LF_AVX2_SHIFT,
    "literal filter mask row");

/* The codes of the 32 bytes from data[i] on (i > 0) into out. */
__attribute__((target("avx2"))) static inline void
lf_codes32(const uint8_t *data, uint32_t i, uint16_t *out)
{
	__m256i prv = _mm256_loadu_si256((const __m256i *)(data + i - 1));
	__m256i c = _mm256_or_si256(
	    _mm256_and_si256(_mm256_loadu_si256((const __m256i *)(data + i)),
		_mm256_set1_epi8((char)0xdf)),
	    _mm256_and_si256(_mm256_slli_epi16(prv, 1), _mm256_set1_epi8(0x20)));
	__m256i p = _mm256_and_si256(prv, _mm256_set1_epi8(0x0f));
	__m256i lo = _mm256_slli_epi16(_mm256_unpacklo_epi8(c, p), LF_AVX2_SHIFT);
	__m256i hi = _mm256_slli_epi16(_mm256_unpackhi_epi8(c, p), LF_AVX2_SHIFT);

	/* the unpacks work within each half: put the halves in order */
	_mm256_storeu_si256((__m256i *)out, _mm256_permute2x128_si256(lo, hi, 0x20));
	_mm256_storeu_si256((__m256i *)(out + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
}

/* The codes 32 bytes at a time; the bytes after the last 32 are coded
 * with the 32 that end at `to` where those are inside the piece and have
 * a byte before them (a byte's code depends on its bytes only, so the
 * codes written twice are the same). */
__attribute__((target("avx2"))) static void
lf_codes_avx2(const uint8_t *data, uint32_t from, uint32_t to, uint16_t *codes)
{
	uint32_t i = from;

	if (i == 0 && to != 0) {
		lf_codes_shifted(data, 0, 1, codes, LF_AVX2_SHIFT);
		i = 1;
	}
	for (; i + 32 <= to; i += 32)
		lf_codes32(data, i, codes + i - from);
	if (i < to && to >= from + 32 && to > 32)
		lf_codes32(data, to - 32, codes + to - 32 - from);
	else
		lf_codes_shifted(data, i, to, codes + i - from, LF_AVX2_SHIFT);
}

/*
 * Both mask words of code c, each in the low half of its own lane and
 * shifted up s bytes there: the code's 16 bytes loaded into both lanes
 * (a load only) and one in-lane byte shuffle, whose table takes lane 0's
 * bytes from word 0 and lane 1's from word 1 (index 0x80: zero).
 */
static const uint8_t lf_avx2_shuf[QVX_LF_SPAN][32] __attribute__((aligned(32))) = {
#define LF_B(s, j, w) (uint8_t)((j) >= (s) && (j) < (s) + 8 ? 8 * (w) + (j) - (s) : 0x80)
#define LF_LANE(s, w) LF_B(s, 0, w), LF_B(s, 1, w), LF_B(s, 2, w), LF_B(s, 3, w), \
	LF_B(s, 4, w), LF_B(s, 5, w), LF_B(s, 6, w), LF_B(s, 7, w), LF_B(s, 8, w), \
	LF_B(s, 9, w), LF_B(s, 10, w), LF_B(s, 11, w), LF_B(s, 12, w), LF_B(s, 13, w), \
	LF_B(s, 14, w), LF_B(s, 15, w)
#define LF_SHIFT(s) { LF_LANE(s, 0), LF_LANE(s, 1) }
	LF_SHIFT(0), LF_SHIFT(1), LF_SHIFT(2), LF_SHIFT(3),
	LF_SHIFT(4), LF_SHIFT(5), LF_SHIFT(6), LF_SHIFT(7),
#undef LF_SHIFT
#undef LF_LANE
#undef LF_B
};

#define LF_AVX2_AT(c, s) _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(              \
	_mm_loadu_si128((const __m128i *)((const uint8_t *)lf->lf_mask + 2 * (size_t)(c)))), \
	_mm256_load_si256((const __m256i *)lf_avx2_shuf[s]))

__attribute__((target("avx2"))) static void
lf_pass_avx2(const struct qvx_litfilter *lf, const uint16_t *codes, uint32_t n,
    struct lf_last *out, uint64_t *st)
{
	/* each lane's high half, moved to its low half for the next eight */
	__m256i carry = _mm256_set_epi64x(0, (long long)(st[1] >> 8), 0, (long long)(st[0] >> 8));
	uint64_t last[2];

	for (uint32_t i = 0; i < n; i += 8) {
		const uint16_t *c = codes + i;
		__m256i v = _mm256_or_si256(LF_AVX2_AT(c[0], 0), LF_AVX2_AT(c[1], 1));
		__m256i low;

		v = _mm256_or_si256(v, _mm256_or_si256(LF_AVX2_AT(c[2], 2), LF_AVX2_AT(c[3], 3)));
		v = _mm256_or_si256(v, _mm256_or_si256(LF_AVX2_AT(c[4], 4), LF_AVX2_AT(c[5], 5)));
		v = _mm256_or_si256(v, _mm256_or_si256(LF_AVX2_AT(c[6], 6), LF_AVX2_AT(c[7], 7)));
		low = _mm256_or_si256(v, carry);
		_mm_storel_epi64((__m128i *)(out->ll_b[0] + i), _mm256_castsi256_si128(low));
		_mm_storel_epi64((__m128i *)(out->ll_b[1] + i), _mm256_extracti128_si256(low, 1));
		carry = _mm256_bsrli_epi128(v, 8);
	}
	last[0] = (uint64_t)_mm_cvtsi128_si64(_mm256_castsi256_si128(carry));
	last[1] = (uint64_t)_mm_cvtsi128_si64(_mm256_extracti128_si256(carry, 1));
	lf_pass_end(out, n, last, st);
}
#undef LF_AVX2_AT
#endif

struct lf_kind {
	void (*k_codes)(const uint8_t *data, uint32_t from, uint32_t to, uint16_t *codes);
	void (*k_pass)(const struct qvx_litfilter *lf, const uint16_t *codes, uint32_t n,
	    struct lf_last *out, uint64_t *st);
	uint32_t k_shift;       /* the kind's codes are shifted up this many bits */
};

static const struct lf_kind lf_kinds[QVX_LF_KINDS] = {
	[QVX_LF_SCALAR] = { lf_codes_scalar, lf_pass_scalar },
#ifdef LF_X86
	[QVX_LF_SSE2] = { lf_codes_sse2, lf_pass_sse2 },
	[QVX_LF_AVX2] = { lf_codes_avx2, lf_pass_avx2, LF_AVX2_SHIFT },
#endif
};

int
qvx_lf_kind_ok(int kind)
{
	if (kind < 0 || kind >= QVX_LF_KINDS || lf_kinds[kind].k_pass == NULL)
		return 0;
#ifdef LF_X86
	if (kind == QVX_LF_AVX2)
		return __builtin_cpu_supports("avx2");
#endif
	return 1;
}

int
qvx_lf_best_kind(void)
{
	int kind = QVX_LF_KINDS - 1;

	while (kind > QVX_LF_SCALAR && !qvx_lf_kind_ok(kind))
		kind--;
	return kind;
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

/* Bit j of the result for every position j of the 64 from ll_b[.][i] on
 * (or the n - i left) with a clear bucket bit in either word. */
static inline uint64_t
lf_hit_mask(const struct lf_last *last, uint32_t i, uint32_t n)
{
	uint64_t m = 0;

#ifdef LF_X86
	/* i is a multiple of 64 below n <= LF_PIECE, so the 64 bytes are inside
	 * the arrays; those from n on were not written by this pass and are
	 * masked off */
	for (uint32_t g = 0; g < 64; g += 16) {
		__m128i both = _mm_and_si128(_mm_loadu_si128((const __m128i *)(last->ll_b[0] + i + g)),
		    _mm_loadu_si128((const __m128i *)(last->ll_b[1] + i + g)));

		m |= (uint64_t)(uint16_t)~_mm_movemask_epi8(_mm_cmpeq_epi8(both,
		    _mm_set1_epi8(-1))) << g;
	}
	return n - i < 64 ? m & ((1ull << (n - i)) - 1) : m;
#else
	for (uint32_t g = 0; g < 64 && i + g < n; g++)
		m |= (uint64_t)((last->ll_b[0][i + g] & last->ll_b[1][i + g]) != 0xff) << g;
	return m;
#endif
}

/*
 * The hits of the n positions from `from` on, 64 at a time: the positions
 * with a clear bucket bit are gathered into a mask first; at each, the
 * fingerprints of the hit buckets' lengths (buckets of one length have
 * the same text there: it is looked up once) are looked up inside the
 * call, and taken without a look-up where their first bytes end it.
 */
static void
lf_piece_hits(const struct qvx_litfilter *lf, const uint8_t *data, uint32_t len,
    uint32_t from, uint32_t n, const struct lf_last *last, uint64_t *cand)
{
	for (uint32_t i = 0; i < n; i += 64)
		for (uint64_t m = lf_hit_mask(last, i, n); m != 0; m &= m - 1) {
			uint32_t p = i + (uint32_t)__builtin_ctzll(m), end = from + p;
			uint32_t lens = (uint32_t)lf->lf_lens[0][(uint8_t)~last->ll_b[0][p]] |
			    lf->lf_lens[1][(uint8_t)~last->ll_b[1][p]];

			for (; lens != 0; lens &= lens - 1) {
				/* a bucket's bit is only clear once its whole length is in */
				uint32_t at = end + 1 - QVX_LF_MINLEN - (uint32_t)__builtin_ctz(lens);

				if (at < len)
					cand[at >> 6] |= (end < len ?
					    (uint64_t)lf_exact(lf, data, end, end + 1 - at) : 1) << (at & 63);
			}
		}
}

/* The bits set in the nw words of cand; with the processor's own count
 * where the filter's kind says it has one (every AVX2 processor does). */
static inline __attribute__((always_inline)) uint32_t
lf_count_words(const uint64_t *cand, uint32_t nw)
{
	uint32_t n = 0;

	for (uint32_t i = 0; i < nw; i++)
		n += (uint32_t)__builtin_popcountll(cand[i]);
	return n;
}

#ifdef LF_X86
__attribute__((target("popcnt"))) static uint32_t
lf_count_popcnt(const uint64_t *cand, uint32_t nw)
{
	return lf_count_words(cand, nw);
}
#endif

static uint32_t
lf_count(const struct qvx_litfilter *lf, const uint64_t *cand, uint32_t nw)
{
#ifdef LF_X86
	if (lf->lf_kind == QVX_LF_AVX2)
		return lf_count_popcnt(cand, nw);
#endif
	return lf_count_words(cand, nw);
}

uint32_t
qvx_lf_scan(const struct qvx_litfilter *lf, const uint8_t *data, uint32_t len, uint64_t *cand)
{
	const struct lf_kind *kind = &lf_kinds[lf->lf_kind];
	uint16_t codes[LF_PIECE];
	struct lf_last last;
	uint64_t st[QVX_LF_WORDS] = { lf->lf_init[0], lf->lf_init[1] };
	uint32_t from, i, end;

	if (len > QVX_MBOX_EVENTS)
		len = QVX_MBOX_EVENTS;
	/* positions up to the last a fingerprint from inside can end at */
	end = (len + QVX_LF_SPAN - 1 + 7) & ~7u;
	memset(cand, 0, ((len + 63) >> 6) * sizeof(*cand));
	for (from = 0; from < end; from += LF_PIECE) {
		uint32_t to = end - from > LF_PIECE ? from + LF_PIECE : end;
		uint32_t real = to < len ? to : len;

		if (from < real)
			kind->k_codes(data, from, real, codes);
		for (i = from > len ? from : len; i < to; i++)
			codes[i - from] = (uint16_t)(QVX_LF_END << kind->k_shift);
		kind->k_pass(lf, codes, to - from, &last, st);
		lf_piece_hits(lf, data, len, from, to - from, &last, cand);
	}
	return lf_count(lf, cand, (len + 63) >> 6);
}
