/*
 * The stream modules' fuzz targets (uri_fuzz.c, zed_fuzz.c): one image
 * of the builder (qib_stream_modules) per module and r3 value, and random
 * connection data.  The input is
 *
 *   u8      the r3 value: index into the target's table (low bits)
 *   ...     chunks: u8 length (0: a new packet starts), then the bytes
 *
 * The chunks go through qvx_process on the forward stream until one is
 * dropped or fails; the connection is then freed, which destroys the
 * modules.  Nothing may read or write outside what it was given
 * (ASan/UBSan), leak or hang.
 */
#ifndef STREAM_FUZZ_H
#define STREAM_FUZZ_H

#include <stddef.h>
#include <stdint.h>

/* Runs one input against module type `module` with r3 from `r3s[n]`. */
int stream_fuzz_run(unsigned module, const uint32_t *r3s, unsigned n, const uint8_t *data,
    size_t size);

#endif /* STREAM_FUZZ_H */
