/* Shared by the engine's fuzz entry points: the engine needs a host record
 * installed (so a fatal error does not end the process) and its tracked
 * memory released after each input, which lets the leak checker see any
 * block that escaped the tracking. */
#ifndef LQ_FUZZ_COMMON_H
#define LQ_FUZZ_COMMON_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "shim/lequar2zr.h"
#include "shim/zrstdc.h"

/* The fuzz entry point each target defines. */
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static LequarHostRecord fuzz_host;

static inline void fuzz_begin(void)
{
    /* output callbacks stay null: merror and _log go nowhere */
    lequar_config = &fuzz_host;
    init_zrstdc();
}

static inline void fuzz_end(void)
{
    LQ_LogCollectorEnd();
}

/* A NUL-terminated copy of the input (untracked). */
static inline char *fuzz_text(const uint8_t *data, size_t size)
{
    char *s = malloc(size + 1);
    if (s) {
        memcpy(s, data, size);
        s[size] = '\0';
    }
    return s;
}

#endif
