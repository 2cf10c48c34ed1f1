/*
 * URL rating in the driver.
 *
 * The payload engine's HTTP lexer calls seven plugs on connections with a
 * segment tracker: the method, the URI, each header name and value and the
 * response. When a request's Host value arrives and a reader asked for
 * rating requests (command 110) within the last 11 seconds, one side of the
 * tracker is held and a request is queued for user space; the answer
 * (command 111) releases the connection, or makes the driver answer the
 * client with a block page or a redirect.
 *
 * Held requests end: by an answer; by the give-up times of the block mode;
 * or when the connection ends. The request queue is bounded (a full queue
 * is treated like a missing reader: nothing is held that no answer could
 * release).
 */
#ifndef UREP_H
#define UREP_H

#include <stdint.h>

#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct core_dom_sdh_object;
struct core_pkt;
struct qvx_constate;
struct qva_slim;
struct ct_urep_state;

/* Flags of a connection's rating state. */
#define UREP_F_HOST 0x01       /* the current header is Host */
#define UREP_F_LANG 0x02       /* the current header is Accept-Language */
#define UREP_F_METHOD_MASK 0x0C
#define UREP_F_METHOD_SHIFT 2
#define UREP_METHOD_GET 0
#define UREP_METHOD_POST 1
#define UREP_METHOD_OTHER 2
#define UREP_F_BLOCKED 0x10
#define UREP_F_PENDING 0x20

/* Block mode bits (filter variable 93; 1 means 14). */
#define UREP_VAR_BLOCK_MODE 93
#define UREP_BM_HOLD_REQUEST 0x02
#define UREP_BM_REPLAY 0x04
#define UREP_BM_RX_GIVE_UP 0x08
#define UREP_BM_NO_RESPONSE_HOLD 0x10

#define UREP_LISTENER_WINDOW_SEC 11
#define UREP_WAIT_SEC 5
#define UREP_MAP_SLOTS 1024
#define UREP_QUEUE_MAX 1024
#define UREP_SERVER_HOST_SIZE 128
#define UREP_LINK_MAX 127
#define UREP_HOST_MAX 253

/* Command 110's record: an 8-byte header (type, L) and L payload bytes. */
#define UREP_EVENT_TYPE_RATING 1
#define UREP_EVENT_HDR 8
#define UREP_EVENT_FIXED 30       /* L = 30 + U + H */
#define UREP_EV_F_POST 0x01
#define UREP_EV_F_OTHER 0x02
#define UREP_EV_F_PREFIX_REMOVED 0x08
/* Command 111's record. */
#define UREP_RATE_SIZE 140
#define UREP_RATE_F_BLOCK 0x01
#define UREP_RATE_F_LOCALE 0x02

/* A connection's rating state (in the TCP data's ct_urep_state). */
struct urep_conn {
	uint32_t uc_ifid;
	uint32_t uc_req_ack;
	uint32_t uc_req_seq;
	char *uc_uri;
	uint32_t uc_uri_len;
	uint8_t *uc_link_hdr;     /* towards the client (addresses swapped) */
	uint32_t uc_link_hdr_len;
	uint8_t *uc_out_hdr;      /* towards the server, for a held request */
	uint32_t uc_out_hdr_len;
	uint8_t *uc_held;
	uint32_t uc_held_len;
	char *uc_host;
	uint32_t uc_host_len;
	uint32_t uc_rating;
	char *uc_link;
	zr_time uc_hold_start;
	uint32_t uc_locale;
	uint8_t uc_flags;
	uint8_t uc_prefix_removed;
};

/* Give-up times of a hold (microseconds). */
extern uint32_t tx_wait_max_us;
extern uint32_t rx_wait_max_us;
extern uint32_t urep_block_mode;

int qva_urep_init(void);
int qva_urep_exit(void);
int qva_urep_dom_init(struct core_dom_sdh_object *dom);
void qva_urep_dom_exit(struct core_dom_sdh_object *dom);
void qva_urep_config_update(struct core_dom_sdh_object *dom);
void qva_urep_free(struct ct_urep_state *state);

/* The plugs (plug ids 1-7). */
int urep_plug_uri(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len);
int urep_plug_http_response(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len);
int urep_plug_http_header(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len);
int urep_plug_http_value(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len);
int urep_plug_post(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len);
int urep_plug_get(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len);
int urep_plug_method(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len);
int urep_jam_hook(struct qva_slim *t, struct core_pkt *pkt);

/* 1 when no reader asked for requests within the last 11 s of `now`. */
int noone_listening(const zr_time *now);
/* The row of the locale table for a language tag, or -1. */
int urep_match_locale(const char *text, uint32_t len);
void urep_set_default_locale(const char *text);
uint32_t urep_default_locale(void);
/* True when `name` is the whole header name `want`, in any letter case. */
int urep_header_is(const uint8_t *name, uint32_t len, const char *want);
/* True when the Host value names the configured rating server (its whole
 * host name, in any letter case, with or without a port). */
int urep_is_rating_server(const char *host, uint32_t len);

/* The request queue and map (urep_events.c), used by the value plug. */
struct conntrack_conn;
int urep_queue_full(void);
int urep_queue_request(struct conntrack_conn *c, struct urep_conn *u, uint32_t dom_id,
    uint32_t ctype_word);

/* Commands 110 and 111. */
int qva_ioc_get_dev_event(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
    uint32_t *out_used);
int qva_ioc_rate_urep(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int mode);

/* Block pages and redirects (urep_reply.c). */
uint32_t html_paste(char *dst, const char *src, uint32_t len);
uint32_t paste_string_param(int first, char *dst, const char *name, const char *value);
/* The reply for a blocked request in a new heap buffer (zr_free), its
 * length in *len; NULL when out of memory. */
char *urep_build_reply(const struct urep_conn *u, uint32_t *len);
void urep_inject_redirect(struct core_dom_sdh_object *dom, struct qvx_constate *cs, int lock_held);
/* Sends a held request on toward the server. */
void urep_replay_request(struct core_dom_sdh_object *dom, struct conntrack_conn *c,
    struct urep_conn *u);

/* The locale table (urep_locale.c). */
#define UREP_LOCALES 10
#define UREP_STRINGS 9
struct urep_string {
	const char *text;
	uint32_t size; /* with the terminating NUL */
};
struct urep_locale {
	const char *code;
	const struct urep_string *strings;
};
extern const struct urep_locale qva_urep_loctab[UREP_LOCALES + 1];

#ifdef __cplusplus
}
#endif
#endif
