/*
 * A scripted fake device for the driver interface library (tests and
 * benchmarks): it records every call and answers from a script.
 *
 * - open: every path opens unless a failure is scripted; descriptors count
 *   up from 100. A path ending in "_ssl" is the SSL device (channel 1).
 * - ioctl: records {descriptor, code, lengths, input bytes}; answers with the
 *   first scripted answer queued for that code (code 0: any), else success
 *   with the output untouched and the lengths as sent.
 * - read: hands out the chunks queued for the descriptor's channel in order
 *   (or a repeated chunk); nothing queued: -1 with EINTR.
 * - close: records the descriptor; fails when scripted.
 * A hook, when set, runs at the start of each ioctl outside the fake's lock
 * (tests block there to hold descriptors).
 */
#ifndef QVI_FAKE_H
#define QVI_FAKE_H

#include <stddef.h>
#include <stdint.h>

#include "qvi_backend.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qvi_fake;

struct qvi_fake_call {
    int fd;
    uint32_t code;
    int has_in, has_out;
    uint32_t in_len;
    uint32_t out_len;      /* the block's output length as sent */
    const uint8_t *in;     /* copy of the input bytes, owned by the fake */
};

struct qvi_fake *qvi_fake_new(void);
void qvi_fake_free(struct qvi_fake *f);
const struct qvi_backend *qvi_fake_backend(struct qvi_fake *f);

/* Open number n (1-based, counting every open) fails with err. */
void qvi_fake_fail_open_at(struct qvi_fake *f, int n, int err);
/* The next `count` opens of paths ending in "_ssl" fail with err. */
void qvi_fake_fail_ssl_opens(struct qvi_fake *f, int count, int err);
/* Every close fails with err (0: none). */
void qvi_fake_fail_closes(struct qvi_fake *f, int err);

/* Queues one answer for code (0: any code): err 0 succeeds, else ioctl
 * answers -1 with errno = err. On success `out` (when given) is copied
 * over the output buffer (at most out_bytes and the buffer's length) and the
 * block's output length becomes `produced` (-1: left as sent). */
void qvi_fake_answer(struct qvi_fake *f, uint32_t code, int err, const void *out,
                     uint32_t out_bytes, int64_t produced);
void qvi_fake_set_hook(struct qvi_fake *f, void (*hook)(void *ctx, uint32_t code), void *ctx);

/* Queues a read chunk (err 0) or a failed read (err) for a channel. */
void qvi_fake_read_chunk(struct qvi_fake *f, int channel, const void *bytes, size_t len);
void qvi_fake_read_error(struct qvi_fake *f, int channel, int err);
/* Every read of the channel answers this chunk (bytes not copied; they
 * must outlive the fake's use). Null clears it. */
void qvi_fake_read_repeat(struct qvi_fake *f, int channel, const void *bytes, size_t len);

size_t qvi_fake_call_count(struct qvi_fake *f);
/* Call i; false when there is none. */
int qvi_fake_get_call(struct qvi_fake *f, size_t i, struct qvi_fake_call *out);
void qvi_fake_clear_calls(struct qvi_fake *f);
int qvi_fake_opens(struct qvi_fake *f);     /* opens that succeeded */
int qvi_fake_open_now(struct qvi_fake *f);  /* descriptors open now */
int qvi_fake_ssl_opens(struct qvi_fake *f); /* SSL open attempts */
int qvi_fake_reads(struct qvi_fake *f, int channel);
/* Descriptors in the order they were closed; returns their count. */
size_t qvi_fake_closed(struct qvi_fake *f, int *fds, size_t max);
/* The path of the last open. */
const char *qvi_fake_last_path(struct qvi_fake *f);

#ifdef __cplusplus
}
#endif
#endif
