/*
 * Stand-in for the device events, compiled while the driver has none:
 * command 110 answers -10003.
 */
#include "qva_ioctl.h"

const char qva_standin_devevent[] = "device events: command 110 refused";

int
qva_ioc_get_dev_event(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
    uint32_t *out_used)
{
	(void)dom, (void)out, (void)out_len, (void)mode, (void)out_used;
	return ZR_ERR_INVAL;
}
