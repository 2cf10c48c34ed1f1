/*
 * Commands 15 and 16 (the connection-state summary and the connection dump
 * to the console) are not served on this platform: both answer -10003.
 */
#include "qva_ioctl.h"

int
qva_get_conn_states(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
    uint32_t *out_used)
{
	(void)dom, (void)out, (void)out_len, (void)mode, (void)out_used;
	return ZR_ERR_INVAL;
}

int
qva_dump_conn_info(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int mode)
{
	(void)dom, (void)in, (void)in_len, (void)mode;
	return ZR_ERR_INVAL;
}
