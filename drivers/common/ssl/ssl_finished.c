/*
 * The handshake hash: every handshake message of both sides, in the order
 * parsed, kept as MD5 and SHA-1 (SSL 3.0 to TLS 1.1) and SHA-256 (TLS 1.2)
 * until both Finished messages are seen. It gives the session hash of
 * Extended Master Secret (through the ClientKeyExchange) and the verify data
 * each TLS Finished must carry: a mismatch means the keys are wrong, and
 * decryption ends (-314) rather than feeding garbage to the engine.
 */
#include "ssl_int.h"

#define SSL_VERIFY_SIZE 12

void
ssl_hash_init(struct ssl_ctx *s)
{
	MD5_Init(&s->hash.md5);
	SHA1_Init(&s->hash.sha1);
	SHA256_Init(&s->hash.sha256);
	s->hashing = 1;
}

void
ssl_hash_update(struct ssl_ctx *s, const uint8_t *data, uint32_t len)
{
	if (!s->hashing || len == 0)
		return;
	MD5_Update(&s->hash.md5, data, len);
	SHA1_Update(&s->hash.sha1, data, len);
	SHA256_Update(&s->hash.sha256, data, len);
}

/* The digest of the messages so far by the version; its length. */
static uint32_t
hash_now(const struct ssl_ctx *s, uint8_t *out)
{
	struct ssl_hsk_hash h = s->hash;
	uint32_t n;

	if (s->version[1] >= 3) {
		SHA256_Final(out, &h.sha256);
		n = SHA256_DIGEST_LENGTH;
	} else {
		MD5_Final(out, &h.md5);
		SHA1_Final(out + MD5_DIGEST_LENGTH, &h.sha1);
		n = MD5_DIGEST_LENGTH + SHA_DIGEST_LENGTH;
	}
	ssl_wipe(&h, sizeof(h));
	return n;
}

void
ssl_hash_snapshot(struct ssl_ctx *s)
{
	s->session_hash_len = hash_now(s, s->session_hash);
}

int
ssl_check_finished(struct ssl_ctx *s, const uint8_t *body, uint32_t len)
{
	uint8_t hash[SHA256_DIGEST_LENGTH + 4], want[SSL_VERIFY_SIZE];
	uint32_t n;
	int ok;

	if (!s->tls || !s->hashing)
		return 0;
	n = hash_now(s, hash);
	ssl_prf(s, want, sizeof(want), s->master, SSL_MASTER_SIZE,
	    s->from_server ? "server finished" : "client finished", hash, n);
	ok = len == SSL_VERIFY_SIZE && CRYPTO_memcmp(want, body, SSL_VERIFY_SIZE) == 0;
	ssl_wipe(want, sizeof(want));
	if (ok)
		return 0;
	setError(s, SSL_E_FINISHED, NULL);
	return SSL_E_FINISHED;
}
