/*
 * The periodic cleanup callout of the domain's connection table: a one-shot
 * callout that re-arms itself. The first run comes 20.1001 s plus a random
 * part of up to 10.177177 s after the payload component starts; then every
 * filter variable 17 milliseconds (at least 100 ms, so that a value of 0
 * cannot spin), or every 20 s while no configuration is loaded. Each run
 * also drives the IP reassembly cleanup.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_pkt.h"
#include "zr_trace.h"

static void
arm_usec(struct conntrack_table *t, uint64_t usec)
{
	zr_time_interval iv;

	zr_time_interval_from_usec(&iv, usec);
	if (zr_timer_run_in(&t->ct_timer, &iv) != 0)
		ZR_TRACE(1, "net.module", "connection timer not armed");
}

uint64_t
conntrack_timer_period_usec(const uint8_t *conf)
{
	uint32_t ms;

	if (conf == NULL)
		return CT_TIMER_NOCONF_USEC;
	ms = core_conf_var(conf, CT_VAR_PERIODIC_MSECS);
	if (ms < CT_TIMER_MIN_MSECS)
		ms = CT_TIMER_MIN_MSECS;
	return (uint64_t)ms * 1000;
}

void
connection_timer_dpc(void *arg)
{
	struct core_dom_sdh_object *dom = arg;
	struct conntrack_table *t = conntrack_dom_table(dom);
	const uint8_t *conf;
	uint32_t max;
	zr_time now;

	if (NEVER(t == NULL))
		return;
	if ((conf = qva_get_filter_config(dom)) == NULL) {
		arm_usec(t, CT_TIMER_NOCONF_USEC);
		return;
	}
	zr_get_utc_time(&now);
	max = core_conf_var(conf, CT_VAR_PERIODIC_MAX);
	if (max < CT_PERIODIC_MIN_COUNT)
		max = CT_PERIODIC_MIN_COUNT;
	(void)conntrack_cleanup(t, conf, max);
	ipreassembly_cleanup(dom, &now);
	arm_usec(t, conntrack_timer_period_usec(conf));
}

int
conntrack_timer_start(struct core_dom_sdh_object *dom)
{
	struct conntrack_table *t = conntrack_dom_table(dom);

	if (t == NULL)
		return ZR_ERR_NO_DOM;
	zr_timer_init(&t->ct_timer, connection_timer_dpc, dom);
	t->ct_timer_bound = 1;
	arm_usec(t, CT_TIMER_FIRST_USEC + zr_pseudo_random_u32() % CT_TIMER_FIRST_RAND);
	return 0;
}

void
conntrack_timer_stop(struct core_dom_sdh_object *dom)
{
	struct conntrack_table *t = conntrack_dom_table(dom);

	if (t == NULL || !t->ct_timer_bound)
		return;
	zr_timer_stop(&t->ct_timer);
	t->ct_timer_bound = 0;
}
