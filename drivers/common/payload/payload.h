/*
 * Payload inspection glue: the driver's start and stop of the payload
 * engine ("core:payloadg", "mod:payload"), the per-packet execution
 * context, the hand-over of packets and reassembled buffers to the engine
 * (through SSL decryption when the connection has an SSL context), the
 * mapping of the engine's status to a verdict, and the payload event
 * records written on the engine's behalf.
 *
 * Files:
 *   payload_comp.c     the two components, the engine's services to core
 *   payload_bag.c      qvx_setup_bag_for_packet
 *   payload_process.c  packets, buffers, ssl_qvx_process
 *   payload_log.c      qvx_log_action
 *
 * Everything runs under the connection's lock taken by the caller
 * (connection tracking, the segment tracker); a context lives on the
 * caller's stack for one packet.
 *
 * Results of the packet and buffer forms: -1 drop the packet (buffer form
 * outside passive mode: the engine's status), otherwise a byte count, 0
 * for a packet without payload.
 */
#ifndef PAYLOAD_H
#define PAYLOAD_H

#include <stdint.h>

#include "qvx_engine.h"

#ifdef __cplusplus
extern "C" {
#endif

struct core_pkt;
struct core_dom_sdh_object;

/* Filter variables read here (the image's variable slots). */
#define PAYLOAD_VAR_PASSIVE 15
#define PAYLOAD_VAR_QVX_MODE 23
#define PAYLOAD_VAR_DEBUG_MODE 44
#define PAYLOAD_VAR_LOG_SSL_DATA 92

/* The action bit that attaches data even where the context says not to. */
#define PAYLOAD_ACT_FORCE_DATA 0x200
/* Status of a payload iteration that failed with nothing else failing. */
#define PAYLOAD_ST_ITER_FAILED (-207)
/* What ssl_Recv answers while the connection waits for its key. */
#define PAYLOAD_SSL_WAIT_KEY 977
/* Interface id of a packet without an interface. */
#define PAYLOAD_NO_IFINDEX 0xFFFFFFFFu

/* One buffer of decrypted output of ssl_Recv, in stream order; the caller
 * owns and frees each (zr_free). */
struct ssl_outbuf {
	struct ssl_outbuf *ob_next;
	uint32_t ob_len;
	uint8_t ob_data[];
};

/* ---- Entry points --------------------------------------------------------- */

int payload_global_init(void);
int payload_global_exit(void);
int dom_payload_init(struct core_dom_sdh_object *dom);
void dom_payload_exit(struct core_dom_sdh_object *dom);

void qvx_setup_bag_for_packet(struct qvx_bag *bag, struct qvx_constate *cs,
    struct core_pkt *pkt);
/* The packet's whole transport payload; `len` plays no part. */
int qvx_process_payload_packet(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len);
/* The same without the first `skip` bytes of the payload. */
int qvx_process_payload_packet_gen(struct qvx_constate *cs, struct core_pkt *pkt, uint32_t len,
    uint32_t skip);
/* A reassembled buffer (*buf, len bytes) in the context of the current
 * packet. */
int qvx_process_payload_buffer(struct qvx_constate *cs, uint8_t **buf, uint32_t len,
    struct core_pkt *pkt);
/* Data of the context's direction to the engine, decrypted first when the
 * connection has an SSL context; the engine's status. */
int ssl_qvx_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int qvx_log_action(struct qvx_bag *bag, int status, int action, uint32_t filter_id,
    uint64_t pos, int withdata, const char *note, int notelen);

/* ---- What the glue calls in other components ------------------------------ */
void ctypes_init(void);
/* Classifies the query record again for the filter set; the number of ids. */
int ctypes_recompute(const void *fset, uint32_t ifindex, void *query);
int drule_init(struct core_dom_sdh_object *dom);
void drule_cleanup(struct core_dom_sdh_object *dom);
int qva_urep_init(void);
int qva_urep_exit(void);
int qva_urep_dom_init(struct core_dom_sdh_object *dom);
void qva_urep_dom_exit(struct core_dom_sdh_object *dom);
/* One chunk of one direction: 0, 977 (waiting for the key) or an error;
 * the decrypted buffers it produced in *out. */
int ssl_Recv(void *ssl, int from_server, const uint8_t *data, uint32_t len,
    struct ssl_outbuf **out);
/* The SSL context's error code (0 when none) and note (NULL when none). */
int getError(void *ssl);
const char *getErrorNote(void *ssl);
void ssl_exit_connection(void *ssl);

/* The calls above that the glue makes per packet, in one table so that
 * tests can script the engine and SSL (payload_set_ops, test builds). */
struct payload_ops {
	int (*process)(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
	int (*ssl_recv)(void *ssl, int from_server, const uint8_t *data, uint32_t len,
	    struct ssl_outbuf **out);
	int (*ssl_error)(void *ssl);
	const char *(*ssl_note)(void *ssl);
	void (*ssl_exit)(void *ssl);
	int (*recompute)(const void *fset, uint32_t ifindex, void *query);
};
extern const struct payload_ops payload_default_ops;
extern const struct payload_ops *payload_calls;
/* Test builds only (qva_driver_test_seams): NULL restores the defaults. */
void payload_set_ops(const struct payload_ops *ops);

static inline const struct payload_ops *payload_ops_table(void)
{
	return __atomic_load_n(&payload_calls, __ATOMIC_ACQUIRE);
}

#ifdef __cplusplus
}
#endif
#endif
