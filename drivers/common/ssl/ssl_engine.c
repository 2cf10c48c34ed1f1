/*
 * The SSL context of a decrypted connection: made when the connection's
 * type names an SSL key id, freed with the connection's payload state or
 * when the payload glue gives up on it after an error. Secrets are wiped
 * before their memory is freed.
 */
#include <stdarg.h>

#include "conntrack.h"
#include "core_inject.h"
#include "qva_stats.h"
#include "ssl_int.h"

void
ssl_wipe(void *p, size_t n)
{
	if (p != NULL)
		OPENSSL_cleanse(p, n);
}

void
ssl_wipe_free(void *p, size_t n)
{
	if (p == NULL)
		return;
	ssl_wipe(p, n);
	zr_free(p);
}

void *
ssl_init_connection(uint32_t ssl_key_id, struct conntrack_conn *c, uint32_t dom_id)
{
	struct ssl_ctx *s;

	if ((s = zr_zalloc(sizeof(*s))) == NULL)
		return NULL;
	if (zr_spinlock_init(&s->lock, 0) != 0) {
		zr_free(s);
		return NULL;
	}
	s->dir[0].phase = s->dir[1].phase = SSL_PHASE_INITIAL;
	s->ssl_key_id = ssl_key_id;
	s->dom_id = dom_id;
	s->conn = c;
	if (c != NULL) {
		struct conntrack_key key;

		zr_memset(&key, 0, sizeof(key));
		conntrack_get_key(c, &key);
		zr_memcpy(s->conn_key, key.ck_bytes, sizeof(key.ck_bytes));
	}
	ssl_hash_init(s);
	QVA_STAT_INC(QVA_STAT_SSL_INIT_CONNECTION);
	return s;
}

void
ssl_exit_connection(void *ssl)
{
	struct ssl_ctx *s = ssl;
	struct fake_pkt *held;

	if (s == NULL)
		return;
	ssl_wipe_free(s->pre_master, s->pre_master_len);
	for (int d = 0; d < 2; d++)
		ssl_wipe_free(s->dir[d].buf, s->dir[d].buf_len);
	zr_free(s->note);
	while (s->pending != NULL) {
		struct ssl_outbuf *b = s->pending;

		s->pending = b->ob_next;
		ssl_wipe_free(b, sizeof(*b) + b->ob_len);
	}
	if (s->request_state)
		QVA_STAT_INC(QVA_STAT_SSL_KEY_DELETIONS);
	zr_spin_lock(&s->lock);
	held = s->held;
	s->held = NULL;
	zr_spin_unlock(&s->lock);
	fake_pkt_delete(held);
	ssl_clear_keys(s);
	zr_spinlock_clear(&s->lock);
	QVA_STAT_INC(QVA_STAT_SSL_EXIT_CONNECTION);
	ssl_wipe_free(s, sizeof(*s));
}

int
getError(void *ssl)
{
	return ssl != NULL ? ((struct ssl_ctx *)ssl)->error : 0;
}

const char *
getErrorNote(void *ssl)
{
	return ssl != NULL ? ((struct ssl_ctx *)ssl)->note : NULL;
}

/* Stores the code and, with a format, the note (made once, at most 16
 * characters). */
void
setError(struct ssl_ctx *s, int code, const char *fmt, ...)
{
	va_list ap;

	s->error = code;
	if (fmt == NULL || s->note != NULL)
		return;
	if ((s->note = zr_zalloc(SSL_NOTE_MAX + 1)) == NULL)
		return;
	va_start(ap, fmt);
	(void)zr_vsnprintf(s->note, SSL_NOTE_MAX + 1, fmt, ap);
	va_end(ap);
}
