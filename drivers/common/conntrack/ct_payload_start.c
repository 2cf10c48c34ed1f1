/*
 * Start and stop of the domain's payload component ("mod:payload") as far
 * as connection tracking needs it: the connection cleanup callout is armed
 * when the component starts and stopped when it stops.
 *
 * The payload glue's own component replaces these two (weak) definitions;
 * its start must call conntrack_timer_start and its stop
 * conntrack_timer_stop, as these do.
 */
#include "conntrack.h"
#include "core_dom.h"

__attribute__((weak)) int
dom_payload_init(struct core_dom_sdh_object *dom)
{
	if (dom == NULL)
		return ZR_ERR_INVAL;
	return conntrack_timer_start(dom);
}

__attribute__((weak)) void
dom_payload_exit(struct core_dom_sdh_object *dom)
{
	conntrack_timer_stop(dom);
}
