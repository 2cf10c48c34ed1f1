/*
 * Key requests to the agent ("core:ssl"). A ClientKeyExchange queues an
 * 80-byte request record and the message body in a ring of 100 records (99
 * usable) over a 64 KiB data ring; the agent reads them from minor 1 and
 * answers each with ioctl 13. Meanwhile the connection is held: its packets
 * are dropped, the first one kept. The answer installs the keys (or the
 * failure), runs the client bytes buffered during the wait, clears the hold
 * under the connection's lock, then replays the kept packet through the
 * packet hook with no lock held, and injects it when it passes. There is no
 * time-out: a request never answered holds its connection until it expires.
 *
 * Request record (little-endian):
 *   0 data length, 4 SSL key id, 8 domain id, 12 0, 16 connection key (48),
 *   64 key exchange (1 RSA), 68 version major, 69 minor, 70 0,
 *   72 position in the data ring, 76 0; the data follows it in a read.
 * Answer: 0 secret length (0: failed), 4 0, 8 domain id, 12 -, 16 connection
 *   key (48), 64 the secret.
 */
#include "conntrack.h"
#include "core_dom.h"
#include "core_inject.h"
#include "qva_ioctl.h"
#include "qva_stats.h"
#include "qvx_engine.h"
#include "ssl_int.h"
#include "zr_trace.h"

#define SSL_REQ_SIZE 80
#define SSL_REQ_SLOTS 100
#define SSL_REQ_DATA_MAX 2048
#define SSL_DATA_RING 65536
#define SSL_RESP_MIN 72
#define SSL_RESP_SECRET 64
#define SSL_REPLAY_MASK 0xFFFFFFF0u

static struct {
	uint8_t ssl_requests[SSL_REQ_SLOTS][SSL_REQ_SIZE]; /* [ssl_lock] */
	uint32_t rix, wix;                                 /* [ssl_lock; read atomically] */
	uint8_t ssl_key_data[SSL_DATA_RING];               /* [ssl_lock] */
	uint32_t dwpos, drpos;                             /* [ssl_lock] */
	zr_spinlock ssl_lock;
	zr_event zr_ssl_event;
	void (*notify)(void *);
	void *notify_arg;
	int up;
} ring;

static void
put_le32(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
	p[2] = (uint8_t)(v >> 16);
	p[3] = (uint8_t)(v >> 24);
}

static uint32_t
get_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* ---- The ring --------------------------------------------------------------- */

int
ssl_init_request(void)
{
	int rc;

	ring.rix = ring.wix = ring.dwpos = ring.drpos = 0;
	ring.notify = NULL;
	ring.notify_arg = NULL;
	if ((rc = zr_spinlock_init(&ring.ssl_lock, 0)) != 0)
		return rc;
	if ((rc = zr_event_init(&ring.zr_ssl_event)) != 0) {
		zr_spinlock_clear(&ring.ssl_lock);
		return rc;
	}
	ring.up = 1;
	return 0;
}

void
ssl_exit_request(void)
{
	if (!ring.up)
		return;
	ring.up = 0;
	zr_event_destroy(&ring.zr_ssl_event);
	zr_spinlock_clear(&ring.ssl_lock);
	ssl_wipe(ring.ssl_key_data, sizeof(ring.ssl_key_data));
}

int
core_ssl_init(void)
{
	int rc;

	if ((rc = ssl_init_request()) != 0)
		return rc;
	if ((rc = ssl_init_session()) != 0)
		ssl_exit_request();
	return rc;
}

void
core_ssl_exit(void)
{
	ssl_exit_session();
	ssl_exit_request();
}

void
core_ssl_register_event(void (*fn)(void *), void *arg)
{
	zr_spin_lock(&ring.ssl_lock);
	ring.notify = fn;
	ring.notify_arg = arg;
	zr_spin_unlock(&ring.ssl_lock);
}

void
core_ssl_unregister_event(void)
{
	core_ssl_register_event(NULL, NULL);
}

/* Where len bytes of data go in the data ring, or -1 without room. */
static int64_t
data_place(uint32_t len)
{
	if (ring.dwpos >= ring.drpos) {
		if (SSL_DATA_RING - ring.dwpos >= len)
			return ring.dwpos;
		if (ring.drpos > 0 && ring.drpos - 1 >= len)
			return 0;
		return -1;
	}
	return ring.drpos - ring.dwpos - 1 >= len ? (int64_t)ring.dwpos : -1;
}

int
zr_ssl_add(const uint8_t *rec, const uint8_t *data, uint32_t len)
{
	void (*notify)(void *) = NULL;
	void *arg = NULL;
	int was_empty;
	int64_t at;
	uint8_t *slot;

	if (len > SSL_REQ_DATA_MAX)
		return ZR_ERR_NOSPACE;
	if (!ring.up)
		return ZR_ERR_LOG_FULL;
	zr_spin_lock(&ring.ssl_lock);
	if ((ring.wix + 1) % SSL_REQ_SLOTS == ring.rix || (at = data_place(len)) < 0) {
		zr_spin_unlock(&ring.ssl_lock);
		return ZR_ERR_LOG_FULL;
	}
	slot = ring.ssl_requests[ring.wix];
	zr_memcpy(slot, rec, SSL_REQ_SIZE);
	zr_memcpy(ring.ssl_key_data + at, data, len);
	put_le32(slot, len);
	put_le32(slot + 72, (uint32_t)at);
	ring.dwpos = (uint32_t)at + len;
	was_empty = ring.rix == ring.wix;
	__atomic_store_n(&ring.wix, (ring.wix + 1) % SSL_REQ_SLOTS, __ATOMIC_RELEASE);
	if (was_empty) {
		notify = ring.notify;
		arg = ring.notify_arg;
	}
	zr_spin_unlock(&ring.ssl_lock);
	if (was_empty) {
		zr_event_wake_up(&ring.zr_ssl_event);
		if (notify != NULL)
			notify(arg);
	}
	return 0;
}

static int
ring_has_request(zr_event *event, void *arg)
{
	(void)event, (void)arg;
	return __atomic_load_n(&ring.rix, __ATOMIC_ACQUIRE) !=
	    __atomic_load_n(&ring.wix, __ATOMIC_ACQUIRE);
}

int
zr_ssl_wait_for_data(uint32_t flags, zr_time_interval *timeout)
{
	if (!ring.up)
		return ZR_ERR_UNAVAIL;
	return zr_event_wait_for(&ring.zr_ssl_event, flags, timeout, ring_has_request, NULL);
}

/* Copies the oldest request to buf + at; its size, or 0 when it does not
 * fit, or a copy error. */
static int
copy_one(uint8_t *buf, uint32_t space, int mode)
{
	const uint8_t *rec = ring.ssl_requests[ring.rix];
	uint32_t len = get_le32(rec), pos = get_le32(rec + 72);
	int rc;

	if (space < SSL_REQ_SIZE || space - SSL_REQ_SIZE < len)
		return 0;
	if ((rc = zr_copy_mode(buf, rec, SSL_REQ_SIZE, mode)) != 0 ||
	    (rc = zr_copy_mode(buf + SSL_REQ_SIZE, ring.ssl_key_data + pos, len, mode)) != 0)
		return rc;
	ssl_wipe(ring.ssl_key_data + pos, len);
	ring.drpos = pos + len;
	__atomic_store_n(&ring.rix, (ring.rix + 1) % SSL_REQ_SLOTS, __ATOMIC_RELEASE);
	return (int)(SSL_REQ_SIZE + len);
}

int
zr_ssl_get(void *buf, uint32_t len, uint32_t *copied, int mode)
{
	uint32_t at = 0;
	int rc = 0;

	*copied = 0;
	if (len < SSL_REQ_SIZE)
		return ZR_ERR_NOSPACE;
	if (!ring.up)
		return ZR_ERR_UNAVAIL;
	zr_spin_lock(&ring.ssl_lock);
	while (ring.rix != ring.wix) {
		if ((rc = copy_one((uint8_t *)buf + at, len - at, mode)) <= 0)
			break;
		at += (uint32_t)rc;
		rc = 0;
	}
	zr_spin_unlock(&ring.ssl_lock);
	*copied = at;
	if (at != 0)
		return 0;
	if (rc < 0)
		return rc;
	return ring_has_request(NULL, NULL) ? ZR_ERR_NOSPACE : ZR_ERR_UNAVAIL;
}

/* ---- The request of a connection ------------------------------------------------ */

int
ssl_request_key(struct ssl_ctx *s, const uint8_t *body, uint32_t len)
{
	uint8_t rec[SSL_REQ_SIZE];

	zr_memset(rec, 0, sizeof(rec));
	put_le32(rec + 4, s->ssl_key_id);
	put_le32(rec + 8, s->dom_id);
	zr_memcpy(rec + 16, s->conn_key, SSL_CONN_KEY_SIZE);
	put_le32(rec + 64, s->keyx);
	rec[68] = s->version[0];
	rec[69] = s->version[1];
	if (zr_ssl_add(rec, body, len) != 0) {
		setError(s, SSL_E_QUEUE, NULL);
		return SSL_ST_ERROR;
	}
	s->request_state = 1;
	QVA_STAT_INC(QVA_STAT_SSL_KEY_REQUESTS);
	s->server_state = SSL_SRV_KEYX_SENT;
	return SSL_ST_WAIT_KEY;
}

/* ---- The hold ------------------------------------------------------------------ */

/* The SSL context of a TCP connection, read under its lock. */
static struct ssl_ctx *
conn_ssl(struct conntrack_conn *c, const char **why)
{
	struct ct_tcp_data *d;

	if (c->ctc_proto != CT_PROTO_TCP || (d = qv_tcp_conn_tcpdata(c)) == NULL) {
		*why = "not tcp";
		return NULL;
	}
	if (d->tcd_payload == NULL) {
		*why = "no constate";
		return NULL;
	}
	if (d->tcd_payload->cs_ssl == NULL)
		*why = "no ssl context";
	return d->tcd_payload->cs_ssl;
}

int
zr_ssl_packet_on_busy(struct conntrack_conn *c, struct core_pkt *pkt)
{
	struct fake_pkt *copy;
	struct ssl_ctx *s;
	const char *why;

	zr_spin_lock(&c->ctc_lock);
	s = conn_ssl(c, &why);
	if (s != NULL && s->held == NULL && fake_pkt_new_copy_from_core_pkt(&copy, pkt, 0) == 0) {
		zr_spin_lock(&s->lock);
		if (s->held == NULL) {
			s->held = copy;
			copy = NULL;
		}
		zr_spin_unlock(&s->lock);
		fake_pkt_delete(copy);
	}
	zr_spin_unlock(&c->ctc_lock);
	return 0;
}

/* Installs the answer's secret, or the failure of a bad one. */
static void
install_answer(struct ssl_ctx *s, const uint8_t *in, uint32_t in_len)
{
	uint32_t len = get_le32(in);

	if (len == 0 || len < 2 || len > in_len - SSL_RESP_SECRET)
		setError(s, SSL_E_DECRYPT, NULL);
	else if (ssl_setPreMasterSecret(s, in + SSL_RESP_SECRET, len))
		(void)ssl_makeMasterSecret(s);
	s->request_state = 0;
	QVA_STAT_INC(QVA_STAT_SSL_KEY_EXCHANGES);
}

/* The client bytes that arrived with or after the ClientKeyExchange, now
 * that the keys are known; their plain text waits for the next client data
 * to reach the engine in the connection's own context. */
static void
run_buffered(struct ssl_ctx *s)
{
	struct ssl_outbuf *out = NULL, **tail = &s->pending;

	if (s->error != 0 || s->dir[SSL_FROM_CLIENT].buf_len == 0)
		return;
	(void)ssl_Recv(s, 0, NULL, 0, &out);
	while (*tail != NULL)
		tail = &(*tail)->ob_next;
	*tail = out;
}

void
ssl_answer_context(struct ssl_ctx *s, const uint8_t *in, uint32_t in_len)
{
	if (!s->request_state)
		return;
	install_answer(s, in, in_len);
	run_buffered(s);
}

/* Replays the held packet through the hook; injected when it passes. */
static void
replay(struct core_dom_sdh_object *dom, struct fake_pkt *held)
{
	int out = (held->flags & FAKE_PKT_OUTGOING) != 0;
	struct zrdev *dev;
	struct fake_pkt *fp;
	int v = CORE_VERDICT_DROP;

	if (fake_zrdev_new_from_id(&dev, dom, held->id) != 0)
		return;
	if (fake_pkt_new_from_buffer(&fp, held->frame, held->frame_len, held->id, out, 0) == 0) {
		v = core_pkt_hook(&fp->zp, dev, out, SSL_REPLAY_MASK);
		fake_pkt_delete(fp);
	}
	fake_zrdev_delete(dev);
	if (v != CORE_VERDICT_PASS || held->trans == NULL)
		return;
	if (held->ethertype == ETHERTYPE_IP)
		(void)core_inject_tcp_pkt(held->frame, held->link_len, held->net, held->trans,
		    held->trans_len, held->payload, held->payload_len, dom, held->id,
		    out ? ZR_INJECT_OUT : 0);
	else
		(void)core_inject_tcp6_pkt(held->frame, held->link_len, held->net, held->net_len,
		    held->trans, held->trans_len, held->payload, held->payload_len, dom, held->id,
		    out ? ZR_INJECT_OUT : 0);
}

/* Steps under the connection's lock; the held packet, taken. */
static struct fake_pkt *
answer_conn(struct conntrack_conn *c, const uint8_t *in, uint32_t in_len)
{
	struct fake_pkt *held = NULL;
	struct ssl_ctx *s;
	const char *why = NULL;

	zr_spin_lock(&c->ctc_lock);
	if ((s = conn_ssl(c, &why)) == NULL) {
		zr_spin_unlock(&c->ctc_lock);
		ZR_TRACE(3, "ssl", "key response: %s", why);
		return NULL;
	}
	ssl_answer_context(s, in, in_len);
	__atomic_and_fetch(&c->ctc_flags, ~(uint32_t)CT_CONN_SSL_BUSY, __ATOMIC_RELEASE);
	zr_spin_lock(&s->lock);
	held = s->held;
	s->held = NULL;
	zr_spin_unlock(&s->lock);
	zr_spin_unlock(&c->ctc_lock);
	return held;
}

void
ssl_key_response(struct conntrack_table *t, const uint8_t *in, uint32_t in_len)
{
	struct conntrack_key key;
	struct conntrack_conn *c;
	struct fake_pkt *held = NULL;

	zr_memcpy(key.ck_bytes, in + 16, sizeof(key.ck_bytes));
	if (t != NULL && (c = lookup_conn_by_key(&key, t)) != NULL)
		held = answer_conn(c, in, in_len);
	else
		ZR_TRACE(3, "ssl", "key response: no connection");
	if (held != NULL) {
		replay(t->ct_dom, held);
		fake_pkt_delete(held);
	}
}

int
zr_ssl_response(const void *in, uint32_t in_len, int mode)
{
	uint8_t *copy;
	int rc;

	if (in == NULL || in_len < SSL_RESP_MIN)
		return ZR_ERR_NOSPACE;
	if ((copy = zr_alloc(in_len)) == NULL)
		return ZR_ERR_NOMEM;
	if ((rc = zr_copy_mode(copy, in, in_len, mode)) != 0) {
		zr_free(copy);
		return rc;
	}
	if (get_le32(copy + 8) != QVA_DOMAIN_ID)
		zr_warn("zr_ssl_response: domain id %u, using the single domain\n",
		    get_le32(copy + 8));
	ssl_key_response(conntrack_dom_table(core_dom_alloc()), copy, in_len);
	ssl_wipe_free(copy, in_len);
	QVA_STAT_INC(QVA_STAT_SSL_KEY_RESPONSES);
	return 0;
}
