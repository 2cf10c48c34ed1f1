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

BIO *qvc_crypto_setup(FILE *in)
{
	BIO *chain = BIO_new_fp(in, BIO_NOCLOSE), *z, *buf;

	if (chain == NULL)
		qvc_oom();
	if (!qvc_use_bio)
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

void qvc_read_error(void)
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
	exit(1);
}

void qvc_parse_loop(BIO *chain)
{
	char buf[1024];
	XML_Parser p = XML_ParserCreate(NULL);

	if (p == NULL)
		qvc_oom();
	pinfo.parser = p;
	XML_SetUserData(p, &pinfo);
	XML_SetElementHandler(p, start, end);
	XML_SetCharacterDataHandler(p, text);
	for (;;) {
		int n = BIO_gets(chain, buf, sizeof(buf));
		if (n == 0)
			break;
		if (n < 0)
			qvc_read_error();
		if (XML_Parse(p, buf, n, 0) == XML_STATUS_ERROR)
			errf("XML syntax error: %s", XML_ErrorString(XML_GetErrorCode(p)));
		/* The plain document text does not stay in memory. */
		OPENSSL_cleanse(buf, sizeof(buf));
	}
}
