/*
 * HMAC (RFC 2104): H(K ^ opad || H(K ^ ipad || message)) over a bound
 * digest. The padded key blocks are kept in the context, so that one keying
 * serves any number of messages: the inner block is fed at the first update
 * of a message (or at the final of an empty one), and the final digest
 * re-initialises the state for the next.
 */
#include "ssl_hmac.h"
#include "zr_os.h"

static void
md_sha1_init(union hmac_digest_state *s)
{
	sha1_init(&s->sha1);
}

static void
md_sha1_update(union hmac_digest_state *s, const void *data, size_t len)
{
	sha1_update(&s->sha1, data, len);
}

static void
md_sha1_final(union hmac_digest_state *s, uint8_t *digest)
{
	sha1_final(&s->sha1, digest);
}

const struct hmac_digest hmac_sha1 = {
	SHA1_BLOCK_SIZE, SHA1_DIGEST_SIZE, md_sha1_init, md_sha1_update, md_sha1_final,
};

static void
md_md5_init(union hmac_digest_state *s)
{
	MD5_Init(&s->md5);
}

static void
md_md5_update(union hmac_digest_state *s, const void *data, size_t len)
{
	MD5_Update(&s->md5, data, len);
}

static void
md_md5_final(union hmac_digest_state *s, uint8_t *digest)
{
	MD5_Final(digest, &s->md5);
}

const struct hmac_digest hmac_md5 = {
	64, MD5_DIGEST_LENGTH, md_md5_init, md_md5_update, md_md5_final,
};

static void
md_sha256_init(union hmac_digest_state *s)
{
	SHA256_Init(&s->sha256);
}

static void
md_sha256_update(union hmac_digest_state *s, const void *data, size_t len)
{
	SHA256_Update(&s->sha256, data, len);
}

static void
md_sha256_final(union hmac_digest_state *s, uint8_t *digest)
{
	SHA256_Final(digest, &s->sha256);
}

const struct hmac_digest hmac_sha256 = {
	64, SHA256_DIGEST_LENGTH, md_sha256_init, md_sha256_update, md_sha256_final,
};

int
hMAC_Init(struct hmac_ctx *ctx, const struct hmac_digest *md, const void *key, size_t key_len)
{
	uint8_t block[HMAC_MAX_BLOCK];
	uint32_t bs;

	if (md != NULL)
		ctx->md = md;
	if (ctx->md == NULL || (key == NULL && key_len != 0))
		return ZR_ERR_INVAL;
	md = ctx->md;
	bs = md->block_size;
	zr_memset(block, 0, sizeof(block));
	md->init(&ctx->state);
	if (key_len > bs) {
		md->update(&ctx->state, key, key_len);
		md->final(&ctx->state, block);
		md->init(&ctx->state);
	} else if (key_len != 0) {
		zr_memcpy(block, key, key_len);
	}
	for (uint32_t i = 0; i < bs; i++) {
		ctx->ipad[i] = block[i] ^ 0x36;
		ctx->opad[i] = block[i] ^ 0x5C;
	}
	zr_memset(block, 0, sizeof(block));
	ctx->inner_keyed = 0;
	return 0;
}

static void
feed_inner_block(struct hmac_ctx *ctx)
{
	if (ctx->inner_keyed)
		return;
	ctx->md->update(&ctx->state, ctx->ipad, ctx->md->block_size);
	ctx->inner_keyed = 1;
}

void
hMAC_Update(struct hmac_ctx *ctx, const void *data, size_t len)
{
	if (NEVER(ctx->md == NULL))
		return;
	feed_inner_block(ctx);
	ctx->md->update(&ctx->state, data, len);
}

void
hMAC_Final(struct hmac_ctx *ctx, uint8_t *digest)
{
	const struct hmac_digest *md = ctx->md;

	if (NEVER(md == NULL))
		return;
	feed_inner_block(ctx);
	md->final(&ctx->state, ctx->inner);
	md->init(&ctx->state);
	md->update(&ctx->state, ctx->opad, md->block_size);
	md->update(&ctx->state, ctx->inner, md->digest_size);
	md->final(&ctx->state, digest);
	md->init(&ctx->state);
	ctx->inner_keyed = 0;
}

void
hMAC_GetDigest(struct hmac_ctx *ctx, uint8_t *digest, const void *data, size_t len)
{
	hMAC_Update(ctx, data, len);
	hMAC_Final(ctx, digest);
}

void
hmac_ctx_wipe(struct hmac_ctx *ctx)
{
	volatile uint8_t *p = (volatile uint8_t *)ctx;

	for (size_t i = 0; i < sizeof(*ctx); i++)
		p[i] = 0;
}
