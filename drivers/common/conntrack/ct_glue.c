/*
 * The calls of the stateful filters into stream inspection (connection
 * types, segment tracker, SSL, URL rating, payload engine), the capture
 * group and RST injection, gathered in one replaceable table.
 *
 * Stand-ins: each function below that a later component provides is weak
 * and does what its comment says until the real one (a strong definition
 * anywhere in qva_driver) replaces it; see drivers/common/core/qva_stubs.c.
 * Connection types and the payload glue are not built yet, so no connection
 * type ever matches and nothing is inspected.
 */
#include "conntrack.h"
#include "core_pkt.h"
#include "qvx_engine.h"

#define CT_STUB __attribute__((weak))

/* Connection types: none match yet. */
CT_STUB int
ctypes_find(const void *fset, struct core_pkt *pkt, uint32_t vport, void *query, int mirror)
{
	(void)fset, (void)pkt, (void)vport, (void)query, (void)mirror;
	return 0;
}

/* Segment tracker: cannot be made yet (the set-up then refuses with -305). */
CT_STUB void *
qva_slim_init(const void *ctype, void **where, void *unused, struct core_pkt *pkt)
{
	(void)ctype, (void)where, (void)unused, (void)pkt;
	return NULL;
}

CT_STUB struct qvx_constate *
qva_slim_constate(void *tracker)
{
	(void)tracker;
	return NULL;
}

CT_STUB int
qva_slim_input(void *tracker, struct core_pkt *pkt)
{
	(void)tracker, (void)pkt;
	return 0;
}

CT_STUB int
qva_slim_output(void *tracker, struct core_pkt *pkt)
{
	(void)tracker, (void)pkt;
	return 0;
}

CT_STUB void
qva_slim_free(void *tracker)
{
	(void)tracker;
}

/* SSL inspection: no context is made. */
CT_STUB void *
ssl_init_connection(uint32_t ssl_key_id, struct conntrack_conn *c, uint32_t dom_id)
{
	(void)ssl_key_id, (void)c, (void)dom_id;
	return NULL;
}

CT_STUB void
ssl_exit_connection(void *ssl)
{
	(void)ssl;
}

/* Nothing waits for a key yet, so nothing is held. */
CT_STUB int
zr_ssl_packet_on_busy(struct conntrack_conn *c, struct core_pkt *pkt)
{
	(void)c, (void)pkt;
	return 0;
}

/* URL rating keeps no per-connection state yet. */
CT_STUB void
qva_urep_free(struct ct_urep_state *state)
{
	(void)state;
}

/* Payload engine glue: lets every datagram pass (its length). */
CT_STUB int
qvx_process_payload_packet(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len)
{
	(void)cs, (void)len;
	return (int)pkt->payload_len;
}

/* The engine's entry points that the payload glue owns; the engine calls
 * them, so they must exist wherever the engine is linked. Nothing is logged
 * and no dynamic rule is kept until that glue exists. */
CT_STUB int
qvx_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id, uint64_t pos,
    int withdata, const char *note, int notelen)
{
	(void)bag, (void)status, (void)action, (void)filter_id, (void)pos, (void)withdata,
	    (void)note, (void)notelen;
	return 0;
}

CT_STUB void
drule_add(const void *drule, void *pkt)
{
	(void)drule, (void)pkt;
}

/* Capture groups: nothing adds packets to them in this driver, so there is
 * nothing to write or free. */
CT_STUB void
zrg_cleanup(struct ct_capture_group *group)
{
	(void)group;
}

CT_STUB void
zrg_flush(void *dom, void *group)
{
	(void)dom, (void)group;
}

/* RST injection: not available until packet injection exists. */
CT_STUB int
zr_pkt_send_tcp_ctl(struct core_pkt *pkt, const uint8_t *peer_mac, uint32_t seq, uint32_t ack,
    uint16_t window, uint8_t flags, const void *data, uint32_t len, int direction)
{
	(void)pkt, (void)peer_mac, (void)seq, (void)ack, (void)window, (void)flags, (void)data,
	    (void)len, (void)direction;
	return ZR_ERR_UNAVAIL;
}

static struct qvx_constate *
glue_constate_alloc(const void *desc)
{
	return qvx_constate_alloc(desc);
}

static void
glue_zrg_flush(void *dom, struct ct_capture_group *group)
{
	zrg_flush(dom, group);
}

const struct ct_glue conntrack_default_glue = {
	.ctypes_find = ctypes_find,
	.slim_init = qva_slim_init,
	.slim_constate = qva_slim_constate,
	.slim_input = qva_slim_input,
	.slim_output = qva_slim_output,
	.slim_free = qva_slim_free,
	.ssl_init = ssl_init_connection,
	.ssl_exit = ssl_exit_connection,
	.ssl_packet_on_busy = zr_ssl_packet_on_busy,
	.urep_free = qva_urep_free,
	.payload_packet = qvx_process_payload_packet,
	.constate_alloc = glue_constate_alloc,
	.constate_free = qvx_constate_free,
	.zrg_cleanup = zrg_cleanup,
	.zrg_flush = glue_zrg_flush,
	.send_tcp_ctl = zr_pkt_send_tcp_ctl,
};

const struct ct_glue *conntrack_glue = &conntrack_default_glue;

void
conntrack_set_glue(const struct ct_glue *glue)
{
	__atomic_store_n(&conntrack_glue, glue != NULL ? glue : &conntrack_default_glue,
	    __ATOMIC_RELEASE);
}
