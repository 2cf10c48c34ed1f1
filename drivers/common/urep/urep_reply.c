/*
 * The answers of a blocked request: a localised block page or a 307
 * redirect, injected toward the client as the server's FIN|ACK segment; and
 * the held request sent on toward the server when the rating allows it.
 *
 * What comes from the network (the Host value, the URI) reaches the page
 * only through html_paste; the link from the rating is entity-escaped in
 * the page and loses its control characters in the Location header.
 */
#include "urep.h"

#include "qva_version.h"

#include "conntrack.h"
#include "core_inject.h"
#include "qvx_engine.h"
#include "zr_pkt.h"
#include "zr_trace.h"

#define UREP_VERSION QVA_VERSION
#define URI_SHOWN_MAX 256
#define URI_SHOWN_PART 128
#define PAGE_HEAD_FMT "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: Close\r\nContent-Length: %04u\r\n\r\n"
#define REDIRECT_HEAD "HTTP/1.1 307 Temporary Redirect\r\nContent-Type: text/html; charset=utf-8\r\nLocation: "
#define REDIRECT_TAIL "Connection: Close\r\nContent-Length: %04u\r\n\r\n"
#define REDIRECT_BODY "UREP Redirect"
#define HEAD_MAX 128
#define ENTITY_MAX 6 /* "&quot;" */

static const char *const risk_names[] = {
	"", "safe", "untested", "suspicious", "highlySuspicious", "dangerous", "adminBlocked",
};

/* The locale table entry (1-6) and redirect risk name of a rating. */
static uint32_t
risk_entry(uint32_t rating)
{
	int32_t r = (int32_t)rating;

	if (r > 80)
		return 1;
	if (r == 71)
		return 2;
	if (r >= 66)
		return 3;
	if (r >= 51)
		return 4;
	if (r >= 1)
		return 5;
	return 6;
}

uint32_t
html_paste(char *dst, const char *src, uint32_t len)
{
	uint32_t i;

	for (i = 0; i < len; i++) {
		char c = src[i];

		dst[i] = c == '"' || c == '&' || c == '\'' || c == '<' || c == '>' ? '.' : c;
	}
	return len;
}

/* Full HTML escaping for an attribute value; at most ENTITY_MAX per byte. */
static uint32_t
html_escape(char *dst, const char *src, uint32_t len)
{
	uint32_t i, n = 0;

	for (i = 0; i < len; i++) {
		const char *e = NULL;

		switch (src[i]) {
		case '&': e = "&amp;"; break;
		case '"': e = "&quot;"; break;
		case '\'': e = "&#39;"; break;
		case '<': e = "&lt;"; break;
		case '>': e = "&gt;"; break;
		default:
			if ((unsigned char)src[i] < 0x20 || src[i] == 0x7F)
				continue;
			dst[n++] = src[i];
			continue;
		}
		while (*e != '\0')
			dst[n++] = *e++;
	}
	return n;
}

uint32_t
paste_string_param(int first, char *dst, const char *name, const char *value)
{
	uint32_t n = 0;

	dst[n++] = first ? '?' : '&';
	while (*name != '\0')
		dst[n++] = *name++;
	dst[n++] = '=';
	while (*value != '\0')
		dst[n++] = *value++;
	return n;
}

static uint32_t
paste(char *dst, const char *src, uint32_t len)
{
	zr_memcpy(dst, src, len);
	return len;
}

/* The URL shown: the host and the URI (its ends only when it is long). */
static uint32_t
paste_url(char *dst, const struct urep_conn *u)
{
	uint32_t n = html_paste(dst, u->uc_host != NULL ? u->uc_host : "", u->uc_host_len);
	const char *uri = u->uc_uri != NULL ? u->uc_uri : "";

	if (u->uc_uri_len <= URI_SHOWN_MAX)
		return n + html_paste(dst + n, uri, u->uc_uri_len);
	n += html_paste(dst + n, uri, URI_SHOWN_PART);
	n += paste(dst + n, "...", 3);
	return n + html_paste(dst + n, uri + u->uc_uri_len - URI_SHOWN_PART, URI_SHOWN_PART);
}

static const struct urep_locale *
locale_of(const struct urep_conn *u)
{
	return &qva_urep_loctab[u->uc_locale < UREP_LOCALES ? u->uc_locale : 0];
}

/* The page body: the template with its five placeholders filled by position. */
static uint32_t
fill_template(char *dst, const struct urep_conn *u)
{
	const struct urep_string *s = locale_of(u)->strings;
	const char *t = s[0].text, *end = t + s[0].size - 1;
	const char *link = u->uc_link != NULL ? u->uc_link : "";
	uint32_t n = 0, k = 0;

	while (t < end) {
		const char *close;

		if (*t != '@' || (close = zr_memchr(t + 1, '@', (size_t)(end - t - 1))) == NULL) {
			dst[n++] = *t++;
			continue;
		}
		switch (k++) {
		case 0: n += paste_url(dst + n, u); break;
		case 1: n += paste(dst + n, s[risk_entry(u->uc_rating)].text, s[risk_entry(u->uc_rating)].size - 1); break;
		case 2: n += html_escape(dst + n, link, (uint32_t)zr_string_length(link, UREP_LINK_MAX)); break;
		case 3: n += paste(dst + n, s[7].text, s[7].size - 1); break;
		case 4: n += paste(dst + n, UREP_VERSION, sizeof(UREP_VERSION) - 1); break;
		default: break;
		}
		t = close + 1;
	}
	return n;
}

static char *
build_page(const struct urep_conn *u, uint32_t *len)
{
	const struct urep_string *s = locale_of(u)->strings;
	uint32_t link_len = u->uc_link != NULL ? (uint32_t)zr_string_length(u->uc_link, UREP_LINK_MAX) : 0;
	size_t room = s[0].size + u->uc_host_len + URI_SHOWN_MAX + 3 + s[6].size + s[7].size +
	    (size_t)link_len * ENTITY_MAX + sizeof(UREP_VERSION);
	char *body = zr_alloc(room), *out;
	uint32_t blen, hlen;
	char head[HEAD_MAX];

	if (body == NULL)
		return NULL;
	blen = fill_template(body, u);
	hlen = (uint32_t)zr_snprintf(head, sizeof(head), PAGE_HEAD_FMT, blen);
	if ((out = zr_alloc((size_t)hlen + blen)) != NULL) {
		zr_memcpy(out, head, hlen);
		zr_memcpy(out + hlen, body, blen);
		*len = hlen + blen;
	}
	zr_free(body);
	return out;
}

static char *
build_redirect(const struct urep_conn *u, uint32_t *len)
{
	const char *target = u->uc_link + 1;
	uint32_t tlen = (uint32_t)zr_string_length(target, UREP_LINK_MAX), n = 0, i;
	char *out = zr_alloc((size_t)tlen + 1152), score[16];

	if (out == NULL)
		return NULL;
	n += paste(out, REDIRECT_HEAD, sizeof(REDIRECT_HEAD) - 1);
	/* no control character (CR and LF included) may end the header early */
	for (i = 0; i < tlen; i++)
		if ((unsigned char)target[i] >= 0x20 && target[i] != 0x7F)
			out[n++] = target[i];
	zr_snprintf(score, sizeof(score), "%d", (int)u->uc_rating);
	n += paste_string_param(1, out + n, "score", score);
	n += paste_string_param(0, out + n, "risk", risk_names[risk_entry(u->uc_rating)]);
	n += paste_string_param(0, out + n, "lang", locale_of(u)->code);
	n += paste_string_param(0, out + n, "version", UREP_VERSION);
	n += paste(out + n, "\r\n", 2);
	n += (uint32_t)zr_snprintf(out + n, 64, REDIRECT_TAIL, (unsigned)(sizeof(REDIRECT_BODY) - 1));
	n += paste(out + n, REDIRECT_BODY, sizeof(REDIRECT_BODY) - 1);
	*len = n;
	return out;
}

char *
urep_build_reply(const struct urep_conn *u, uint32_t *len)
{
	if (u->uc_link != NULL && u->uc_link[0] == '!')
		return build_redirect(u, len);
	return build_page(u, len);
}

static void
put_be16(uint8_t *b, uint32_t v)
{
	b[0] = (uint8_t)(v >> 8);
	b[1] = (uint8_t)v;
}

static void
put_be32(uint8_t *b, uint32_t v)
{
	put_be16(b, v >> 16);
	put_be16(b + 2, v);
}

/* One segment of the connection: TCP header and the IP header in front. */
struct urep_segment {
	uint8_t ip[40];
	uint8_t tcp[20];
};

static void
build_segment(struct urep_segment *s, struct conntrack_conn *c, int to_client, uint32_t seq,
    uint32_t ack, uint8_t flags, uint16_t window, uint32_t data_len)
{
	struct ct_tcp_data *d = qv_tcp_conn_tcpdata(c);
	const uint8_t *src = to_client ? ct_remote_addr(c) : ct_local_addr(c);
	const uint8_t *dst = to_client ? ct_local_addr(c) : ct_remote_addr(c);
	uint16_t sport = to_client ? d->tcd_remote.ep_port : d->tcd_local.ep_port;
	uint16_t dport = to_client ? d->tcd_local.ep_port : d->tcd_remote.ep_port;

	zr_memset(s, 0, sizeof(*s));
	zr_memcpy(s->tcp, &sport, 2); /* ports are kept in network order */
	zr_memcpy(s->tcp + 2, &dport, 2);
	put_be32(s->tcp + 4, seq);
	put_be32(s->tcp + 8, ack);
	s->tcp[12] = 5 << 4;
	s->tcp[13] = flags;
	put_be16(s->tcp + 14, window);
	if (c->ctc_family == CT_FAMILY_V6) {
		s->ip[0] = 0x60;
		put_be16(s->ip + 4, 20 + data_len);
		s->ip[6] = 6;
		s->ip[7] = 64;
		zr_memcpy(s->ip + 8, src, 16);
		zr_memcpy(s->ip + 24, dst, 16);
		return;
	}
	s->ip[0] = 0x45;
	put_be16(s->ip + 2, 40 + data_len);
	put_be16(s->ip + 4, zr_crypto_random_u32());
	s->ip[6] = 0x40; /* don't fragment */
	s->ip[8] = 128;
	s->ip[9] = 6;
	zr_memcpy(s->ip + 12, src, 4);
	zr_memcpy(s->ip + 16, dst, 4);
}

static int
inject_segment(struct core_dom_sdh_object *dom, struct conntrack_conn *c, struct urep_segment *s,
    const uint8_t *link, uint32_t link_len, uint32_t ifid, const void *data, uint32_t data_len,
    uint32_t direction)
{
	if (c->ctc_family == CT_FAMILY_V6)
		return core_inject_tcp6_pkt(link, link_len, s->ip, 40, s->tcp, 20, data, data_len, dom,
		    ifid, direction);
	return core_inject_tcp_pkt(link, link_len, s->ip, s->tcp, 20, data, data_len, dom, ifid,
	    direction);
}

void
urep_inject_redirect(struct core_dom_sdh_object *dom, struct qvx_constate *cs, int lock_held)
{
	struct conntrack_conn *c = cs != NULL ? cs->cs_conn : NULL;
	struct ct_tcp_data *d;
	struct urep_conn *u;
	struct urep_segment s;
	uint32_t len = 0;
	char *reply;

	if (c == NULL || c->ctc_proto != CT_PROTO_TCP || (d = qv_tcp_conn_tcpdata(c)) == NULL ||
	    (u = d->tcd_urep.ur_state) == NULL)
		return;
	if ((reply = urep_build_reply(u, &len)) == NULL)
		return;
	build_segment(&s, c, 1, u->uc_req_ack, d->tcd_local.ep_seq_data_sent - 1, 0x11,
	    (uint16_t)d->tcd_remote.ep_last_window, len);
	if (u->uc_link_hdr != NULL) {
		/* the injected segment passes the hook again: never inject under the lock */
		if (lock_held) {
			d->tcd_flags |= CT_TCPD_BLOCK_PAGE;
			zr_spin_unlock(&c->ctc_lock);
		}
		(void)inject_segment(dom, c, &s, u->uc_link_hdr, u->uc_link_hdr_len, u->uc_ifid, reply,
		    len, 0);
		if (lock_held) {
			zr_spin_lock(&c->ctc_lock);
			d->tcd_flags &= (uint16_t)~CT_TCPD_BLOCK_PAGE;
		}
	}
	zr_free(reply);
}

void
urep_replay_request(struct core_dom_sdh_object *dom, struct conntrack_conn *c, struct urep_conn *u)
{
	struct ct_tcp_data *d = qv_tcp_conn_tcpdata(c);
	struct urep_segment s;
	uint8_t *held = u->uc_held;
	uint32_t held_len = u->uc_held_len;

	if (u->uc_out_hdr == NULL) {
		ZR_TRACE(2, "net.urep", "transition failed to create eth hdr, can't inject");
		return;
	}
	u->uc_held = NULL;
	u->uc_held_len = 0;
	build_segment(&s, c, 0, u->uc_req_seq, u->uc_req_ack, 0x10,
	    (uint16_t)d->tcd_local.ep_last_window, held_len);
	d->tcd_flags |= CT_TCPD_BLOCK_PAGE;
	zr_spin_unlock(&c->ctc_lock);
	(void)inject_segment(dom, c, &s, u->uc_out_hdr, u->uc_out_hdr_len, u->uc_ifid, held, held_len,
	    ZR_INJECT_OUT);
	zr_spin_lock(&c->ctc_lock);
	d->tcd_flags &= (uint16_t)~CT_TCPD_BLOCK_PAGE;
	zr_free(held);
}
