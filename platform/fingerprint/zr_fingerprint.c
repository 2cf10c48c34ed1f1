/*
 * zr_fingerprint.c - key derivation and key wrapping of the key library.
 * The formats are described in zr_fingerprint.h.
 */
#include "zr_fingerprint.h"
#include "zr_fp_secret.h"

#include <assert.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#define ZR_FP_MAGIC "ZRW1"
#define ZR_FP_HDR_LEN 20   /* magic, length, nonce */
#define ZR_FP_NONCE_LEN 12
#define ZR_FP_TAG_LEN 16
#define ZR_FP_MIN_PLAIN 32
#define ZR_FP_MAX_PLAIN (1u << 20)

static const char zr_fp_salt[] = "qva fingerprint v1";

/* HKDF-SHA256 of the per-install secret with the given info text. */
static int zr_fp_derive(const char *info, unsigned char *out, size_t outlen)
{
	unsigned char secret[ZR_FP_SECRET_LEN];
	EVP_KDF *kdf = NULL;
	EVP_KDF_CTX *kctx = NULL;
	OSSL_PARAM params[5];
	int rc = -1;

	if (zr_fp_load_secret(secret) != 0) {
		OPENSSL_cleanse(out, outlen);
		return -1;
	}
	kdf = EVP_KDF_fetch(NULL, "HKDF", NULL);
	if (kdf != NULL)
		kctx = EVP_KDF_CTX_new(kdf);
	if (kctx != NULL) {
		params[0] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, (char *)"SHA256", 0);
		params[1] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret, sizeof(secret));
		params[2] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, (void *)zr_fp_salt,
							      sizeof(zr_fp_salt) - 1);
		params[3] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, (void *)info, strlen(info));
		params[4] = OSSL_PARAM_construct_end();
		if (EVP_KDF_derive(kctx, out, outlen, params) == 1)
			rc = 0;
	}
	EVP_KDF_CTX_free(kctx);
	EVP_KDF_free(kdf);
	OPENSSL_cleanse(secret, sizeof(secret));
	if (rc != 0)
		OPENSSL_cleanse(out, outlen);
	return rc;
}

int ZR_Get_CNxN_Symetric_Key(unsigned char *buf, int bits)
{
	if (buf == NULL)
		return 0;
	if (bits != 128) {
		OPENSSL_cleanse(buf, 16);
		return 0;
	}
	return zr_fp_derive("rule document key", buf, 16) == 0 ? 1 : 0;
}

static void zr_fp_put32(unsigned char *p, uint32_t v)
{
	p[0] = (unsigned char)v;
	p[1] = (unsigned char)(v >> 8);
	p[2] = (unsigned char)(v >> 16);
	p[3] = (unsigned char)(v >> 24);
}

static uint32_t zr_fp_get32(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/*
 * One AES-256-GCM pass: enc 1 encrypts in to out and writes the tag, enc 0
 * decrypts and checks it. aad is the 20-byte header. Returns 0 or -1.
 */
static int zr_fp_gcm(int enc, const unsigned char *key, const unsigned char *aad,
		     const unsigned char *in, size_t len, unsigned char *out, unsigned char *tag)
{
	EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
	int n = 0, ok;

	if (ctx == NULL)
		return -1;
	ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), NULL, NULL, NULL, enc) == 1 &&
	     EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, ZR_FP_NONCE_LEN, NULL) == 1 &&
	     EVP_CipherInit_ex(ctx, NULL, NULL, key, aad + 8, enc) == 1 &&
	     EVP_CipherUpdate(ctx, NULL, &n, aad, ZR_FP_HDR_LEN) == 1 &&
	     EVP_CipherUpdate(ctx, out, &n, in, (int)len) == 1;
	if (ok && !enc)
		ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, ZR_FP_TAG_LEN, tag) == 1;
	if (ok)
		ok = EVP_CipherFinal_ex(ctx, out + n, &n) == 1;
	if (ok && enc)
		ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, ZR_FP_TAG_LEN, tag) == 1;
	EVP_CIPHER_CTX_free(ctx);
	return ok ? 0 : -1;
}

unsigned char *ZR_N_Choose_K_Encrypt(const unsigned char *data, size_t *len, size_t keylen)
{
	unsigned char key[32];
	unsigned char *plain, *out;
	size_t plen, outlen;

	if (len == NULL || (data == NULL && *len != 0) || *len > ZR_FP_MAX_PLAIN || keylen > *len)
		return NULL;
	plen = *len < ZR_FP_MIN_PLAIN ? ZR_FP_MIN_PLAIN : *len;
	outlen = ZR_FP_HDR_LEN + plen + ZR_FP_TAG_LEN;
	plain = calloc(1, plen);
	out = calloc(1, outlen);
	if (plain == NULL || out == NULL || zr_fp_derive("key wrap", key, sizeof(key)) != 0) {
		free(plain);
		free(out);
		return NULL;
	}
	if (*len > 0)
		memcpy(plain, data, *len);
	memcpy(out, ZR_FP_MAGIC, 4);
	zr_fp_put32(out + 4, (uint32_t)*len);
	if (RAND_bytes(out + 8, ZR_FP_NONCE_LEN) != 1 ||
	    zr_fp_gcm(1, key, out, plain, plen, out + ZR_FP_HDR_LEN, out + ZR_FP_HDR_LEN + plen) != 0) {
		ZR_N_Choose_K_Free(out, outlen);
		out = NULL;
	} else {
		*len = outlen;
	}
	OPENSSL_cleanse(key, sizeof(key));
	ZR_N_Choose_K_Free(plain, plen);
	return out;
}

unsigned char *ZR_N_Choose_K_Decrypt(const unsigned char *wrapped, size_t *len, int *renew)
{
	unsigned char key[32], tag[ZR_FP_TAG_LEN];
	unsigned char *plain;
	size_t plen;
	uint32_t l;

	if (renew != NULL)
		*renew = 0;
	if (wrapped == NULL || len == NULL || *len < ZR_FP_WRAP_MIN_LEN || memcmp(wrapped, ZR_FP_MAGIC, 4) != 0)
		return NULL;
	l = zr_fp_get32(wrapped + 4);
	plen = l < ZR_FP_MIN_PLAIN ? ZR_FP_MIN_PLAIN : l;
	if (l > ZR_FP_MAX_PLAIN || *len != ZR_FP_HDR_LEN + plen + ZR_FP_TAG_LEN)
		return NULL;
	plain = malloc(plen);
	if (plain == NULL)
		return NULL;
	if (zr_fp_derive("key wrap", key, sizeof(key)) != 0) {
		free(plain);
		return NULL;
	}
	memcpy(tag, wrapped + ZR_FP_HDR_LEN + plen, sizeof(tag));
	if (zr_fp_gcm(0, key, wrapped, wrapped + ZR_FP_HDR_LEN, plen, plain, tag) != 0) {
		ZR_N_Choose_K_Free(plain, plen);
		plain = NULL;
	} else {
		/* The padding bytes are authenticated; clear them for the caller. */
		OPENSSL_cleanse(plain + l, plen - l);
		*len = l;
	}
	OPENSSL_cleanse(key, sizeof(key));
	return plain;
}

void ZR_N_Choose_K_Free(unsigned char *buf, size_t len)
{
	if (buf == NULL)
		return;
	OPENSSL_cleanse(buf, len);
	free(buf);
}
