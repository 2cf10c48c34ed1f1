/*
 * Address look-up in the IP lists of the packet engine record, for the
 * firewall rules and the log policies (core_iplist.h). A rule walk looks
 * up thousands of entries per packet, so the entries are read as whole
 * words: the family from the word-sized tail of a field, IPv6 masks as two
 * 64-bit halves, IPv6 ranges as two big-endian halves compared in order
 * (the same order as the 16 bytes compared one by one).
 */
#include "core_iplist.h"
#include "qvx_image.h"
#include "zr_os.h"

void
core_iplist_vecs_init(struct core_iplist_vecs *vecs, const uint8_t *pe)
{
	vecs->masks = qvx_get_ptr(pe, QVX_PE_IPMASK);
	vecs->mask_total = vecs->masks != NULL ? qvx_get_u32(pe, QVX_PE_COUNT(QVX_PE_IPMASK)) : 0;
	vecs->ranges = qvx_get_ptr(pe, QVX_PE_IPRANGE);
	vecs->range_total = vecs->ranges != NULL ? qvx_get_u32(pe, QVX_PE_COUNT(QVX_PE_IPRANGE)) : 0;
}

/* Bytes 4..15 of a 16-byte field are not all zero (qvx_ip_tail_set). */
static inline int
tail_set(const uint8_t *field)
{
	return (qvx_get_u32(field, 4) | qvx_get_u64(field, 8)) != 0;
}

static inline uint64_t
be64(const uint8_t *b)
{
	uint64_t v = qvx_get_u64(b, 0);

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	v = __builtin_bswap64(v);
#endif
	return v;
}

/* a <= b for 16 bytes in network order. */
static inline int
v6_le(const uint8_t *a, const uint8_t *b)
{
	uint64_t ah = be64(a), bh = be64(b);

	return ah < bh || (ah == bh && be64(a + 8) <= be64(b + 8));
}

static int
mask_holds(const uint8_t *e, uint32_t v4, const uint8_t *v6)
{
	const uint8_t *a = e + QVX_IPM_ADDR, *m = e + QVX_IPM_MASK;

	if (v6 == NULL) {
		uint32_t mw = qvx_get_u32(m, 0);

		return !tail_set(m) && ((qvx_get_u32(a, 0) ^ v4) & mw) == 0;
	}
	if (!tail_set(m))
		return 0;
	return ((qvx_get_u64(a, 0) ^ qvx_get_u64(v6, 0)) & qvx_get_u64(m, 0)) == 0 &&
	    ((qvx_get_u64(a, 8) ^ qvx_get_u64(v6, 8)) & qvx_get_u64(m, 8)) == 0;
}

static int
range_holds(const uint8_t *e, uint32_t v4, const uint8_t *v6)
{
	const uint8_t *first = e + QVX_IPR_FIRST, *last = e + QVX_IPR_LAST;
	int is_v6 = tail_set(first) || tail_set(last);

	if (v6 == NULL)
		return !is_v6 && qvx_get_u32(first, 0) <= v4 && v4 <= qvx_get_u32(last, 0);
	return is_v6 && v6_le(first, v6) && v6_le(v6, last);
}

int
core_iplist_find(const struct core_iplist_vecs *vecs, const struct core_iplist *l, uint32_t v4,
    const uint8_t *v6)
{
	uint32_t n = core_run_len(l->mask_first, l->mask_count, vecs->mask_total);

	for (uint32_t i = 0; i < n; i++)
		if (mask_holds(vecs->masks + (size_t)(l->mask_first + i) * QVX_IPM_SIZE, v4, v6))
			return 1;
	n = core_run_len(l->range_first, l->range_count, vecs->range_total);
	for (uint32_t i = 0; i < n; i++)
		if (range_holds(vecs->ranges + (size_t)(l->range_first + i) * QVX_IPR_SIZE, v4, v6))
			return 1;
	return 0;
}

int
core_iplist_match(const uint8_t *pe, const struct core_iplist *l, uint32_t v4, const uint8_t *v6)
{
	struct core_iplist_vecs vecs;

	if (pe == NULL)
		return 0;
	core_iplist_vecs_init(&vecs, pe);
	return core_iplist_find(&vecs, l, v4, v6);
}
