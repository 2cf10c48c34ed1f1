/*
 * Passive SSL/TLS decryption of inspected connections: the per-connection
 * context and the calls between the parts of drivers/common/ssl.
 *
 *   ssl_engine.c     context life (ssl_init_connection, ssl_exit_connection),
 *                    errors (getError, setError, getErrorNote)
 *   ssl_record.c     ssl_Recv and the record layer per direction
 *   ssl_handshake.c  the handshake messages and the state checks
 *   ssl_keys.c       pre-master and master secrets, key blocks, ciphers
 *   ssl_prf.c        the TLS pseudo-random functions
 *   ssl_finished.c   the handshake hash: session hash, Finished checks
 *   ssl_session.c    the session cache of master secrets
 *   ssl_request.c    key requests to the agent, the hold and its replay
 *                    ("core:ssl")
 *
 * A context is used under its connection's lock: by the packet path, and
 * by the agent's answer (which takes that lock). Its held packet is guarded
 * by the context's own lock as well.
 *
 * The ServerHello version chooses the derivation: 3.0 SSL 3.0, 3.1 and 3.2
 * the TLS 1.0 PRF, 3.3 the TLS 1.2 PRF over SHA-256. From 3.2 on each CBC
 * record starts with its explicit IV. Extended Master Secret and
 * Encrypt-then-MAC are followed when the ServerHello grants them.
 */
#ifndef SSL_INT_H
#define SSL_INT_H

#include <stdint.h>

#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/rc4.h>
#include <openssl/sha.h>

#include "payload.h"
#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

struct conntrack_conn;
struct core_pkt;
struct fake_pkt;

/* ssl_Recv's results. */
#define SSL_ST_OK 0
#define SSL_ST_WAIT_KEY PAYLOAD_SSL_WAIT_KEY /* 977 */
#define SSL_ST_ERROR 988

/* Error codes (the payload event's status). */
#define SSL_E_CIPHER (-300)
#define SSL_E_KEYLEN (-301)
#define SSL_E_SEQUENCE (-302)
#define SSL_E_PHASE (-303)
#define SSL_E_STATE (-304)
#define SSL_E_NOMEM (-305)
#define SSL_E_VERSION (-306)
#define SSL_E_DECRYPT (-307)
#define SSL_E_ROLLBACK (-308)
#define SSL_E_SESSION (-309)
#define SSL_E_KEYX (-310)
#define SSL_E_QUEUE (-311)
#define SSL_E_SIZE (-312)
#define SSL_E_MALFORMED (-313)
#define SSL_E_FINISHED (-314)
#define SSL_E_COMPRESSION (-315)

/* Record content types. */
#define SSL_CT_CCS 20
#define SSL_CT_ALERT 21
#define SSL_CT_HANDSHAKE 22
#define SSL_CT_APPDATA 23

/* Handshake message types. */
#define SSL_HT_HELLO_REQUEST 0
#define SSL_HT_CLIENT_HELLO 1
#define SSL_HT_SERVER_HELLO 2
#define SSL_HT_NEW_SESSION_TICKET 4
#define SSL_HT_CERTIFICATE 11
#define SSL_HT_SERVER_KEYX 12
#define SSL_HT_CERT_REQUEST 13
#define SSL_HT_SERVER_DONE 14
#define SSL_HT_CERT_VERIFY 15
#define SSL_HT_CLIENT_KEYX 16
#define SSL_HT_FINISHED 20

/* Cipher codes. */
#define SSL_CIPHER_RC4 1
#define SSL_CIPHER_DES 3
#define SSL_CIPHER_3DES 4
#define SSL_CIPHER_AES 7

#define SSL_KEYX_RSA 1

/* A record longer than this is no valid SSL/TLS record (2^14 + 2048). */
#define SSL_MAX_RECORD 18432
#define SSL_RANDOM_SIZE 32
#define SSL_MASTER_SIZE 48
#define SSL_SESSION_ID_MAX 32
#define SSL_CONN_KEY_SIZE 48
#define SSL_NOTE_MAX 16

/* Directions (the from-server flag). */
#define SSL_FROM_CLIENT 0
#define SSL_FROM_SERVER 1

/* Handshake phases of a sender. */
#define SSL_PHASE_INITIAL 1
#define SSL_PHASE_HELLO 2
#define SSL_PHASE_FINISHED 3

/* Server state (what the client has sent). */
#define SSL_SRV_INITIAL 0
#define SSL_SRV_HELLO 1
#define SSL_SRV_KEYX_SENT 2
#define SSL_SRV_FINISHED 3

/* Client state (what the server has sent). */
#define SSL_CLI_INITIAL 0
#define SSL_CLI_HELLO 1
#define SSL_CLI_CERT 2
#define SSL_CLI_KEYX 3
#define SSL_CLI_DONE 4
#define SSL_CLI_FINISHED 5

/* One direction of the connection (the data one side sends). */
struct ssl_dir {
	uint8_t version[2];       /* this side's hello version */
	uint8_t cipher_active;    /* set by this side's ChangeCipherSpec */
	uint8_t phase;            /* SSL_PHASE_* of this side's records */
	uint8_t random[SSL_RANDOM_SIZE];
	uint8_t mac_secret[32];
	uint8_t key[32];
	uint8_t iv[16];
	EVP_CIPHER_CTX *evp;      /* AES and 3DES */
	RC4_KEY rc4;
	DES_key_schedule des;
	DES_cblock des_iv;
	uint8_t *buf;             /* bytes not used yet */
	uint32_t buf_len;
	uint32_t expected;        /* bytes still expected of the current application record */
	uint32_t rec_done;        /* plain bytes of that record decrypted so far */
};

/* The running digests of the handshake messages. */
struct ssl_hsk_hash {
	MD5_CTX md5;
	SHA_CTX sha1;
	SHA256_CTX sha256;
};

struct ssl_ctx {
	uint8_t tls;              /* ServerHello version 3.1 or later */
	uint8_t version[2];       /* ServerHello version */
	uint8_t resumed;
	uint8_t status;           /* unused by the callers: ssl_Recv returns it */
	uint8_t request_state;    /* 1 while a key request is with the agent */
	uint8_t block_cipher;
	uint8_t cipher;           /* SSL_CIPHER_* */
	uint8_t keyx;             /* SSL_KEYX_RSA */
	uint8_t from_server;
	uint8_t keys_ready;
	uint8_t ems;              /* Extended Master Secret granted */
	uint8_t etm;              /* Encrypt-then-MAC granted (block suites) */
	uint8_t offered_ticket;   /* the ClientHello carried a non-empty ticket */
	uint8_t server_state;     /* SSL_SRV_* */
	uint8_t client_state;     /* SSL_CLI_* */
	uint8_t hashing;          /* the handshake hash is still kept */
	uint32_t key_size, iv_size, block_size, mac_size;
	uint32_t last_block;      /* MAC size + block size */
	uint32_t ssl_key_id;
	uint32_t dom_id;
	struct ssl_dir dir[2];    /* indexed by SSL_FROM_* */
	uint8_t *pre_master;
	uint32_t pre_master_len;
	uint8_t offered_id[SSL_SESSION_ID_MAX];
	uint8_t offered_id_len;
	uint8_t session_id[SSL_SESSION_ID_MAX];
	uint8_t session_id_len;
	uint8_t master[SSL_MASTER_SIZE];
	uint8_t session_hash[SHA256_DIGEST_LENGTH + 4]; /* through the ClientKeyExchange */
	uint32_t session_hash_len;
	struct ssl_hsk_hash hash;
	uint8_t conn_key[SSL_CONN_KEY_SIZE];
	struct conntrack_conn *conn;
	char *note;
	int32_t error;
	struct ssl_outbuf *pending; /* client plain text of the answer's run, not handed out yet */
	struct fake_pkt *held;    /* [lock] */
	zr_spinlock lock;
};

static inline struct ssl_dir *ssl_cur(struct ssl_ctx *s)
{
	return &s->dir[s->from_server];
}

static inline uint32_t ssl_get16(const uint8_t *p)
{
	return (uint32_t)p[0] << 8 | p[1];
}

static inline uint32_t ssl_get24(const uint8_t *p)
{
	return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

/* Clears secret bytes so that the compiler cannot drop the stores. */
void ssl_wipe(void *p, size_t n);
/* Wipes n bytes at p and frees them (NULL is fine). */
void ssl_wipe_free(void *p, size_t n);

/* ---- ssl_engine.c ------------------------------------------------------- */
void setError(struct ssl_ctx *s, int code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- ssl_record.c ------------------------------------------------------- */
/* An output buffer holding n bytes; NULL without memory. */
struct ssl_outbuf *ssl_outbuf_new(uint32_t n);

/* ---- ssl_handshake.c ---------------------------------------------------- */
/* One handshake record (its plain content); 0, 977 or 988. */
int rec_HandShake(struct ssl_ctx *s, const uint8_t *rec, uint32_t len);
/* The SSL 2.0-format ClientHello record (len bytes, header included). */
int hsk_V2ClientHello(struct ssl_ctx *s, const uint8_t *rec, uint32_t len);
/* Selects the parameters of the suite; 0 or -300 (set). */
int ssl_select_suite(struct ssl_ctx *s, uint32_t suite);

/* ---- ssl_keys.c --------------------------------------------------------- */
int ssl_setPreMasterSecret(struct ssl_ctx *s, const uint8_t *secret, uint32_t len);
int ssl_makeMasterSecret(struct ssl_ctx *s);
int makeTLSMasterSecret(struct ssl_ctx *s);
int makeSSLMasterSecret(struct ssl_ctx *s);
int deriveTLSKeys(struct ssl_ctx *s);
int deriveSSLKeys(struct ssl_ctx *s);
/* The key material of the context's suite, derived from the master secret
 * by the version; 0 or an error (set). */
int ssl_derive_keys(struct ssl_ctx *s);
void ssl_storeKeys(struct ssl_ctx *s, const uint8_t *block);
int ssl_setKeys(struct ssl_ctx *s);
/* Decrypts len bytes (whole blocks for a block cipher) of the current
 * direction into out; 0 or -300 (set). */
int ssl_process(struct ssl_ctx *s, const uint8_t *in, uint32_t len, uint8_t *out);
/* Frees the decryption states and wipes the key material of both sides. */
void ssl_clear_keys(struct ssl_ctx *s);
/* The SSL 3.0 key block or master secret construction: out_len bytes from
 * secret with the two randoms (rounds "A", "BB", ... at most 9). 0 or -1. */
int ssl3_expand(uint8_t *out, uint32_t out_len, const uint8_t *secret, uint32_t secret_len,
    const uint8_t *r1, const uint8_t *r2);

/* ---- ssl_prf.c ---------------------------------------------------------- */
/* TLS 1.0 PRF (P_MD5 XOR P_SHA1 over the two halves of the secret). */
void PRF(uint8_t *out, uint32_t out_len, const uint8_t *secret, uint32_t secret_len,
    const char *label, uint32_t label_len, const uint8_t *seed, uint32_t seed_len);
/* TLS 1.2 PRF (P_SHA256 over the whole secret). */
void PRF12(uint8_t *out, uint32_t out_len, const uint8_t *secret, uint32_t secret_len,
    const char *label, uint32_t label_len, const uint8_t *seed, uint32_t seed_len);
/* The PRF of the context's version. */
void ssl_prf(const struct ssl_ctx *s, uint8_t *out, uint32_t out_len, const uint8_t *secret,
    uint32_t secret_len, const char *label, const uint8_t *seed, uint32_t seed_len);

/* ---- ssl_finished.c ----------------------------------------------------- */
void ssl_hash_init(struct ssl_ctx *s);
void ssl_hash_update(struct ssl_ctx *s, const uint8_t *data, uint32_t len);
/* Takes the session hash (Extended Master Secret) from the hash so far. */
void ssl_hash_snapshot(struct ssl_ctx *s);
/* Checks a TLS Finished body against the hash so far; 0 or -314 (set).
 * SSL 3.0 Finished messages are not checked. */
int ssl_check_finished(struct ssl_ctx *s, const uint8_t *body, uint32_t len);

/* ---- ssl_session.c ------------------------------------------------------ */
/* 1 and the master secret (when out is given) of a cached id; 0. */
int LookUpSession(const uint8_t *id, uint32_t id_len, uint8_t *master_out);
/* 1 when cached; 0 without a configuration or memory. */
int CreateSession(const uint8_t *id, uint32_t id_len, const uint8_t *master);
void SessionCleanup(void *arg);
int ssl_init_session(void);
void ssl_exit_session(void);
/* Tests: the clock and the limits that otherwise come from the filter
 * configuration (size 0 / NULL clock restore the defaults). */
void ssl_session_set_clock(uint32_t (*now)(void));
void ssl_session_set_limits(int configured, uint32_t size, uint32_t lifetime);
uint32_t ssl_session_count(void);

/* ---- ssl_request.c ------------------------------------------------------ */
/* Queues the key request of the ClientKeyExchange body; 0 or -311 (set). */
int ssl_request_key(struct ssl_ctx *s, const uint8_t *body, uint32_t len);
/* An answer (in_len >= 72 bytes) for a context waiting for its key: the
 * secret installed or the failure set, the client bytes buffered meanwhile
 * run. Called under the connection's lock; nothing for a context that
 * does not wait. */
void ssl_answer_context(struct ssl_ctx *s, const uint8_t *in, uint32_t in_len);
/* The answer in (a kernel copy of in_len >= 72 bytes) for the connection of
 * table t that its key names: steps under the connection's lock, then the
 * held packet replayed with no lock held. */
struct conntrack_table;
void ssl_key_response(struct conntrack_table *t, const uint8_t *in, uint32_t in_len);
int zr_ssl_add(const uint8_t *rec, const uint8_t *data, uint32_t len);
int ssl_init_request(void);
void ssl_exit_request(void);
void core_ssl_register_event(void (*fn)(void *), void *arg);
void core_ssl_unregister_event(void);

#ifdef __cplusplus
}
#endif
#endif
