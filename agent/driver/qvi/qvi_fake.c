/*
 * The scripted fake device of the driver interface library (see
 * qvi_fake.h). Everything it holds is guarded by one mutex.
 */
#include "qvi_fake.h"

#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_FIRST_FD 100
#define FAKE_MAX_FDS 256

struct fake_answer {
    uint32_t code;
    int err;
    uint8_t *out;
    uint32_t out_bytes;
    int64_t produced;
    int used;
};

struct fake_chunk {
    int channel;
    int err;
    uint8_t *bytes;
    size_t len;
    int used;
};

struct qvi_fake {
    struct qvi_backend be; /* [I] */
    pthread_mutex_t lock;
    /* Everything below: [lock] */
    int open_calls, opens, fail_open_at, fail_open_err;
    int ssl_fail_count, ssl_fail_err, ssl_opens;
    int close_err;
    int next_fd;
    int is_open[FAKE_MAX_FDS];    /* 0 closed, 1 control, 2 SSL */
    char last_path[256];
    struct qvi_fake_call *calls;
    size_t ncalls, calls_cap;
    struct fake_answer *answers;
    size_t nanswers, answers_cap;
    struct fake_chunk *chunks;
    size_t nchunks, chunks_cap;
    const uint8_t *repeat[2];
    size_t repeat_len[2];
    int reads[2];
    int *closed;
    size_t nclosed, closed_cap;
    void (*hook)(void *, uint32_t);
    void *hook_ctx;
};

/* Grows an array to hold one more element; aborts when memory is out (a
 * test double has nothing better to do). */
static void *grow(void *arr, size_t *cap, size_t n, size_t elem)
{
    if (n < *cap)
        return arr;
    size_t c = *cap ? *cap * 2 : 16;
    void *p = realloc(arr, c * elem);
    if (!p)
        abort();
    *cap = c;
    return p;
}

static uint8_t *dup_bytes(const void *src, size_t len)
{
    uint8_t *p = malloc(len ? len : 1);
    if (!p)
        abort();
    if (len)
        memcpy(p, src, len);
    return p;
}

static int fd_index(int fd)
{
    int i = fd - FAKE_FIRST_FD;
    return i >= 0 && i < FAKE_MAX_FDS ? i : -1;
}

static int ends_with_ssl(const char *path)
{
    size_t n = strlen(path), s = strlen(QVI_SSL_SUFFIX);
    return n >= s && strcmp(path + n - s, QVI_SSL_SUFFIX) == 0;
}

static int fake_open(void *ctx, const char *path)
{
    struct qvi_fake *f = ctx;
    pthread_mutex_lock(&f->lock);
    int ssl = ends_with_ssl(path);
    int err = 0;
    f->open_calls++;
    snprintf(f->last_path, sizeof f->last_path, "%s", path);
    if (ssl)
        f->ssl_opens++;
    if (f->open_calls == f->fail_open_at)
        err = f->fail_open_err;
    else if (ssl && f->ssl_fail_count > 0) {
        f->ssl_fail_count--;
        err = f->ssl_fail_err;
    } else if (f->next_fd - FAKE_FIRST_FD >= FAKE_MAX_FDS)
        err = EMFILE;
    int fd = -1;
    if (!err) {
        fd = f->next_fd++;
        f->is_open[fd_index(fd)] = ssl ? 2 : 1;
        f->opens++;
    }
    pthread_mutex_unlock(&f->lock);
    if (err)
        errno = err;
    return fd;
}

static struct fake_answer *find_answer(struct qvi_fake *f, uint32_t code)
{
    for (size_t i = 0; i < f->nanswers; i++) {
        struct fake_answer *a = &f->answers[i];
        if (!a->used && (a->code == 0 || a->code == code))
            return a;
    }
    return NULL;
}

static int fake_ioctl(void *ctx, int fd, uint32_t code, struct qva_ioctl_req_s *req)
{
    struct qvi_fake *f = ctx;
    if (f->hook)
        f->hook(f->hook_ctx, code);
    pthread_mutex_lock(&f->lock);
    int i = fd_index(fd);
    if (i < 0 || f->is_open[i] == 0) {
        pthread_mutex_unlock(&f->lock);
        errno = EBADF;
        return -1;
    }
    f->calls = grow(f->calls, &f->calls_cap, f->ncalls, sizeof *f->calls);
    struct qvi_fake_call *c = &f->calls[f->ncalls++];
    c->fd = fd;
    c->code = code;
    c->has_in = req->in != 0;
    c->has_out = req->out != 0;
    c->in_len = req->in_len;
    c->out_len = req->out_len;
    c->in = dup_bytes((const void *)(uintptr_t)req->in, req->in ? req->in_len : 0);

    int err = 0;
    struct fake_answer *a = find_answer(f, code);
    if (a) {
        a->used = 1;
        err = a->err;
        if (!err && a->out && req->out) {
            uint32_t n = a->out_bytes < req->out_len ? a->out_bytes : req->out_len;
            memcpy((void *)(uintptr_t)req->out, a->out, n);
        }
        if (!err && a->produced >= 0)
            req->out_len = (uint32_t)a->produced;
    }
    pthread_mutex_unlock(&f->lock);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

static ssize_t fake_read(void *ctx, int fd, void *buf, size_t len)
{
    struct qvi_fake *f = ctx;
    pthread_mutex_lock(&f->lock);
    int i = fd_index(fd);
    if (i < 0 || f->is_open[i] == 0) {
        pthread_mutex_unlock(&f->lock);
        errno = EBADF;
        return -1;
    }
    int channel = f->is_open[i] == 2 ? 1 : 0;
    f->reads[channel]++;
    ssize_t n = -1;
    int err = EINTR;
    if (f->repeat[channel]) {
        n = (ssize_t)(f->repeat_len[channel] < len ? f->repeat_len[channel] : len);
        memcpy(buf, f->repeat[channel], (size_t)n);
    } else {
        for (size_t k = 0; k < f->nchunks; k++) {
            struct fake_chunk *c = &f->chunks[k];
            if (c->used || c->channel != channel)
                continue;
            c->used = 1;
            if (c->err) {
                err = c->err;
            } else {
                n = (ssize_t)(c->len < len ? c->len : len);
                memcpy(buf, c->bytes, (size_t)n);
            }
            break;
        }
    }
    pthread_mutex_unlock(&f->lock);
    if (n < 0)
        errno = err;
    return n;
}

static int fake_close(void *ctx, int fd)
{
    struct qvi_fake *f = ctx;
    pthread_mutex_lock(&f->lock);
    int i = fd_index(fd);
    int err = (i < 0 || f->is_open[i] == 0) ? EBADF : f->close_err;
    if (i >= 0 && f->is_open[i]) {
        f->is_open[i] = 0;
        f->closed = grow(f->closed, &f->closed_cap, f->nclosed, sizeof *f->closed);
        f->closed[f->nclosed++] = fd;
    }
    pthread_mutex_unlock(&f->lock);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

struct qvi_fake *qvi_fake_new(void)
{
    struct qvi_fake *f = calloc(1, sizeof *f);
    if (!f)
        return NULL;
    pthread_mutex_init(&f->lock, NULL);
    f->next_fd = FAKE_FIRST_FD;
    f->be.name = "fake";
    f->be.ctx = f;
    f->be.open = fake_open;
    f->be.ioctl = fake_ioctl;
    f->be.read = fake_read;
    f->be.close = fake_close;
    return f;
}

void qvi_fake_clear_calls(struct qvi_fake *f)
{
    pthread_mutex_lock(&f->lock);
    for (size_t i = 0; i < f->ncalls; i++)
        free((void *)f->calls[i].in);
    f->ncalls = 0;
    pthread_mutex_unlock(&f->lock);
}

void qvi_fake_free(struct qvi_fake *f)
{
    if (!f)
        return;
    qvi_fake_clear_calls(f);
    free(f->calls);
    for (size_t i = 0; i < f->nanswers; i++)
        free(f->answers[i].out);
    free(f->answers);
    for (size_t i = 0; i < f->nchunks; i++)
        free(f->chunks[i].bytes);
    free(f->chunks);
    free(f->closed);
    pthread_mutex_destroy(&f->lock);
    free(f);
}

const struct qvi_backend *qvi_fake_backend(struct qvi_fake *f)
{
    return &f->be;
}

void qvi_fake_fail_open_at(struct qvi_fake *f, int n, int err)
{
    pthread_mutex_lock(&f->lock);
    f->fail_open_at = n;
    f->fail_open_err = err;
    pthread_mutex_unlock(&f->lock);
}

void qvi_fake_fail_ssl_opens(struct qvi_fake *f, int count, int err)
{
    pthread_mutex_lock(&f->lock);
    f->ssl_fail_count = count;
    f->ssl_fail_err = err;
    pthread_mutex_unlock(&f->lock);
}

void qvi_fake_fail_closes(struct qvi_fake *f, int err)
{
    pthread_mutex_lock(&f->lock);
    f->close_err = err;
    pthread_mutex_unlock(&f->lock);
}

void qvi_fake_answer(struct qvi_fake *f, uint32_t code, int err, const void *out,
                     uint32_t out_bytes, int64_t produced)
{
    pthread_mutex_lock(&f->lock);
    f->answers = grow(f->answers, &f->answers_cap, f->nanswers, sizeof *f->answers);
    struct fake_answer *a = &f->answers[f->nanswers++];
    a->code = code;
    a->err = err;
    a->out = out ? dup_bytes(out, out_bytes) : NULL;
    a->out_bytes = out_bytes;
    a->produced = produced;
    a->used = 0;
    pthread_mutex_unlock(&f->lock);
}

void qvi_fake_set_hook(struct qvi_fake *f, void (*hook)(void *ctx, uint32_t code), void *ctx)
{
    pthread_mutex_lock(&f->lock);
    f->hook = hook;
    f->hook_ctx = ctx;
    pthread_mutex_unlock(&f->lock);
}

static void push_chunk(struct qvi_fake *f, int channel, int err, const void *bytes, size_t len)
{
    assert(channel == 0 || channel == 1);
    pthread_mutex_lock(&f->lock);
    f->chunks = grow(f->chunks, &f->chunks_cap, f->nchunks, sizeof *f->chunks);
    struct fake_chunk *c = &f->chunks[f->nchunks++];
    c->channel = channel;
    c->err = err;
    c->bytes = bytes ? dup_bytes(bytes, len) : NULL;
    c->len = len;
    c->used = 0;
    pthread_mutex_unlock(&f->lock);
}

void qvi_fake_read_chunk(struct qvi_fake *f, int channel, const void *bytes, size_t len)
{
    push_chunk(f, channel, 0, bytes, len);
}

void qvi_fake_read_error(struct qvi_fake *f, int channel, int err)
{
    push_chunk(f, channel, err, NULL, 0);
}

void qvi_fake_read_repeat(struct qvi_fake *f, int channel, const void *bytes, size_t len)
{
    assert(channel == 0 || channel == 1);
    pthread_mutex_lock(&f->lock);
    f->repeat[channel] = bytes;
    f->repeat_len[channel] = bytes ? len : 0;
    pthread_mutex_unlock(&f->lock);
}

size_t qvi_fake_call_count(struct qvi_fake *f)
{
    pthread_mutex_lock(&f->lock);
    size_t n = f->ncalls;
    pthread_mutex_unlock(&f->lock);
    return n;
}

int qvi_fake_get_call(struct qvi_fake *f, size_t i, struct qvi_fake_call *out)
{
    pthread_mutex_lock(&f->lock);
    int ok = i < f->ncalls;
    if (ok)
        *out = f->calls[i];
    pthread_mutex_unlock(&f->lock);
    return ok;
}

int qvi_fake_opens(struct qvi_fake *f)
{
    pthread_mutex_lock(&f->lock);
    int n = f->opens;
    pthread_mutex_unlock(&f->lock);
    return n;
}

int qvi_fake_open_now(struct qvi_fake *f)
{
    pthread_mutex_lock(&f->lock);
    int n = 0;
    for (int i = 0; i < FAKE_MAX_FDS; i++)
        n += f->is_open[i] != 0;
    pthread_mutex_unlock(&f->lock);
    return n;
}

int qvi_fake_ssl_opens(struct qvi_fake *f)
{
    pthread_mutex_lock(&f->lock);
    int n = f->ssl_opens;
    pthread_mutex_unlock(&f->lock);
    return n;
}

int qvi_fake_reads(struct qvi_fake *f, int channel)
{
    pthread_mutex_lock(&f->lock);
    int n = f->reads[channel];
    pthread_mutex_unlock(&f->lock);
    return n;
}

size_t qvi_fake_closed(struct qvi_fake *f, int *fds, size_t max)
{
    pthread_mutex_lock(&f->lock);
    size_t n = f->nclosed;
    for (size_t i = 0; i < n && i < max; i++)
        fds[i] = f->closed[i];
    pthread_mutex_unlock(&f->lock);
    return n;
}

const char *qvi_fake_last_path(struct qvi_fake *f)
{
    return f->last_path;
}
