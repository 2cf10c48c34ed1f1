/*
 * IP lists of the packet engine record: a run of IP mask records and a run
 * of IP range records (qvx_image.h), named by first index and count. The
 * firewall rules and the log policies match addresses against them.
 *
 * Each entry has a family (qvx_ipm_is_v6, qvx_ipr_is_v6): an IPv4 address
 * is compared with the IPv4 entries only, as host-order first words; an
 * IPv6 address with the IPv6 entries only, 16 bytes in network order.
 */
#ifndef CORE_IPLIST_H
#define CORE_IPLIST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct core_iplist {
	uint32_t mask_first, mask_count;
	uint32_t range_first, range_count;
};

/* How many of the records [first, first + count) of a vector of `total`
 * records exist. */
static inline uint32_t
core_run_len(uint32_t first, uint32_t count, uint32_t total)
{
	if (first >= total)
		return 0;
	return count < total - first ? count : total - first;
}

/* The engine's two IP vectors, read once for many look-ups (a rule walk). */
struct core_iplist_vecs {
	const uint8_t *masks, *ranges;
	uint32_t mask_total, range_total;
};

void core_iplist_vecs_init(struct core_iplist_vecs *vecs, const uint8_t *pe);

/*
 * 1 when some entry of the list holds the address: `v6` the 16 address
 * bytes of an IPv6 address, or NULL for the IPv4 address `v4` (host order).
 * Entries past the end of the engine's vectors are not read. An empty list
 * holds nothing.
 */
int core_iplist_find(const struct core_iplist_vecs *vecs, const struct core_iplist *list,
    uint32_t v4, const uint8_t *v6);
/* The same with the vectors of the packet engine record `pe` (may be NULL). */
int core_iplist_match(const uint8_t *pe, const struct core_iplist *list, uint32_t v4,
    const uint8_t *v6);

#ifdef __cplusplus
}
#endif
#endif
