/*
 * The TLS pseudo-random functions over the driver's HMAC: TLS 1.0 (RFC
 * 2246: P_MD5 of the secret's first half XOR P_SHA1 of its second half, the
 * halves sharing the middle byte of an odd secret) and TLS 1.2 (RFC 5246:
 * P_SHA256 of the whole secret).
 */
#include "ssl_hmac.h"
#include "ssl_int.h"

static void
get_xor(uint8_t *out, const uint8_t *in, uint32_t n)
{
	for (uint32_t i = 0; i < n; i++)
		out[i] ^= in[i];
}

/* P_hash(secret, label || seed) cut to out_len, written (xor 0) or XORed
 * into out. */
static void
pHash(const struct hmac_digest *md, const uint8_t *secret, uint32_t secret_len,
    const char *label, uint32_t label_len, const uint8_t *seed, uint32_t seed_len,
    uint8_t *out, uint32_t out_len, int xor)
{
	struct hmac_ctx ctx;
	uint8_t a[HMAC_MAX_DIGEST], chunk[HMAC_MAX_DIGEST];
	uint32_t ds = md->digest_size, at = 0;

	zr_memset(&ctx, 0, sizeof(ctx));
	(void)hMAC_Init(&ctx, md, secret, secret_len);
	hMAC_Update(&ctx, label, label_len);
	hMAC_GetDigest(&ctx, a, seed, seed_len);
	while (at < out_len) {
		uint32_t n = out_len - at < ds ? out_len - at : ds;

		hMAC_Update(&ctx, a, ds);
		hMAC_Update(&ctx, label, label_len);
		hMAC_GetDigest(&ctx, chunk, seed, seed_len);
		if (xor)
			get_xor(out + at, chunk, n);
		else
			zr_memcpy(out + at, chunk, n);
		at += n;
		hMAC_GetDigest(&ctx, a, a, ds);
	}
	hmac_ctx_wipe(&ctx);
	ssl_wipe(a, sizeof(a));
	ssl_wipe(chunk, sizeof(chunk));
}

void
PRF(uint8_t *out, uint32_t out_len, const uint8_t *secret, uint32_t secret_len,
    const char *label, uint32_t label_len, const uint8_t *seed, uint32_t seed_len)
{
	uint32_t half = (secret_len + 1) / 2;

	pHash(&hmac_md5, secret, half, label, label_len, seed, seed_len, out, out_len, 0);
	pHash(&hmac_sha1, secret + secret_len - half, half, label, label_len, seed, seed_len, out,
	    out_len, 1);
}

void
PRF12(uint8_t *out, uint32_t out_len, const uint8_t *secret, uint32_t secret_len,
    const char *label, uint32_t label_len, const uint8_t *seed, uint32_t seed_len)
{
	pHash(&hmac_sha256, secret, secret_len, label, label_len, seed, seed_len, out, out_len, 0);
}

void
ssl_prf(const struct ssl_ctx *s, uint8_t *out, uint32_t out_len, const uint8_t *secret,
    uint32_t secret_len, const char *label, const uint8_t *seed, uint32_t seed_len)
{
	uint32_t label_len = (uint32_t)zr_string_length(label, 64);

	if (s->version[1] >= 3)
		PRF12(out, out_len, secret, secret_len, label, label_len, seed, seed_len);
	else
		PRF(out, out_len, secret, secret_len, label, label_len, seed, seed_len);
}
