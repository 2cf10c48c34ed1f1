/*
 * Address look-up in the IP lists of the packet engine record, for the
 * firewall rules and the log policies (core_iplist.h).
 */
#include "core_iplist.h"
#include "qvx_image.h"
#include "zr_os.h"

/* The records [first, first + count) of a vector that exist. */
static const uint8_t *
pe_run(const uint8_t *pe, size_t vec, uint32_t first, uint32_t count, uint32_t *n)
{
	uint32_t total = qvx_get_u32(pe, QVX_PE_COUNT(vec));
	const uint8_t *base = qvx_get_ptr(pe, vec);

	*n = 0;
	if (base == NULL || first >= total)
		return NULL;
	*n = count < total - first ? count : total - first;
	return base + (size_t)first * QVX_IPM_SIZE;
}

static int
mask_holds(const uint8_t *e, uint32_t v4, const uint8_t *v6)
{
	if (v6 == NULL) {
		uint32_t a = qvx_get_u32(e, QVX_IPM_ADDR), m = qvx_get_u32(e, QVX_IPM_MASK);

		return (a & m) == (v4 & m);
	}
	for (int i = 0; i < 16; i++)
		if (((e[QVX_IPM_ADDR + i] ^ v6[i]) & e[QVX_IPM_MASK + i]) != 0)
			return 0;
	return 1;
}

static int
range_holds(const uint8_t *e, uint32_t v4, const uint8_t *v6)
{
	if (v6 == NULL)
		return qvx_get_u32(e, QVX_IPR_FIRST) <= v4 && v4 <= qvx_get_u32(e, QVX_IPR_LAST);
	return zr_memcmp(e + QVX_IPR_FIRST, v6, 16) <= 0 && zr_memcmp(v6, e + QVX_IPR_LAST, 16) <= 0;
}

int
core_iplist_match(const uint8_t *pe, const struct core_iplist *l, uint32_t v4, const uint8_t *v6)
{
	int want_v6 = v6 != NULL;
	const uint8_t *e;
	uint32_t n;

	if (pe == NULL)
		return 0;
	e = pe_run(pe, QVX_PE_IPMASK, l->mask_first, l->mask_count, &n);
	for (uint32_t i = 0; i < n; i++, e += QVX_IPM_SIZE)
		if (qvx_ipm_is_v6(e) == want_v6 && mask_holds(e, v4, v6))
			return 1;
	e = pe_run(pe, QVX_PE_IPRANGE, l->range_first, l->range_count, &n);
	for (uint32_t i = 0; i < n; i++, e += QVX_IPR_SIZE)
		if (qvx_ipr_is_v6(e) == want_v6 && range_holds(e, v4, v6))
			return 1;
	return 0;
}
