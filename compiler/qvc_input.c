/*
 * qvc_input.c - the input chain that undoes the agent's layers of the rule
 * document (file bytes = AES-CBC(zlib(text))), and the loop that feeds the
 * text to the XML parser.
 *
 * Chain, head first: line buffer -> zlib inflate -> cipher (decrypt) -> file.
 * In raw mode (-r) the chain is the file reader alone. Key and IV come from
 * EVP_BytesToKey over the 16 bytes of key material of the key library, with
 * the same cipher, digest and iteration count as the agent's writer.
 */
#include "qvc.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "zr_fingerprint.h"
#include "zs_zlib_bio.h"

/* Pushes the decrypting layer when key material, cipher and digest exist. */
static BIO *qvc_push_cipher(BIO *chain)
{
	unsigned char km[16], key[32], iv[16];
	const EVP_CIPHER *cipher;
	const EVP_MD *md;

	if (ZR_Get_CNxN_Symetric_Key(km, 128) != 1) {
		OPENSSL_cleanse(km, sizeof(km));
		return chain;
	}
	cipher = EVP_get_cipherbyname("aes-256-cbc");
	if (cipher == NULL)
		cipher = EVP_get_cipherbyname("aes-128-cbc");
	if (cipher == NULL)
		cipher = EVP_get_cipherbyname("des-ede3-cbc");
	md = EVP_get_digestbyname("sha256");
	if (md == NULL)
		md = EVP_get_digestbyname("sha1");
	if (cipher != NULL && md != NULL &&
	    EVP_BytesToKey(cipher, md, NULL, km, sizeof(km), ZR_RULE_DOC_KDF_ROUNDS, key, iv) > 0) {
		BIO *c = BIO_new(BIO_f_cipher());
		if (c == NULL || BIO_set_cipher(c, cipher, key, iv, 0) != 1)
			qvc_oom();
		chain = BIO_push(c, chain);
	}
	OPENSSL_cleanse(key, sizeof(key));
	OPENSSL_cleanse(iv, sizeof(iv));
	OPENSSL_cleanse(km, sizeof(km));
	return chain;
}

BIO *qvc_crypto_setup(FILE *in, int use_bio)
{
	BIO *chain = BIO_new_fp(in, BIO_NOCLOSE), *z, *buf;

	if (chain == NULL)
		qvc_oom();
	if (!use_bio)
		return chain;
	chain = qvc_push_cipher(chain);
	z = zs_bio_new_zlib();
	buf = BIO_new(BIO_f_buffer());
	if (z == NULL || buf == NULL)
		qvc_oom();
	chain = BIO_push(z, chain);
	return BIO_push(buf, chain);
}

void qvc_crypto_cleanup(BIO *chain)
{
	BIO_free_all(chain);
}

/* A failed read: the cipher library's queued errors, and the run ends. */
static void __attribute__((noreturn)) qvc_read_error(struct qvc_parse *pinfo)
{
	unsigned long e;
	const char *data = NULL;
	int flags = 0;

	fputs("Error reading input data:\n", stderr);
	while ((e = ERR_get_error_all(NULL, NULL, NULL, &data, &flags)) != 0) {
		char msg[256];
		ERR_error_string_n(e, msg, sizeof(msg));
		fprintf(stderr, "%s ", msg);
		if (data != NULL && data[0] != '\0' && (flags & ERR_TXT_STRING))
			fprintf(stderr, " [%s]\n", data);
		else
			fputc('\n', stderr);
	}
	qvc_fail(pinfo);
}

/* Reads the next block of pieces; 0 at the end of the input. */
static int qvc_fill_block(struct qvc_parse *pinfo, BIO *chain, struct qvc_block *b)
{
	b->len = 0;
	b->pieces = 0;
	while (b->pieces < QVC_BLOCK_PIECES) {
		int n = BIO_read(chain, b->buf + b->len, QVC_PIECE);
		if (n == 0)
			break;
		if (n < 0)
			qvc_read_error(pinfo);
		b->len += (uint32_t)n;
		b->piece_end[b->pieces++] = b->len;
	}
	return b->len > 0;
}

void qvc_input_limit(struct qvc_parse *pinfo, const char *fmt, ...)
{
	va_list ap;

	/* Stopped before the error is counted: the count may end the run. */
	pinfo->input_refused = 1;
	(void)XML_StopParser(pinfo->parser, XML_FALSE);
	va_start(ap, fmt);
	verrf(pinfo, fmt, ap);
	va_end(ap);
}

/* A failed parser stays failed: the piece it failed in and every later one
 * counts one "XML syntax error". */
static void qvc_syntax_errors(struct qvc_parse *pinfo, const struct qvc_block *b, uint64_t base)
{
	XML_Index at = XML_GetCurrentByteIndex(pinfo->parser);
	const char *why = XML_ErrorString(XML_GetErrorCode(pinfo->parser));

	for (uint32_t i = 0; i < b->pieces; i++)
		if (at < 0 || base + b->piece_end[i] > (uint64_t)at)
			errf(pinfo, "XML syntax error: %s", why);
}

static void qvc_feed_block(struct qvc_parse *pinfo, const struct qvc_block *b)
{
	uint64_t base = pinfo->fed;

	pinfo->fed += b->len;
	if (XML_Parse(pinfo->parser, b->buf, (int)b->len, 0) == XML_STATUS_ERROR) {
		if (!pinfo->input_refused)
			qvc_syntax_errors(pinfo, b, base);
		return;
	}
	/* What the parser holds without having reported it is one unfinished
	 * token: refuse it as soon as it is too long, not only at its end. */
	if (pinfo->fed - pinfo->event_end > QVC_TOKEN_MAX)
		qvc_input_limit(pinfo, "XML token longer than %u bytes", QVC_TOKEN_MAX);
}

void qvc_parse_loop(struct qvc_parse *pinfo, BIO *chain)
{
	XML_Parser p = XML_ParserCreate(NULL);

	if (p == NULL)
		qvc_oom();
	pinfo->parser = p;
	qvc_reader_attach(pinfo, p);
	if (pinfo->block == NULL)
		pinfo->block = qvc_xmalloc(sizeof(*pinfo->block));
	while (!pinfo->input_refused && qvc_fill_block(pinfo, chain, pinfo->block)) {
		qvc_feed_block(pinfo, pinfo->block);
		/* The plain document text does not stay in memory. */
		OPENSSL_cleanse(pinfo->block->buf, pinfo->block->len);
	}
}
