/* The kernel's random source: getrandom, with a deterministic override for tests. */
#ifndef ULK_RANDOM_H
#define ULK_RANDOM_H

#include "ulk/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or an errno value when no random bytes could be had. */
int random_get_bytes(uint8_t *buf, size_t len);
/* Harness: fill with fn instead (NULL restores getrandom). */
void ulk_random_set_override(void (*fn)(uint8_t *buf, size_t len));

#ifdef __cplusplus
}
#endif
#endif
