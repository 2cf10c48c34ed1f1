/* zr_fp_secret.h - the per-install secret file of the key library (private). */
#ifndef ZR_FP_SECRET_H
#define ZR_FP_SECRET_H

#include "zr_fingerprint.h"

/*
 * Loads the per-install secret into out (ZR_FP_SECRET_LEN bytes), creating
 * the file with fresh random bytes when it does not exist. Returns 0 on
 * success, -1 on failure (out zeroed).
 */
int zr_fp_load_secret(unsigned char out[ZR_FP_SECRET_LEN]);

#endif
