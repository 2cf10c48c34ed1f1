/*
 * The HTTP plugs of URL rating and the tracker's jam hook. They run in the
 * packet hook under the connection's lock.
 */
#include "urep.h"

#include "conntrack.h"
#include "core_dom.h"
#include "core_inject.h"
#include "core_pkt.h"
#include "qvx_engine.h"
#include "slim.h"
#include "zr_trace.h"

uint32_t urep_block_mode;
uint32_t tx_wait_max_us = 250000;
uint32_t rx_wait_max_us = 500000;

/* The connection of a payload state when it is TCP with TCP data. */
static struct ct_tcp_data *
tcp_data_of(struct qvx_constate *cs, struct conntrack_conn **out)
{
	struct conntrack_conn *c = cs != NULL ? cs->cs_conn : NULL;

	if (c == NULL || c->ctc_proto != CT_PROTO_TCP)
		return NULL;
	*out = c;
	return qv_tcp_conn_tcpdata(c);
}

/* The rating state of the payload state's connection, made on first use. */
static struct urep_conn *
urep_of(struct qvx_constate *cs, struct ct_tcp_data **dp, struct conntrack_conn **cp)
{
	struct conntrack_conn *c = NULL;
	struct ct_tcp_data *d = tcp_data_of(cs, &c);

	if (d == NULL)
		return NULL;
	if (d->tcd_urep.ur_state == NULL)
		d->tcd_urep.ur_state = zr_zalloc(sizeof(struct urep_conn));
	if (dp != NULL)
		*dp = d;
	if (cp != NULL)
		*cp = c;
	return d->tcd_urep.ur_state;
}

static void
set_method(struct qvx_constate *cs, uint8_t method)
{
	struct urep_conn *u = urep_of(cs, NULL, NULL);

	if (u != NULL)
		u->uc_flags = (uint8_t)((u->uc_flags & ~UREP_F_METHOD_MASK) |
		    (method << UREP_F_METHOD_SHIFT));
}

int
urep_plug_get(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len)
{
	(void)pkt, (void)tok, (void)len;
	set_method(cs, UREP_METHOD_GET);
	return 0;
}

int
urep_plug_post(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len)
{
	(void)pkt, (void)tok, (void)len;
	set_method(cs, UREP_METHOD_POST);
	return 0;
}

int
urep_plug_method(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len)
{
	(void)pkt, (void)tok, (void)len;
	set_method(cs, UREP_METHOD_OTHER);
	return 0;
}

/* A NUL-terminated heap copy of len bytes. */
static char *
copy_text(const uint8_t *src, uint32_t len)
{
	char *s = zr_alloc((size_t)len + 1);

	if (s != NULL) {
		zr_memcpy(s, src, len);
		s[len] = '\0';
	}
	return s;
}

static void
replace_text(char **slot, uint32_t *slot_len, const uint8_t *src, uint32_t len)
{
	if (*slot != NULL)
		zr_free(*slot);
	*slot = copy_text(src, len);
	*slot_len = *slot != NULL ? len : 0;
}

int
urep_plug_uri(struct qvx_constate *cs, void *pkt_arg, const uint8_t *tok, uint32_t len)
{
	struct core_pkt *pkt = pkt_arg;
	struct urep_conn *u;

	urep_block_mode = core_pkt_var(pkt, UREP_VAR_BLOCK_MODE);
	if (urep_block_mode == 1)
		urep_block_mode = 14;
	if (tok == NULL || (u = urep_of(cs, NULL, NULL)) == NULL)
		return 0;
	replace_text(&u->uc_uri, &u->uc_uri_len, tok, len);
	u->uc_prefix_removed = 0;
	return 0;
}

static uint8_t
lower_ascii(uint8_t c)
{
	return c >= 'A' && c <= 'Z' ? (uint8_t)(c + ('a' - 'A')) : c;
}

int
urep_header_is(const uint8_t *name, uint32_t len, const char *want)
{
	uint32_t i;

	for (i = 0; i < len; i++)
		if (want[i] == '\0' || lower_ascii(name[i]) != lower_ascii((uint8_t)want[i]))
			return 0;
	return want[len] == '\0';
}

int
urep_plug_http_header(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len)
{
	struct urep_conn *u = urep_of(cs, NULL, NULL);

	(void)pkt;
	if (u == NULL)
		return 0;
	u->uc_flags &= (uint8_t)~(UREP_F_HOST | UREP_F_LANG);
	if (tok == NULL)
		return 0;
	if (urep_header_is(tok, len, "Host"))
		u->uc_flags |= UREP_F_HOST;
	else if (urep_header_is(tok, len, "Accept-Language"))
		u->uc_flags |= UREP_F_LANG;
	return 0;
}

static int
list_separator(uint8_t c)
{
	return c == ',' || c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r';
}

/* Accept-Language: the first item whose language the table knows. */
static void
choose_locale(struct urep_conn *u, const char *v, uint32_t len)
{
	u->uc_locale = urep_default_locale();
	while (len > 1) {
		int row = urep_match_locale(v, len);

		if (row >= 0) {
			u->uc_locale = (uint32_t)row;
			return;
		}
		while (len > 0 && *v != ',')
			v++, len--;
		while (len > 0 && list_separator((uint8_t)*v))
			v++, len--;
	}
}

/* Removes "http://<host>" from an absolute request URI. */
static void
strip_absolute_uri(struct urep_conn *u)
{
	uint32_t h = u->uc_host_len;

	if (u->uc_uri_len < h + 8 || zr_memcmp(u->uc_uri, "http://", 7) != 0 ||
	    zr_memcmp(u->uc_uri + 7, u->uc_host, h) != 0)
		return;
	u->uc_uri_len -= 7 + h;
	zr_memmove(u->uc_uri, u->uc_uri + 7 + h, u->uc_uri_len + 1);
	u->uc_prefix_removed = 1;
}

/* The 32-bit word at offset 20 of the connection's type record. */
static uint32_t
ctype_word(const struct qvx_constate *cs)
{
	uint32_t w;

	zr_memcpy(&w, (const uint8_t *)&cs->cs_desc + 20, sizeof(w));
	return w;
}

static void
hold(struct ct_tcp_data *d, struct urep_conn *u, struct core_pkt *pkt)
{
	struct qva_slim *t = d->tcd_tracker;

	if (urep_block_mode & UREP_BM_HOLD_REQUEST) {
		qva_slim_jam_tx(t, urep_jam_hook);
		if ((urep_block_mode & UREP_BM_REPLAY) && pkt->payload_len > 0) {
			uint8_t *copy = zr_alloc(pkt->payload_len);

			if (copy != NULL && slim_get_data(pkt, copy, pkt->payload_len) == 0) {
				if (u->uc_held != NULL)
					zr_free(u->uc_held);
				u->uc_held = copy;
				u->uc_held_len = pkt->payload_len;
				/* the stored header faces the client; the replay goes out */
				if (u->uc_out_hdr == NULL)
					(void)transition_create_link_headers(pkt, NULL, 0, &u->uc_out_hdr,
					    &u->uc_out_hdr_len);
			} else if (copy != NULL) {
				zr_free(copy);
			}
		}
	} else if (!(urep_block_mode & UREP_BM_NO_RESPONSE_HOLD)) {
		qva_slim_jam(t, core_be32(pkt->trans_hdr + 8), urep_jam_hook);
	}
}

/* The Host value of a request: queue it for rating and hold the connection. */
static void
rate_request(struct qvx_constate *cs, struct conntrack_conn *c, struct ct_tcp_data *d,
    struct urep_conn *u, struct core_pkt *pkt, const uint8_t *v, uint32_t len)
{
	struct core_dom_sdh_object *dom = c->ctc_table->ct_dom;

	if (u->uc_uri == NULL) {
		ZR_TRACE(3, "net.urep", "host header but no uri parsed");
		return;
	}
	if (len > UREP_HOST_MAX)
		len = UREP_HOST_MAX;
	replace_text(&u->uc_host, &u->uc_host_len, v, len);
	if (u->uc_host == NULL)
		return;
	strip_absolute_uri(u);
	if (urep_is_rating_server(u->uc_host, u->uc_host_len)) {
		u->uc_flags &= (uint8_t)~(UREP_F_BLOCKED | UREP_F_PENDING);
		ZR_TRACE(3, "net.urep", "urep - skip rating server");
		return;
	}
	if (u->uc_link_hdr != NULL) {
		zr_free(u->uc_link_hdr);
		u->uc_link_hdr = NULL;
		u->uc_link_hdr_len = 0;
	}
	if (transition_create_link_headers(pkt, NULL, 1, &u->uc_link_hdr, &u->uc_link_hdr_len) != 0)
		ZR_TRACE(2, "net.urep", "transition failed to create eth hdr, can't inject");
	/* Nothing is held that no answer can release: no reader, or no room. */
	if (noone_listening(&pkt->time) || urep_queue_full() || d->tcd_tracker == NULL)
		return;
	u->uc_ifid = pkt->zrdev != NULL ? pkt->zrdev->id : 0xFFFFFFFFu;
	u->uc_req_seq = core_be32(pkt->trans_hdr + 4);
	u->uc_req_ack = core_be32(pkt->trans_hdr + 8);
	u->uc_hold_start = pkt->time;
	hold(d, u, pkt);
	u->uc_flags |= UREP_F_PENDING;
	if (urep_queue_request(c, u, dom != NULL ? dom->id : 0, ctype_word(cs)) != 0) {
		/* a request nobody will see cannot be answered: let it go */
		u->uc_flags &= (uint8_t)~UREP_F_PENDING;
		qva_slim_unjam(d->tcd_tracker);
	}
}

int
urep_plug_http_value(struct qvx_constate *cs, void *pkt, const uint8_t *tok, uint32_t len)
{
	struct conntrack_conn *c = NULL;
	struct ct_tcp_data *d = NULL;
	struct urep_conn *u = urep_of(cs, &d, &c);
	char *v;
	uint32_t i;

	if (u == NULL || tok == NULL || !(u->uc_flags & (UREP_F_HOST | UREP_F_LANG)))
		return 0;
	/* normalised in a copy: the token may be the packet's own bytes */
	if ((v = copy_text(tok, len)) == NULL)
		return 0;
	for (i = 0; i < len; i++)
		v[i] = v[i] == '_' ? '-' : (char)lower_ascii((uint8_t)v[i]);
	if (u->uc_flags & UREP_F_LANG) {
		if (len > 1)
			choose_locale(u, v, len);
	} else {
		rate_request(cs, c, d, u, pkt, (const uint8_t *)v, len);
	}
	zr_free(v);
	return 0;
}

static uint64_t
held_usec(const struct urep_conn *u, const zr_time *now)
{
	zr_time d;

	if (zr_time_diff(now, &u->uc_hold_start, &d) != 0)
		return 0;
	return zr_time_interval_to_usec(&d);
}

int
urep_plug_http_response(struct qvx_constate *cs, void *pkt_arg, const uint8_t *tok, uint32_t len)
{
	struct core_pkt *pkt = pkt_arg;
	struct conntrack_conn *c = NULL;
	struct ct_tcp_data *d = NULL;
	struct urep_conn *u;

	(void)tok, (void)len;
	if (tcp_data_of(cs, &c) == NULL || (d = qv_tcp_conn_tcpdata(c))->tcd_urep.ur_state == NULL)
		return 0;
	u = d->tcd_urep.ur_state;
	if ((u->uc_flags & UREP_F_PENDING) && !(urep_block_mode & UREP_BM_HOLD_REQUEST)) {
		if ((urep_block_mode & UREP_BM_RX_GIVE_UP) && held_usec(u, &pkt->time) > rx_wait_max_us) {
			ZR_TRACE(2, "net.urep", "urep - unjamming, no rating after .5s");
			u->uc_flags &= (uint8_t)~UREP_F_PENDING;
			if (d->tcd_tracker != NULL)
				qva_slim_unjam(d->tcd_tracker);
		}
		return 0;
	}
	if (u->uc_flags & UREP_F_BLOCKED)
		urep_inject_redirect(c->ctc_table->ct_dom, cs, 1);
	return 0;
}

int
urep_jam_hook(struct qva_slim *t, struct core_pkt *pkt)
{
	struct qvx_constate *cs = t->cs;
	struct conntrack_conn *c = NULL;
	struct ct_tcp_data *d = tcp_data_of(cs, &c);
	struct urep_conn *u = d != NULL ? d->tcd_urep.ur_state : NULL;

	if (u == NULL) {
		qva_slim_unjam(t);
		return 1;
	}
	if (u->uc_flags & UREP_F_PENDING) {
		uint64_t held = held_usec(u, &pkt->time);
		int give_up = ((urep_block_mode & UREP_BM_HOLD_REQUEST) && held > tx_wait_max_us) ||
		    ((urep_block_mode & UREP_BM_RX_GIVE_UP) && held > rx_wait_max_us);

		if (!give_up)
			return 0;
		ZR_TRACE(2, "net.urep", "urep - unjamming, no rating after %d ms", (int)(held / 1000));
		u->uc_flags &= (uint8_t)~UREP_F_PENDING;
	}
	if (u->uc_flags & UREP_F_BLOCKED) {
		urep_inject_redirect(c->ctc_table->ct_dom, cs, 1);
		return -1;
	}
	qva_slim_unjam(t);
	return 1;
}
