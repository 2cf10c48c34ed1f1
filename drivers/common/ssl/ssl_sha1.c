/*
 * SHA-1 (FIPS 180-4): 64-byte blocks, big-endian words, a 20-byte digest.
 */
#include "ssl_hmac.h"
#include "zr_os.h"

static const uint32_t sha1_iv[5] = {
	0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u,
};

static uint32_t
rol(uint32_t x, unsigned n)
{
	return x << n | x >> (32 - n);
}

static uint32_t
load_be32(const uint8_t *b)
{
	return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

static void
store_be32(uint8_t *b, uint32_t v)
{
	b[0] = (uint8_t)(v >> 24);
	b[1] = (uint8_t)(v >> 16);
	b[2] = (uint8_t)(v >> 8);
	b[3] = (uint8_t)v;
}

/* The round function and constant of step t. */
static uint32_t
round_f(unsigned t, uint32_t b, uint32_t c, uint32_t d)
{
	if (t < 20)
		return ((b & c) | (~b & d)) + 0x5A827999u;
	if (t < 40)
		return (b ^ c ^ d) + 0x6ED9EBA1u;
	if (t < 60)
		return ((b & c) | (b & d) | (c & d)) + 0x8F1BBCDCu;
	return (b ^ c ^ d) + 0xCA62C1D6u;
}

static void
sha1_block(uint32_t h[5], const uint8_t *block)
{
	uint32_t w[80], a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

	for (unsigned t = 0; t < 16; t++)
		w[t] = load_be32(block + 4 * t);
	for (unsigned t = 16; t < 80; t++)
		w[t] = rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
	for (unsigned t = 0; t < 80; t++) {
		uint32_t tmp = rol(a, 5) + round_f(t, b, c, d) + e + w[t];

		e = d;
		d = c;
		c = rol(b, 30);
		b = a;
		a = tmp;
	}
	h[0] += a;
	h[1] += b;
	h[2] += c;
	h[3] += d;
	h[4] += e;
}

void
sha1_init(struct sha1_ctx *c)
{
	zr_memcpy(c->h, sha1_iv, sizeof(c->h));
	c->bytes = 0;
	c->used = 0;
}

void
sha1_update(struct sha1_ctx *c, const void *data, size_t len)
{
	const uint8_t *p = data;

	c->bytes += len;
	if (c->used != 0) {
		size_t n = SHA1_BLOCK_SIZE - c->used;

		if (n > len)
			n = len;
		zr_memcpy(c->buf + c->used, p, n);
		c->used += (uint32_t)n;
		p += n;
		len -= n;
		if (c->used < SHA1_BLOCK_SIZE)
			return;
		sha1_block(c->h, c->buf);
		c->used = 0;
	}
	for (; len >= SHA1_BLOCK_SIZE; p += SHA1_BLOCK_SIZE, len -= SHA1_BLOCK_SIZE)
		sha1_block(c->h, p);
	zr_memcpy(c->buf, p, len);
	c->used = (uint32_t)len;
}

/* The message is padded with 0x80, zeros and its length in bits (64-bit
 * big-endian) to a whole number of blocks. */
void
sha1_final(struct sha1_ctx *c, uint8_t *digest)
{
	uint64_t bits = c->bytes * 8;

	c->buf[c->used++] = 0x80;
	if (c->used > SHA1_BLOCK_SIZE - 8) {
		zr_memset(c->buf + c->used, 0, SHA1_BLOCK_SIZE - c->used);
		sha1_block(c->h, c->buf);
		c->used = 0;
	}
	zr_memset(c->buf + c->used, 0, SHA1_BLOCK_SIZE - 8 - c->used);
	store_be32(c->buf + 56, (uint32_t)(bits >> 32));
	store_be32(c->buf + 60, (uint32_t)bits);
	sha1_block(c->h, c->buf);
	for (unsigned i = 0; i < 5; i++)
		store_be32(digest + 4 * i, c->h[i]);
}
