/*
 * URL rating: the request queue read by command 110, the request map the
 * answers of command 111 are matched against, and the globals of the
 * listener rule, the default locale and the rating server.
 */
#include "urep.h"

#include "conntrack.h"
#include "core_dom.h"
#include "qvx_engine.h"
#include "slim.h"
#include "zr_errors.h"
#include "zr_trace.h"

struct urep_map_slot {
	uint32_t ms_dom_id;
	uint32_t ms_id;
	uint32_t ms_ifid;
	struct conntrack_key ms_key;
	uint8_t ms_in_use;
};

struct urep_event {
	struct urep_event *ev_next;
	uint32_t ev_size; /* header and payload */
	uint8_t ev_bytes[];
};

/* [urep_evq_mx] */
static zr_spinlock urep_evq_mx;
static struct urep_event *evq_head, *evq_tail;
static uint32_t evq_count;
static zr_time last_reader; /* the last command 110 */
static struct urep_map_slot urep_map[UREP_MAP_SLOTS];
static char rating_server[UREP_SERVER_HOST_SIZE];
static uint32_t default_locale;
static uint32_t next_request_id;
static zr_event urep_ev;
static int urep_ready;

static void
put_le32(uint8_t *b, uint32_t v)
{
	b[0] = (uint8_t)v;
	b[1] = (uint8_t)(v >> 8);
	b[2] = (uint8_t)(v >> 16);
	b[3] = (uint8_t)(v >> 24);
}

static uint32_t
get_le32(const uint8_t *b)
{
	return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static void
free_queue_locked(void)
{
	while (evq_head != NULL) {
		struct urep_event *e = evq_head;

		evq_head = e->ev_next;
		zr_free(e);
	}
	evq_tail = NULL;
	evq_count = 0;
}

int
qva_urep_init(void)
{
	if (urep_ready)
		return 0;
	if (zr_event_init(&urep_ev) != 0 || zr_spinlock_init(&urep_evq_mx, 0) != 0)
		return ZR_ERR_NOMEM;
	qvx_plug_reg(1, urep_plug_uri);
	qvx_plug_reg(2, urep_plug_http_response);
	qvx_plug_reg(3, urep_plug_http_header);
	qvx_plug_reg(4, urep_plug_http_value);
	qvx_plug_reg(5, urep_plug_post);
	qvx_plug_reg(6, urep_plug_get);
	qvx_plug_reg(7, urep_plug_method);
	urep_ready = 1;
	return 0;
}

int
qva_urep_exit(void)
{
	if (!urep_ready)
		return 0;
	zr_spin_lock(&urep_evq_mx);
	free_queue_locked();
	last_reader.sec = last_reader.usec = 0;
	zr_spin_unlock(&urep_evq_mx);
	zr_spinlock_clear(&urep_evq_mx);
	zr_event_destroy(&urep_ev);
	zr_memset(urep_map, 0, sizeof(urep_map));
	urep_ready = 0;
	return 0;
}

int
qva_urep_dom_init(struct core_dom_sdh_object *dom)
{
	(void)dom;
	return 0;
}

void
qva_urep_dom_exit(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

void
qva_urep_config_update(struct core_dom_sdh_object *dom)
{
	(void)dom;
}

void
qva_urep_free(struct ct_urep_state *state)
{
	struct urep_conn *u = state->ur_state;

	if (u == NULL)
		return;
	if (u->uc_uri != NULL)
		zr_free(u->uc_uri);
	if (u->uc_host != NULL)
		zr_free(u->uc_host);
	if (u->uc_link != NULL)
		zr_free(u->uc_link);
	if (u->uc_link_hdr != NULL)
		zr_free(u->uc_link_hdr);
	if (u->uc_out_hdr != NULL)
		zr_free(u->uc_out_hdr);
	if (u->uc_held != NULL)
		zr_free(u->uc_held);
	zr_free(u);
	state->ur_state = NULL;
}

int
noone_listening(const zr_time *now)
{
	zr_time last;
	uint32_t since;

	if (!urep_ready)
		return 1;
	zr_spin_lock(&urep_evq_mx);
	last = last_reader;
	zr_spin_unlock(&urep_evq_mx);
	since = now->sec - last.sec;
	if (last.sec == 0 || now->sec < last.sec || since >= UREP_LISTENER_WINDOW_SEC) {
		ZR_TRACE(3, "net.urep", "urep - bypass rating, no rating dq for %u s", since);
		return 1;
	}
	return 0;
}

uint32_t
urep_default_locale(void)
{
	return __atomic_load_n(&default_locale, __ATOMIC_RELAXED);
}

void
urep_set_default_locale(const char *text)
{
	int row = urep_match_locale(text, (uint32_t)zr_string_length(text, 5));

	if (row >= 0)
		__atomic_store_n(&default_locale, (uint32_t)row, __ATOMIC_RELAXED);
}

static uint8_t
lower(uint8_t c)
{
	return c >= 'A' && c <= 'Z' ? (uint8_t)(c + ('a' - 'A')) : c;
}

int
urep_is_rating_server(const char *host, uint32_t len)
{
	char server[UREP_SERVER_HOST_SIZE];
	uint32_t n, i;

	if (!urep_ready)
		return 0;
	zr_spin_lock(&urep_evq_mx);
	zr_memcpy(server, rating_server, sizeof(server));
	zr_spin_unlock(&urep_evq_mx);
	n = (uint32_t)zr_string_length(server, sizeof(server));
	if (n == 0 || len < n)
		return 0;
	for (i = 0; i < n; i++)
		if (lower((uint8_t)host[i]) != lower((uint8_t)server[i]))
			return 0;
	/* the whole host name: nothing follows, or only a port */
	return len == n || host[n] == ':';
}

int
urep_match_locale(const char *text, uint32_t len)
{
	int row, candidate = -1;

	if (len < 2)
		return -1;
	for (row = 0; qva_urep_loctab[row].code != NULL; row++) {
		const char *code = qva_urep_loctab[row].code;

		if (code[0] != text[0] || code[1] != text[1])
			continue;
		candidate = row;
		if (len > 4 && code[3] == text[3] && code[4] == text[4])
			return row;
	}
	return candidate;
}

int
urep_queue_full(void)
{
	int full;

	if (!urep_ready)
		return 1;
	zr_spin_lock(&urep_evq_mx);
	full = evq_count >= UREP_QUEUE_MAX;
	zr_spin_unlock(&urep_evq_mx);
	return full;
}

static struct urep_event *
build_event(const struct urep_conn *u, uint32_t id, uint32_t ctype_word, uint32_t remote_port)
{
	uint32_t plen = UREP_EVENT_FIXED + u->uc_uri_len + u->uc_host_len;
	struct urep_event *e = zr_zalloc(sizeof(*e) + UREP_EVENT_HDR + plen);
	uint8_t *b, method = (uint8_t)((u->uc_flags & UREP_F_METHOD_MASK) >> UREP_F_METHOD_SHIFT);

	if (e == NULL)
		return NULL;
	e->ev_size = UREP_EVENT_HDR + plen;
	b = e->ev_bytes;
	put_le32(b, UREP_EVENT_TYPE_RATING);
	put_le32(b + 4, plen);
	put_le32(b + 8, u->uc_ifid);
	put_le32(b + 12, id);
	put_le32(b + 16, remote_port);
	put_le32(b + 20, ctype_word);
	put_le32(b + 24, u->uc_host_len);
	put_le32(b + 28, u->uc_uri_len);
	b[32] = (uint8_t)((method == UREP_METHOD_POST ? UREP_EV_F_POST : UREP_EV_F_OTHER) |
	    (u->uc_prefix_removed ? UREP_EV_F_PREFIX_REMOVED : 0));
	zr_memcpy(b + 36, u->uc_uri, u->uc_uri_len);
	zr_memcpy(b + 37 + u->uc_uri_len, u->uc_host, u->uc_host_len);
	return e;
}

int
urep_queue_request(struct conntrack_conn *c, struct urep_conn *u, uint32_t dom_id,
    uint32_t ctype_word)
{
	uint32_t id = __atomic_fetch_add(&next_request_id, 1, __ATOMIC_RELAXED);
	struct urep_event *e;
	struct urep_map_slot *s;
	uint16_t key_port;
	int was_empty;

	zr_spin_lock(&urep_evq_mx);
	s = &urep_map[id & (UREP_MAP_SLOTS - 1)];
	if (s->ms_in_use)
		ZR_TRACE(2, "net.urep", "urep queue overflow entry %d reused", (int)(id & (UREP_MAP_SLOTS - 1)));
	s->ms_in_use = 1;
	s->ms_dom_id = dom_id;
	s->ms_id = id;
	s->ms_ifid = u->uc_ifid;
	conntrack_get_key(c, &s->ms_key);
	zr_memcpy(&key_port, &s->ms_key.ck_bytes[CTK_RPORT], sizeof(key_port));
	zr_spin_unlock(&urep_evq_mx);
	e = build_event(u, id, ctype_word, key_port);
	zr_spin_lock(&urep_evq_mx);
	if (e == NULL || evq_count >= UREP_QUEUE_MAX) {
		/* nobody will learn the id: the slot is free again */
		if (s->ms_id == id)
			s->ms_in_use = 0;
		zr_spin_unlock(&urep_evq_mx);
		if (e == NULL)
			return ZR_ERR_NOMEM;
		zr_free(e);
		return ZR_ERR_NOSPACE;
	}
	was_empty = evq_head == NULL;
	if (evq_tail != NULL)
		evq_tail->ev_next = e;
	else
		evq_head = e;
	evq_tail = e;
	evq_count++;
	zr_spin_unlock(&urep_evq_mx);
	if (was_empty)
		zr_event_wake_up(&urep_ev);
	return 0;
}

static struct urep_event *
take_head(void)
{
	struct urep_event *e;

	zr_spin_lock(&urep_evq_mx);
	if ((e = evq_head) != NULL) {
		evq_head = e->ev_next;
		if (evq_head == NULL)
			evq_tail = NULL;
		evq_count--;
	}
	zr_spin_unlock(&urep_evq_mx);
	return e;
}

static int
queue_not_empty(zr_event *ev, void *arg)
{
	(void)ev, (void)arg;
	return __atomic_load_n(&evq_head, __ATOMIC_ACQUIRE) != NULL;
}

int
qva_ioc_get_dev_event(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
    uint32_t *out_used)
{
	zr_time now;
	zr_time_interval wait = {UREP_WAIT_SEC, 0};
	struct urep_event *e;
	int rc;

	(void)dom;
	if (!urep_ready || out == NULL || out_used == NULL)
		return ZR_ERR_INVAL;
	zr_get_utc_time(&now);
	zr_spin_lock(&urep_evq_mx);
	last_reader = now;
	zr_spin_unlock(&urep_evq_mx);
	if ((e = take_head()) == NULL) {
		(void)zr_event_wait_for(&urep_ev, 0, &wait, queue_not_empty, NULL);
		e = take_head();
	}
	if (e == NULL)
		return ZR_ERR_TIMEOUT;
	if (e->ev_size > out_len) {
		zr_free(e);
		return ZR_ERR_INVAL;
	}
	rc = zr_copy_mode(out, e->ev_bytes, e->ev_size, mode);
	if (rc == 0)
		*out_used = e->ev_size;
	zr_free(e);
	return rc;
}

/* Rating 0 without the block flag configures instead of answering. */
static void
configure(const uint8_t *rec)
{
	const char *text = (const char *)rec + 9;

	if (rec[8] & UREP_RATE_F_LOCALE) {
		urep_set_default_locale(text);
		return;
	}
	zr_spin_lock(&urep_evq_mx);
	zr_memcpy(rating_server, text, sizeof(rating_server));
	rating_server[sizeof(rating_server) - 1] = '\0';
	zr_spin_unlock(&urep_evq_mx);
}

/* The answer for a pending request of a live connection (its lock held). */
static void
answer(struct core_dom_sdh_object *dom, struct conntrack_conn *c, struct ct_tcp_data *d,
    const uint8_t *rec)
{
	struct urep_conn *u = d->tcd_urep.ur_state;

	u->uc_flags &= (uint8_t)~UREP_F_PENDING;
	u->uc_rating = get_le32(rec + 4);
	if (rec[8] & UREP_RATE_F_BLOCK) {
		if (u->uc_link == NULL) {
			u->uc_link = zr_alloc(UREP_LINK_MAX + 1);
			if (u->uc_link != NULL)
				zr_string_copy(u->uc_link, UREP_LINK_MAX + 1, (const char *)rec + 9, UREP_LINK_MAX);
		}
		u->uc_flags |= UREP_F_BLOCKED;
		urep_inject_redirect(dom, d->tcd_payload, 1);
		return;
	}
	if ((urep_block_mode & (UREP_BM_HOLD_REQUEST | UREP_BM_REPLAY)) ==
	    (UREP_BM_HOLD_REQUEST | UREP_BM_REPLAY) && u->uc_held != NULL)
		urep_replay_request(dom, c, u);
	if (d->tcd_tracker != NULL)
		qva_slim_unjam(d->tcd_tracker);
}

int
qva_ioc_rate_urep(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int mode)
{
	uint8_t rec[UREP_RATE_SIZE];
	struct urep_map_slot slot;
	struct conntrack_conn *c;
	struct ct_tcp_data *d;
	uint32_t id;
	int rc;

	if (!urep_ready || in == NULL || in_len < UREP_RATE_SIZE)
		return ZR_ERR_INVAL;
	if ((rc = zr_copy_mode(rec, in, sizeof(rec), mode)) != 0)
		return rc;
	rec[136] = '\0';
	id = get_le32(rec);
	if (get_le32(rec + 4) == 0 && !(rec[8] & UREP_RATE_F_BLOCK)) {
		configure(rec);
		return 0;
	}
	zr_spin_lock(&urep_evq_mx);
	slot = urep_map[id & (UREP_MAP_SLOTS - 1)];
	if (slot.ms_in_use && slot.ms_id == id)
		urep_map[id & (UREP_MAP_SLOTS - 1)].ms_in_use = 0;
	zr_spin_unlock(&urep_evq_mx);
	if (!slot.ms_in_use || slot.ms_id != id) {
		ZR_TRACE(2, "net.urep", "urep request mismatch found id %d", (int)id);
		return ZR_ERR_INVAL;
	}
	if (dom == NULL)
		return 0;
	c = lookup_conn_by_key(&slot.ms_key, conntrack_dom_table(dom));
	if (c == NULL || c->ctc_proto != CT_PROTO_TCP) {
		ZR_TRACE(2, "net.urep", "tcp connection already closed");
		return 0;
	}
	zr_spin_lock(&c->ctc_lock);
	d = qv_tcp_conn_tcpdata(c);
	if (d == NULL || d->tcd_payload == NULL || d->tcd_urep.ur_state == NULL) {
		ZR_TRACE(2, "net.urep", "tcp connection already closed");
	} else if (!(((struct urep_conn *)d->tcd_urep.ur_state)->uc_flags & UREP_F_PENDING)) {
		ZR_TRACE(2, "net.urep", "!connection not pending");
	} else {
		answer(dom, c, d, rec);
	}
	zr_spin_unlock(&c->ctc_lock);
	return 0;
}
