/*
 * Digests and the keyed-hash routine of the driver (RFC 2104). SHA-1 is the
 * driver's own; MD5 and SHA-256 are libcrypto's, built into the driver.
 *
 *   ssl_sha1.c  SHA-1 (FIPS 180-4)
 *   ssl_hmac.c  the HMAC context over a digest descriptor, and the
 *               descriptors hmac_sha1, hmac_md5 and hmac_sha256 (the last
 *               two over libcrypto's digests, built into the driver)
 *
 * A context holds key material (the padded key blocks and the digest state
 * after them): its owner wipes it with hmac_ctx_wipe before freeing it.
 * Nothing here keeps global state; a context is used by one thread at a
 * time.
 */
#ifndef SSL_HMAC_H
#define SSL_HMAC_H

#include <stddef.h>
#include <stdint.h>

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/md5.h>
#include <openssl/sha.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SHA1_BLOCK_SIZE 64
#define SHA1_DIGEST_SIZE 20

struct sha1_ctx {
	uint32_t h[5];
	uint64_t bytes;                /* message bytes so far */
	uint8_t buf[SHA1_BLOCK_SIZE];  /* bytes waiting for a whole block */
	uint32_t used;                 /* bytes in buf */
};

void sha1_init(struct sha1_ctx *c);
void sha1_update(struct sha1_ctx *c, const void *data, size_t len);
/* Writes the 20-byte digest; the context must be initialised again before
 * another message. */
void sha1_final(struct sha1_ctx *c, uint8_t *digest);

#define HMAC_MAX_BLOCK 64
#define HMAC_MAX_DIGEST 32

/* The digest state any descriptor may use. */
union hmac_digest_state {
	struct sha1_ctx sha1;
	MD5_CTX md5;
	SHA256_CTX sha256;
};

/* A digest an HMAC context can be bound to. */
struct hmac_digest {
	uint32_t block_size;   /* at most HMAC_MAX_BLOCK */
	uint32_t digest_size;  /* at most HMAC_MAX_DIGEST */
	void (*init)(union hmac_digest_state *s);
	void (*update)(union hmac_digest_state *s, const void *data, size_t len);
	void (*final)(union hmac_digest_state *s, uint8_t *digest);
};

extern const struct hmac_digest hmac_sha1;
extern const struct hmac_digest hmac_md5;
extern const struct hmac_digest hmac_sha256;

struct hmac_ctx {
	const struct hmac_digest *md;     /* the bound digest, NULL before the first init */
	union hmac_digest_state state;
	int inner_keyed;                  /* the inner block went into this message */
	uint8_t ipad[HMAC_MAX_BLOCK];     /* key XOR 0x36 */
	uint8_t opad[HMAC_MAX_BLOCK];     /* key XOR 0x5C */
	uint8_t inner[HMAC_MAX_DIGEST];   /* the inner digest of the message */
};

/*
 * Binds md (NULL keeps the bound one) and sets the key: a key longer than
 * the block is replaced by its digest, then zero-padded to the block. 0, or
 * -10003 without a digest to use, or without key bytes for a non-zero length.
 */
int hMAC_Init(struct hmac_ctx *ctx, const struct hmac_digest *md, const void *key, size_t key_len);
void hMAC_Update(struct hmac_ctx *ctx, const void *data, size_t len);
/* Writes md->digest_size bytes; the key stays set for the next message. */
void hMAC_Final(struct hmac_ctx *ctx, uint8_t *digest);
/* hMAC_Update then hMAC_Final. */
void hMAC_GetDigest(struct hmac_ctx *ctx, uint8_t *digest, const void *data, size_t len);
/* Clears every byte of the context (key blocks included). */
void hmac_ctx_wipe(struct hmac_ctx *ctx);

#ifdef __cplusplus
}
#endif
#endif
