/*
 * The host of the engine's fuzz targets: it reads what the engine hands
 * over (the event's data and note) as a host would, and keeps nothing.
 * Also the steps the targets share: starting the engine with this host,
 * reading a builder's image, and feeding one connection's forward stream.
 */
#ifndef FUZZ_HOST_H
#define FUZZ_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "qvx_engine.h"

struct qib;

extern const struct qvx_host_ops qvx_fuzz_host;

/* Starts the statistics and the engine with qvx_fuzz_host, once. */
void fuzz_host_start(void);

/*
 * The image of builder `b` (freed here), read into an aligned copy with
 * its filter set's generation set to 1; NULL if it could not be built or
 * read.  The copy is kept for the life of the target.
 */
uint8_t *fuzz_host_image(struct qib *b);

/*
 * One TCP connection of filter set 1 over filter set `fs`: `data` is a
 * sequence of chunks, each a u8 length and that many bytes (cut at the
 * end), through the forward stream; a length of 0 starts a new packet.
 * It stops at the first chunk that is dropped or fails.
 */
void fuzz_host_stream(uint8_t *fs, const uint8_t *data, size_t size);

#endif /* FUZZ_HOST_H */
