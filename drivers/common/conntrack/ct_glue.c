/*
 * The calls of the stateful filters into stream inspection (connection
 * types, segment tracker, SSL, URL rating, payload engine), the capture
 * group and RST injection, gathered in one table; and the services the
 * payload engine asks of its host, which connection tracking hands to the
 * engine when it starts. Each entry names the component's function.
 */
#include "conntrack.h"
#include "core_pkt.h"
#include "qvx_engine.h"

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
	.payload_packet_gen = qvx_process_payload_packet_gen,
	.payload_buffer = qvx_process_payload_buffer,
};

const struct ct_glue *conntrack_glue = &conntrack_default_glue;

static const struct qvx_host_ops conntrack_qvx_host = {
	.log_action = qvx_log_action,
	.drule_add = drule_add,
	.zrg_flush = zrg_flush,
};

void
conntrack_qvx_host_start(void)
{
	qvx_set_host(&conntrack_qvx_host);
}
