/*
 * zs_zlib_bio.c - the zlib filter BIO (see zs_zlib_bio.h for the contract).
 */
#include "zs_zlib_bio.h"

#include <assert.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/comperr.h>
#include <openssl/err.h>
#include <zlib.h>

#define ZS_BUF 16384

enum zs_mode { ZS_IDLE, ZS_WRITING, ZS_READING };

struct zs_ctx {
	z_stream zs_z;
	enum zs_mode zs_mode;
	int zs_zinit;              /* deflateInit/inflateInit done */
	int zs_done;               /* stream finished (written or read to its end) */
	int zs_failed;             /* a hard error happened; every call fails */
	uint64_t zs_max;           /* bound on inflated bytes */
	uint64_t zs_total;         /* inflated bytes so far */
	unsigned char zs_buf[ZS_BUF];
	size_t zs_pos, zs_len;     /* writing: pending compressed bytes zs_buf[pos..len) */
};

static BIO_METHOD *zs_method;
static int zs_method_type;
static pthread_once_t zs_method_once = PTHREAD_ONCE_INIT;

static void zs_fail(struct zs_ctx *c, const char *why)
{
	c->zs_failed = 1;
	ERR_raise_data(ERR_LIB_COMP, c->zs_mode == ZS_WRITING ? COMP_R_ZLIB_DEFLATE_ERROR : COMP_R_ZLIB_INFLATE_ERROR,
		       "%s", why);
}

static int zs_create(BIO *b)
{
	struct zs_ctx *c = calloc(1, sizeof(*c));

	if (c == NULL)
		return 0;
	c->zs_max = ZS_DEFAULT_MAX_INFLATED;
	BIO_set_data(b, c);
	BIO_set_init(b, 1);
	return 1;
}

/* Sends pending compressed bytes on; 1 when all went, 0 on retry, -1 on error. */
static int zs_drain(BIO *b, struct zs_ctx *c)
{
	BIO *next = BIO_next(b);

	while (c->zs_pos < c->zs_len) {
		int w = BIO_write(next, c->zs_buf + c->zs_pos, (int)(c->zs_len - c->zs_pos));
		if (w <= 0) {
			BIO_copy_next_retry(b);
			if (BIO_should_retry(b))
				return 0;
			zs_fail(c, "write to next BIO failed");
			return -1;
		}
		c->zs_pos += (size_t)w;
	}
	c->zs_pos = c->zs_len = 0;
	return 1;
}

/* Deflates with flush until zlib wants more input (or, with Z_FINISH, ends). */
static int zs_deflate(BIO *b, struct zs_ctx *c, int flush)
{
	for (;;) {
		int r, d = zs_drain(b, c);
		if (d <= 0)
			return d;
		if (c->zs_done)
			return 1;
		c->zs_z.next_out = c->zs_buf;
		c->zs_z.avail_out = ZS_BUF;
		r = deflate(&c->zs_z, flush);
		if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
			zs_fail(c, c->zs_z.msg ? c->zs_z.msg : "deflate failed");
			return -1;
		}
		c->zs_len = ZS_BUF - c->zs_z.avail_out;
		if (r == Z_STREAM_END)
			c->zs_done = 1;
		if (c->zs_len == 0 && c->zs_z.avail_in == 0 && flush != Z_FINISH)
			return 1;
	}
}

static int zs_start(struct zs_ctx *c, enum zs_mode mode)
{
	if (c->zs_mode == mode)
		return 0;
	if (c->zs_mode != ZS_IDLE) {
		zs_fail(c, "zlib BIO used for reading and writing");
		return -1;
	}
	c->zs_mode = mode;
	if ((mode == ZS_WRITING ? deflateInit(&c->zs_z, Z_DEFAULT_COMPRESSION) : inflateInit(&c->zs_z)) != Z_OK) {
		zs_fail(c, "zlib init failed");
		return -1;
	}
	c->zs_zinit = 1;
	return 0;
}

static int zs_write(BIO *b, const char *in, int inl)
{
	struct zs_ctx *c = BIO_get_data(b);
	int r;

	BIO_clear_retry_flags(b);
	if (c->zs_failed || in == NULL || inl < 0 || BIO_next(b) == NULL || zs_start(c, ZS_WRITING) != 0)
		return -1;
	if (c->zs_done) {
		zs_fail(c, "write after the end of the zlib stream");
		return -1;
	}
	/* Earlier output still waiting: the caller's retry must not add input. */
	r = zs_drain(b, c);
	if (r <= 0)
		return r;
	if (inl == 0)
		return 0;
	c->zs_z.next_in = (unsigned char *)in;
	c->zs_z.avail_in = (uInt)inl;
	r = zs_deflate(b, c, Z_NO_FLUSH);
	/* Input consumed by zlib counts as written even when output waits. */
	inl -= (int)c->zs_z.avail_in;
	c->zs_z.next_in = NULL;
	c->zs_z.avail_in = 0;
	if (r < 0)
		return -1;
	if (inl == 0 && r == 0)
		return -1; /* retry flags are set */
	BIO_clear_retry_flags(b);
	return inl;
}

static int zs_read(BIO *b, char *out, int outl)
{
	struct zs_ctx *c = BIO_get_data(b);
	BIO *next = BIO_next(b);

	BIO_clear_retry_flags(b);
	if (c->zs_failed || out == NULL || outl < 0 || next == NULL || zs_start(c, ZS_READING) != 0)
		return -1;
	if (c->zs_done || outl == 0)
		return 0;
	c->zs_z.next_out = (unsigned char *)out;
	c->zs_z.avail_out = (uInt)outl;
	while (c->zs_z.avail_out == (uInt)outl) {
		int r;
		if (c->zs_z.avail_in == 0) {
			int n = BIO_read(next, c->zs_buf, ZS_BUF);
			if (n <= 0) {
				BIO_copy_next_retry(b);
				if (BIO_should_retry(b))
					return -1;
				zs_fail(c, n == 0 ? "zlib stream truncated" : "read from next BIO failed");
				return -1;
			}
			c->zs_z.next_in = c->zs_buf;
			c->zs_z.avail_in = (uInt)n;
		}
		r = inflate(&c->zs_z, Z_NO_FLUSH);
		if (r == Z_STREAM_END) {
			c->zs_done = 1;
		} else if (r != Z_OK && r != Z_BUF_ERROR) {
			zs_fail(c, c->zs_z.msg ? c->zs_z.msg : "inflate failed");
			return -1;
		}
		if (c->zs_done)
			break;
	}
	{
		int got = outl - (int)c->zs_z.avail_out;
		c->zs_total += (uint64_t)got;
		if (c->zs_total > c->zs_max) {
			zs_fail(c, "inflated size above the limit");
			return -1;
		}
		return got;
	}
}

static long zs_ctrl(BIO *b, int cmd, long larg, void *parg)
{
	struct zs_ctx *c = BIO_get_data(b);
	BIO *next = BIO_next(b);

	switch (cmd) {
	case ZS_CTRL_SET_MAX_INFLATED:
		c->zs_max = larg > 0 ? (uint64_t)larg : ZS_DEFAULT_MAX_INFLATED;
		return 1;
	case BIO_CTRL_FLUSH:
		/* A flush on an unused BIO makes it a writer: an empty text still
		 * becomes a valid (empty) zlib stream. */
		if (c->zs_mode == ZS_IDLE && next != NULL && zs_start(c, ZS_WRITING) != 0)
			return 0;
		if (c->zs_mode == ZS_WRITING) {
			int r;
			BIO_clear_retry_flags(b);
			if (c->zs_failed || next == NULL)
				return 0;
			r = zs_deflate(b, c, Z_FINISH);
			if (r <= 0)
				return r < 0 ? 0 : -1;
		}
		return next ? BIO_ctrl(next, cmd, larg, parg) : 1;
	case BIO_CTRL_WPENDING:
		if (c->zs_mode == ZS_WRITING && c->zs_len > c->zs_pos)
			return (long)(c->zs_len - c->zs_pos);
		return next ? BIO_ctrl(next, cmd, larg, parg) : 0;
	case BIO_CTRL_PENDING:
		/* Inflated bytes are only produced on demand. */
		return next ? BIO_ctrl(next, cmd, larg, parg) : 0;
	case BIO_CTRL_EOF:
		if (c->zs_mode == ZS_READING)
			return c->zs_done;
		return next ? BIO_ctrl(next, cmd, larg, parg) : 1;
	case BIO_CTRL_DUP:
	case BIO_CTRL_RESET:
		return 0;
	default:
		return next ? BIO_ctrl(next, cmd, larg, parg) : 0;
	}
}

static long zs_callback_ctrl(BIO *b, int cmd, BIO_info_cb *fp)
{
	BIO *next = BIO_next(b);
	return next ? BIO_callback_ctrl(next, cmd, fp) : 0;
}

static int zs_destroy(BIO *b)
{
	struct zs_ctx *c = BIO_get_data(b);

	if (c == NULL)
		return 1;
	/* Finish a written stream so that freeing the chain loses nothing. */
	if (c->zs_mode == ZS_WRITING && !c->zs_failed && BIO_next(b) != NULL &&
	    (!c->zs_done || c->zs_len > c->zs_pos)) {
		if (zs_deflate(b, c, Z_FINISH) > 0)
			(void)BIO_flush(BIO_next(b));
	}
	if (c->zs_zinit) {
		if (c->zs_mode == ZS_WRITING)
			deflateEnd(&c->zs_z);
		else
			inflateEnd(&c->zs_z);
	}
	free(c);
	BIO_set_data(b, NULL);
	BIO_set_init(b, 0);
	return 1;
}

static void zs_make_method(void)
{
	int idx = BIO_get_new_index();
	BIO_METHOD *m;

	if (idx < 0)
		return;
	m = BIO_meth_new(idx | BIO_TYPE_FILTER, "qva zlib filter");
	if (m == NULL)
		return;
	if (!BIO_meth_set_write(m, zs_write) || !BIO_meth_set_read(m, zs_read) ||
	    !BIO_meth_set_ctrl(m, zs_ctrl) || !BIO_meth_set_callback_ctrl(m, zs_callback_ctrl) ||
	    !BIO_meth_set_create(m, zs_create) || !BIO_meth_set_destroy(m, zs_destroy)) {
		BIO_meth_free(m);
		return;
	}
	zs_method_type = idx | BIO_TYPE_FILTER;
	zs_method = m;
}

const BIO_METHOD *zs_bio_f_zlib(void)
{
	(void)pthread_once(&zs_method_once, zs_make_method);
	return zs_method;
}

BIO *zs_bio_new_zlib(void)
{
	const BIO_METHOD *m = zs_bio_f_zlib();
	return m ? BIO_new(m) : NULL;
}

int zs_bio_set_max_inflated(BIO *b, uint64_t max)
{
	if (b == NULL || zs_bio_f_zlib() == NULL || BIO_method_type(b) != zs_method_type)
		return 0;
	if (max > (uint64_t)LONG_MAX)
		max = (uint64_t)LONG_MAX;
	return (int)BIO_ctrl(b, ZS_CTRL_SET_MAX_INFLATED, (long)max, NULL);
}
