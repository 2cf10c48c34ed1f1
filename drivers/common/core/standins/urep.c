/*
 * Stand-in for URL rating, compiled while the driver has none: its start
 * and stop (global and per domain) do nothing, command 111 answers -10003,
 * a configuration change has no effect on it and no connection keeps
 * rating state.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "payload.h"
#include "qva_ioctl.h"

const char qva_standin_urep[] = "URL rating: command 111 refused, no per-connection state";

int
qva_urep_init(void)
{
	return 0;
}

int
qva_urep_exit(void)
{
	return 0;
}

int
qva_urep_dom_init(struct core_dom_sdh_object *dom)
{
	(void)dom;
	return 0;
}

void
qva_urep_dom_exit(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

int
qva_ioc_rate_urep(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int mode)
{
	(void)dom, (void)in, (void)in_len, (void)mode;
	return ZR_ERR_INVAL;
}

void
qva_urep_config_update(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

void
qva_urep_free(struct ct_urep_state *state)
{
	(void)state;
}
