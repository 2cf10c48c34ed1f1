/*
 * The host of the engine's fuzz targets: it reads what the engine hands
 * over (the event's data and note) as a host would, and keeps nothing.
 */
#ifndef FUZZ_HOST_H
#define FUZZ_HOST_H

#include "qvx_engine.h"

extern const struct qvx_host_ops qvx_fuzz_host;

#endif /* FUZZ_HOST_H */
