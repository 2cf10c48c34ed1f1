/*
 * Stand-in for tunnel handling ("mod:transition"), compiled while the driver
 * has none: tunnels are not decapsulated, the outer packet goes on, and a
 * reply's link headers are the plain Ethernet header.
 */
#include "core_dom.h"
#include "core_inject.h"
#include "core_pkt.h"

const char qva_standin_transition[] =
    "tunnels: not decapsulated, the outer packet goes on, replies get the plain Ethernet header";

int
dom_transition_init(struct core_dom_sdh_object *dom)
{
	(void)dom;
	return 0;
}

void
dom_transition_exit(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

int
transition_pkt_filter(struct core_pkt *pkt, uint32_t mask)
{
	(void)pkt, (void)mask;
	return 0;
}

int
transition_create_link_headers(struct core_pkt *pkt, const uint8_t *dst_mac, int swap,
    uint8_t **out, uint32_t *out_len)
{
	uint8_t *hdr;
	int rc;

	*out = NULL;
	*out_len = 0;
	if (pkt->link_len < CORE_ETH_HLEN)
		return ZR_ERR_BAD_ETH;
	if ((hdr = zr_alloc(CORE_ETH_HLEN + 16)) == NULL)
		return ZR_ERR_NOMEM;
	if ((rc = pkt_util_init_ethh(pkt, hdr, swap)) != 0) {
		zr_free(hdr);
		return rc;
	}
	if (dst_mac != NULL)
		zr_memcpy(hdr, dst_mac, CORE_ETH_ALEN);
	*out = hdr;
	*out_len = CORE_ETH_HLEN;
	return 0;
}
