/*
 * Packets and reassembled buffers through the payload engine, and the SSL
 * hand-over in front of it.
 *
 * Statuses: 0 go on; positive, a matched rule's action ended inspection
 * (the engine logged it); negative, an error, logged here as an action 2
 * record ("generic") unless the packet already logged one. Any non-zero
 * status ends the connection's inspection (QVX_CSF_ENDED) and, outside
 * passive mode, drops the packet. In passive mode the packet goes on as if
 * the status were 0. Refused, the packet form answers -1 and the buffer
 * form the negative status, or -1 for a positive one.
 */
#include "conntrack.h"
#include "core_pkt.h"
#include "payload.h"
#include "qva_stats.h"
#include "zr_trace.h"

const struct payload_ops payload_default_ops = {
	.process = qvx_process,
	.ssl_recv = ssl_Recv,
	.ssl_error = getError,
	.ssl_note = getErrorNote,
	.ssl_exit = ssl_exit_connection,
	.recompute = ctypes_recompute,
};

const struct payload_ops *payload_calls = &payload_default_ops;

/* A context with the packet facts it points to. */
struct payload_run {
	struct qvx_bag bag;
	struct qvx_pktfacts facts;
};

static void
run_setup(struct payload_run *run, struct qvx_constate *cs, struct core_pkt *pkt)
{
	struct qvx_pktfacts *f = &run->facts;

	qvx_setup_bag_for_packet(&run->bag, cs, pkt);
	zr_memset(f, 0, sizeof(*f));
	f->pk_proto = pkt->trans_hlen != 0 ? pkt->proto : QVX_PROTO_NONE;
	f->pk_iphlen = pkt->ip_hlen;
	f->pk_thlen = pkt->trans_hlen;
	f->pk_datalen = pkt->payload_len;
	f->pk_iphdr = pkt->ip_hlen != 0 ? pkt->ip_hdr : NULL;
	f->pk_thdr = pkt->trans_hlen != 0 ? pkt->trans_hdr : NULL;
	run->bag.qb_facts = f;
}

/* Step 1 of both forms: 1 when nothing is to be inspected. */
static int
inspection_off(const struct qvx_constate *cs, const struct core_pkt *pkt)
{
	return core_pkt_var(pkt, PAYLOAD_VAR_QVX_MODE) != 0 || (cs->cs_flags & QVX_CSF_ENDED);
}

/*
 * Steps after the engine ran, for `len` bytes of data: a non-zero status
 * is logged when negative (unless the packet logged an error already) and,
 * outside passive mode, refuses the data; run_refused answers 1 then, the
 * context cleaned up.
 */
static int
run_refused(struct qvx_bag *bag, int status)
{
	if (status == 0)
		return 0;
	if (status < 0 && !(bag->qb_cs->cs_flags & QVX_CSF_LOGGED))
		(void)qvx_log_action(bag, status, QVX_ACT_DROP, 0, bag->qb_dir->qd_pos, 0,
		    "generic", 0);
	if (bag->qb_passive)
		return 0;
	qvx_docleanup(bag);
	return 1;
}

/* The byte count of accepted data: the engine's output when it stands for
 * the packet's data (no SSL, no tracker, not passive), else `len`. */
static int
run_finish(struct qvx_bag *bag, uint32_t len)
{
	const struct qvx_constate *cs = bag->qb_cs;
	int result = (int)len;

	qva_stat_add(QVA_STAT_PAYLOAD_BYTES_OUT, bag->qb_outbytes);
	if (cs->cs_ssl == NULL && !(cs->cs_flags & QVX_CSF_TRACKER) && !bag->qb_passive) {
		result = (int)bag->qb_outbytes;
		if (bag->qb_outbytes != len || bag->qb_changed)
			QVA_STAT_INC(QVA_STAT_PAYLOAD_PKT_MODIFIED);
	}
	qvx_docleanup(bag);
	return result;
}

/* Hands `len` bytes of `data` to the engine, recorded as the log data. */
static int
run_chunk(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	bag->qb_logdata = data;
	bag->qb_loglen = len;
	return ssl_qvx_process(bag, data, len);
}

/* The payload's chunks past `skip`; the first non-zero status. */
static int
run_payload(struct qvx_bag *bag, struct core_pkt *pkt, uint32_t skip)
{
	const uint8_t *data;
	uint32_t n;
	int rc, status = 0;

	while ((rc = core_pkt_iterate_read(pkt, &data, &n)) == 0) {
		if (skip >= n) {
			skip -= n;
			continue;
		}
		status = run_chunk(bag, data + skip, n - skip);
		skip = 0;
		if (status != 0) {
			bag->qb_cs->cs_flags |= QVX_CSF_ENDED;
			break;
		}
	}
	core_pkt_iterate_end(pkt);
	if (rc != 0 && rc != ZR_ERR_ITER_DONE) {
		ZR_TRACE(2, "net.qvx", "payload iteration failed: %d", rc);
		if (status == 0)
			status = PAYLOAD_ST_ITER_FAILED;
	}
	return status;
}

int
qvx_process_payload_packet_gen(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len,
    uint32_t skip)
{
	struct payload_run run;
	struct qvx_bag *bag = &run.bag;
	uint32_t plen = pkt->payload_len;
	int rc, status;

	(void)len;
	if (plen == 0)
		return 0;
	if (inspection_off(cs, pkt))
		return (int)plen;
	run_setup(&run, cs, pkt);
	/* the skipped bytes were seen before: the packet's data starts there */
	bag->qb_pktpos = bag->qb_pktpos > skip ? bag->qb_pktpos - skip : 0;
	if ((rc = core_pkt_iterate_start(pkt, CORE_ITER_PAYLOAD, 0)) != 0) {
		qvx_docleanup(bag);
		return rc;
	}
	status = run_payload(bag, pkt, skip);
	if (run_refused(bag, status))
		return -1;
	return run_finish(bag, plen);
}

int
qvx_process_payload_packet(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len)
{
	return qvx_process_payload_packet_gen(cs, pkt, len, 0);
}

int
qvx_process_payload_buffer(struct qvx_constate *cs, uint8_t **buf, uint32_t len,
    struct core_pkt *pkt)
{
	struct payload_run run;
	struct qvx_bag *bag = &run.bag;
	int status;

	if (len == 0)
		return 0;
	if (inspection_off(cs, pkt))
		return (int)len;
	run_setup(&run, cs, pkt);
	status = run_chunk(bag, *buf, len);
	if (status != 0)
		cs->cs_flags |= QVX_CSF_ENDED;
	/* a positive status (a rule ended inspection) answers -1, as the
	 * packet form does: a positive answer is a byte count, so the tracker
	 * would pass the packet that released the buffer */
	if (run_refused(bag, status))
		return status < 0 ? status : -1;
	return run_finish(bag, len);
}

/* ---- SSL hand-over ------------------------------------------------------------ */

/* Runs the decrypted buffers in order until a non-zero status and frees
 * them all; the first non-zero status, else 0. */
static int
run_decrypted(struct qvx_bag *bag, struct ssl_outbuf *list)
{
	const struct payload_ops *ops = payload_ops_table();
	struct ssl_outbuf *b, *next;
	int status = 0;

	for (b = list; b != NULL; b = next) {
		next = b->ob_next;
		if (status == 0) {
			bag->qb_logdata = b->ob_data;
			bag->qb_loglen = b->ob_len;
			status = ops->process(bag, b->ob_data, b->ob_len);
		}
		zr_free(b);
	}
	return status;
}

/* The connection waits for its key: its further packets are held. */
static void
ssl_mark_busy(struct qvx_constate *cs)
{
	struct conntrack_conn *c = cs->cs_conn;

	if (c != NULL)
		__atomic_or_fetch(&c->ctc_flags, CT_CONN_SSL_BUSY, __ATOMIC_RELAXED);
}

/*
 * Decryption failed: the error is logged with the context's note, the
 * context is released and the connection is inspected as plain data from
 * now on. Text the failing call had already decrypted is inspected first,
 * so that a peer cannot hide data in front of a broken record.
 */
static int
ssl_failed(struct qvx_bag *bag, struct ssl_outbuf *list)
{
	const struct payload_ops *ops = payload_ops_table();
	struct qvx_constate *cs = bag->qb_cs;
	int status = ops->ssl_error(cs->cs_ssl), engine;

	engine = run_decrypted(bag, list);
	(void)qvx_log_action(bag, status, QVX_ACT_DROP, 0, bag->qb_dir->qd_pos, 0,
	    ops->ssl_note(cs->cs_ssl), 0);
	ops->ssl_exit(cs->cs_ssl);
	cs->cs_ssl = NULL;
	return engine != 0 ? engine : status;
}

int
ssl_qvx_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	const struct payload_ops *ops = payload_ops_table();
	struct qvx_constate *cs = bag->qb_cs;
	struct ssl_outbuf *list = NULL;
	int rc;

	if (cs->cs_ssl == NULL)
		return ops->process(bag, data, len);
	rc = ops->ssl_recv(cs->cs_ssl, bag->qb_dirflag == 0, data, len, &list);
	if (rc == PAYLOAD_SSL_WAIT_KEY) {
		ssl_mark_busy(cs);
		return run_decrypted(bag, list);
	}
	if (rc != 0)
		return ssl_failed(bag, list);
	bag->qb_depth = 1;
	return run_decrypted(bag, list);
}
