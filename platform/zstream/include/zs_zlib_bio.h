/*
 * zs_zlib_bio.h - a zlib filter BIO for OpenSSL 3 (which Debian builds
 * without its own zlib BIO). Shared by the agent's writer of the rule
 * document and qvc's reader of it.
 *
 * Writing deflates into a zlib stream (RFC 1950) and passes the compressed
 * bytes to the next BIO. BIO_flush() finishes the stream (Z_FINISH), writes
 * the rest and flushes the next BIO; further writes then fail. Freeing a
 * written, unfinished BIO finishes the stream the same way first, so the
 * usual BIO_free_all() on a writing chain loses nothing.
 *
 * Reading inflates what the next BIO delivers; 0 is returned after the end
 * of the zlib stream (bytes behind it are not read). A damaged stream, a
 * stream cut short before its end, or more inflated bytes than the limit
 * make the read return -1 with an error on OpenSSL's error queue
 * (ERR_LIB_COMP, COMP_R_ZLIB_INFLATE_ERROR, with a text naming the cause);
 * every later read returns -1 too. Retry conditions of the next BIO are
 * passed on.
 *
 * A BIO is used for one direction only: the first read, write or flush fixes
 * it (a flush makes it a writer, so an empty text gives a valid empty stream).
 */
#ifndef ZS_ZLIB_BIO_H
#define ZS_ZLIB_BIO_H

#include <stdint.h>

#include <openssl/bio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Default bound of the inflated size: 256 MiB. */
#define ZS_DEFAULT_MAX_INFLATED ((uint64_t)256 << 20)

/* BIO_ctrl command: larg is the new bound in bytes (0 = the default). */
#define ZS_CTRL_SET_MAX_INFLATED 0x5a01

/* The method (one per process, made on first use); NULL when out of memory. */
const BIO_METHOD *zs_bio_f_zlib(void);

/* BIO_new(zs_bio_f_zlib()). */
BIO *zs_bio_new_zlib(void);

/* Sets the bound on the inflated size; returns 1, or 0 for another BIO. */
int zs_bio_set_max_inflated(BIO *b, uint64_t max);

#ifdef __cplusplus
}
#endif

#endif
