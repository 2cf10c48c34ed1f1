/*
 * The payload components of the driver:
 *
 *   "core:payloadg" (global, once at load): starts the payload engine,
 *   the connection type tables and URL rating, and hands core the
 *   engine's services (run-time tables of commands 46-48, the option step
 *   of a configuration load); its stop takes them back and stops the
 *   engine, then URL rating.
 *
 *   "mod:payload" (per domain): the dynamic rule list, the first run of
 *   the connection cleanup callout (20.1 s plus a random part of up to
 *   10.2 s after the start; it re-arms itself) and URL rating's per-domain
 *   part.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_engine.h"
#include "payload.h"
#include "zr_trace.h"

static const struct core_engine_ops payload_engine_ops = {
	.process_options = qvx_process_options,
	.release_options = qvx_release_options,
	.table_get = qvx_table_get,
	.table_set = qvx_table_set,
	.table_walk = qvx_table_walk,
	.tnode_key = qvx_tnode_key,
	.tnode_value = qvx_tnode_value,
};

int
payload_global_init(void)
{
	int rc = qvx_init();

	if (rc != 0)
		ZR_TRACE(1, "net.module", "payload engine start: %d", rc);
	ctypes_init();
	core_engine_set_ops(&payload_engine_ops);
	(void)qva_urep_init();
	return 0;
}

int
payload_global_exit(void)
{
	core_engine_set_ops(NULL);
	qvx_exit();
	return qva_urep_exit();
}

int
dom_payload_init(struct core_dom_sdh_object *dom)
{
	int rc;

	if (dom == NULL)
		return ZR_ERR_INVAL;
	if ((rc = drule_init(dom)) != 0)
		return rc;
	if ((rc = conntrack_timer_start(dom)) != 0) {
		drule_cleanup(dom);
		return rc;
	}
	(void)qva_urep_dom_init(dom);
	return 0;
}

void
dom_payload_exit(struct core_dom_sdh_object *dom)
{
	conntrack_timer_stop(dom);
	drule_cleanup(dom);
	qva_urep_dom_exit(dom);
}
