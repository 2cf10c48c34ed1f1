/*
 * zr_fingerprint.h - the key library shared by the agent and qvc.
 *
 * Every key this library hands out is derived from one per-install secret:
 * 32 random bytes in a file that only its owner (root on a real install) may
 * read. The file is created on first use. Its path is taken from the
 * environment variable QVA_FINGERPRINT_FILE when that is set and not empty,
 * else ZR_FP_DEFAULT_KEY_FILE; the agent and qvc use the same rule, so both
 * derive the same rule-document key.
 *
 * A secret file that is not a regular file, is not owned by the caller's
 * effective user, can be read or written by group or others, or does not
 * hold exactly 32 bytes is refused (the calls fail); it is never replaced,
 * since that would orphan everything wrapped under the old secret.
 *
 * Derivation: HKDF-SHA256 over the secret, salt "qva fingerprint v1", with
 * the info text "rule document key" (16 bytes) or "key wrap" (32 bytes).
 *
 * Wrapped form (AES-256-GCM under the wrap key), little-endian:
 *
 *   offset  size  field
 *   0       4     magic "ZRW1"
 *   4       4     u32 plain length L
 *   8       12    random nonce
 *   20      P     ciphertext of the plain bytes zero-padded to P = max(L, 32)
 *   20+P    16    GCM tag over bytes 0..19 (as associated data) and the text
 *
 * so a wrapped value is always at least 68 bytes long.
 */
#ifndef ZR_FINGERPRINT_H
#define ZR_FINGERPRINT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZR_FP_KEY_FILE_ENV "QVA_FINGERPRINT_FILE"
#define ZR_FP_DEFAULT_KEY_FILE "/etc/opt/qv_agent/fingerprint.key"
#define ZR_FP_SECRET_LEN 32
#define ZR_FP_WRAP_MIN_LEN 68

/*
 * The rule-definition document cipher, shared by the agent's writer and
 * qvc's reader: key and IV from EVP_BytesToKey (digest "sha256", else
 * "sha1"; no salt; the 16 bytes of ZR_Get_CNxN_Symetric_Key as data; this
 * many rounds) for "aes-256-cbc", else "aes-128-cbc", else "des-ede3-cbc".
 */
#define ZR_RULE_DOC_KDF_ROUNDS 59

/*
 * Fills buf with 16 bytes of key material for the rule-definition document
 * cipher. bits must be 128. Returns 1 on success, 0 on any failure (buf is
 * then zeroed).
 */
int ZR_Get_CNxN_Symetric_Key(unsigned char *buf, int bits);

/*
 * Wraps *len bytes of data. keylen names the length of the key the data
 * holds; 0 means *len, any other value must not exceed *len. Returns a new
 * buffer (release it with ZR_N_Choose_K_Free) and sets *len to its length,
 * or returns NULL and leaves *len unchanged.
 */
unsigned char *ZR_N_Choose_K_Encrypt(const unsigned char *data, size_t *len, size_t keylen);

/*
 * Unwraps *len bytes made by ZR_N_Choose_K_Encrypt. Returns a new buffer
 * (release it with ZR_N_Choose_K_Free) and sets *len to the plain length;
 * *renew is set to 1 when the caller should wrap the result again and store
 * the new form (an older wrap format), else 0. Returns NULL on a wrong
 * secret, a damaged or truncated wrap, or any other failure.
 */
unsigned char *ZR_N_Choose_K_Decrypt(const unsigned char *wrapped, size_t *len, int *renew);

/* Overwrites len bytes of buf with zeros and frees it; NULL is allowed. */
void ZR_N_Choose_K_Free(unsigned char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
