/*
 * Stand-in for the address blacklist ("mod:blacklist"), compiled while the
 * driver has no blacklist: no address is listed, so every packet goes on,
 * and commands 8 and 9 answer -10003.
 */
#include "core_dom.h"
#include "core_pkt.h"
#include "qva_ioctl.h"

const char qva_standin_blacklist[] = "address blacklist: nothing listed, commands 8 and 9 refused";

int
dom_blacklist_init(struct core_dom_sdh_object *dom)
{
	(void)dom;
	return 0;
}

void
dom_blacklist_exit(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

int
blacklist_packet_hook_v4(struct core_pkt *pkt)
{
	(void)pkt;
	return 0;
}

int
blacklist_packet_hook_v6(struct core_pkt *pkt)
{
	(void)pkt;
	return 0;
}

int
qva_blacklist_add_addrs(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int mode)
{
	(void)dom, (void)in, (void)in_len, (void)mode;
	return ZR_ERR_INVAL;
}

int
qva_blacklist_get_addrs(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
    uint32_t *out_used)
{
	(void)dom, (void)out, (void)out_len, (void)mode, (void)out_used;
	return ZR_ERR_INVAL;
}
