/*
 * Device layer of the driver interface library: the handle with its pool of
 * control descriptors, the one-ioctl command path, the two record channels,
 * the dummy handle, and the backends that reach the driver host.
 *
 * Handle life:
 *
 *   qvi_open --12 opens ok--> open --qvi_close--> freed
 *       \--an open fails--> earlier descriptors closed in reverse, freed,
 *                           caller's handle untouched
 *
 * Channel life (each channel under its own mutex): empty (cursor null)
 *   --read() of n > 0 bytes--> holding [cursor, end) --records taken--> empty;
 *   a short or bad record discards the rest of the read (back to empty).
 *
 * Lock order: a channel mutex may be held while the pool mutex is taken
 * (a log fetch takes a pooled descriptor for its read); never the reverse.
 */
#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "qva_devclient.h"
#include "qva_devwire.h"
#include "qvi.h"
#include "qvi_backend.h"

struct qvi_channel {
    pthread_mutex_t lock;
    uint8_t *cursor; /* [lock] next unread byte, null when empty */
    uint8_t *end;    /* [lock] one past the last byte read, null when empty */
    int last_error;  /* [lock] errno of the last failed read */
    uint8_t buf[QVI_CHANNEL_BYTES]; /* [lock] */
};

struct qvi_handle {
    const struct qvi_backend *be; /* [I] */
    pthread_mutex_t pool_lock;
    pthread_cond_t pool_cond;      /* signalled per returned descriptor with waiters */
    int fds[QVI_POOL_SIZE];        /* [I] control descriptors */
    uint32_t free_mask;            /* [pool_lock] bit i: fds[i] is free */
    uint32_t waiters;              /* [pool_lock] threads waiting for a descriptor */
    int ssl_fd;                    /* [chan[1].lock; read atomically] -1 until the first SSL read */
    int ssl_cancel;                /* [atomic] qvi_cancel_ssl_read asked the read to end */
    char *ssl_path;                /* [I] */
    struct qvi_channel chan[2];
};

#define QVI_FULL_MASK ((1u << QVI_POOL_SIZE) - 1u)

/* The dummy handle is the address of this object; nothing lies behind it. */
static char s_dummy;

static const struct qvi_backend *s_default_backend; /* null: the socket backend */

/* ---- Byte helpers --------------------------------------------------------- */

uint16_t qvi_get_u16(const void *rec, size_t off)
{
    uint16_t v;
    memcpy(&v, (const uint8_t *)rec + off, sizeof v);
    return v;
}

uint32_t qvi_get_u32(const void *rec, size_t off)
{
    uint32_t v;
    memcpy(&v, (const uint8_t *)rec + off, sizeof v);
    return v;
}

void qvi_put_u16(void *rec, size_t off, uint16_t v)
{
    memcpy((uint8_t *)rec + off, &v, sizeof v);
}

void qvi_put_u32(void *rec, size_t off, uint32_t v)
{
    memcpy((uint8_t *)rec + off, &v, sizeof v);
}

/* ---- Handle basics ------------------------------------------------------- */

const char *qvi_default_device(void)
{
    return QVA_WIRE_DEFAULT_DIR "/" QVA_WIRE_NAME_MINOR0;
}

void qvi_set_default_backend(const struct qvi_backend *backend)
{
    s_default_backend = backend;
}

const struct qvi_backend *qvi_default_backend(void)
{
    return s_default_backend ? s_default_backend : qvi_backend_socket();
}

int qvi_open_dummy(qvi_handle **handle)
{
    assert(handle);
    *handle = (qvi_handle *)(void *)&s_dummy;
    return 0;
}

int qvi_is_dummy(const qvi_handle *handle)
{
    return handle == (const qvi_handle *)(const void *)&s_dummy;
}

int qvi_driver_available(const qvi_handle *handle)
{
    return handle != NULL;
}

int qvi_vm_offline(const qvi_handle *handle)
{
    (void)handle;
    return 0;
}

static void channel_discard(struct qvi_channel *ch)
{
    ch->cursor = NULL;
    ch->end = NULL;
}

static void handle_free(qvi_handle *h)
{
    for (int c = 0; c < 2; c++)
        pthread_mutex_destroy(&h->chan[c].lock);
    pthread_cond_destroy(&h->pool_cond);
    pthread_mutex_destroy(&h->pool_lock);
    free(h->ssl_path);
    free(h);
}

static qvi_handle *handle_new(const struct qvi_backend *be, const char *path)
{
    qvi_handle *h = calloc(1, sizeof *h);
    if (!h)
        return NULL;
    size_t n = strlen(path);
    h->ssl_path = malloc(n + sizeof QVI_SSL_SUFFIX);
    if (!h->ssl_path) {
        free(h);
        return NULL;
    }
    memcpy(h->ssl_path, path, n);
    memcpy(h->ssl_path + n, QVI_SSL_SUFFIX, sizeof QVI_SSL_SUFFIX);
    h->be = be;
    h->free_mask = QVI_FULL_MASK;
    h->ssl_fd = -1;
    h->ssl_cancel = 0;
    for (int i = 0; i < QVI_POOL_SIZE; i++)
        h->fds[i] = -1;
    pthread_mutex_init(&h->pool_lock, NULL);
    pthread_cond_init(&h->pool_cond, NULL);
    for (int c = 0; c < 2; c++)
        pthread_mutex_init(&h->chan[c].lock, NULL);
    return h;
}

int qvi_open_backend(const struct qvi_backend *be, const char *path, qvi_handle **handle)
{
    assert(be && handle);
    if (!path)
        path = qvi_default_device();
    qvi_handle *h = handle_new(be, path);
    if (!h)
        return ENOMEM;
    for (int i = 0; i < QVI_POOL_SIZE; i++) {
        errno = 0;
        int fd = be->open(be->ctx, path);
        if (fd < 0) {
            int err = errno ? errno : EIO;
            while (--i >= 0)
                be->close(be->ctx, h->fds[i]);
            handle_free(h);
            return err;
        }
        h->fds[i] = fd;
    }
    *handle = h;
    return 0;
}

int qvi_open(const char *path, qvi_handle **handle)
{
    return qvi_open_backend(qvi_default_backend(), path, handle);
}

int qvi_close(qvi_handle *h)
{
    if (!h)
        return QVI_ERR_NO_HANDLE;
    if (qvi_is_dummy(h))
        return 0;
    assert(h->free_mask == QVI_FULL_MASK && h->waiters == 0);
    int err = 0;
    for (int i = 0; i < QVI_POOL_SIZE; i++) {
        errno = 0;
        if (h->be->close(h->be->ctx, h->fds[i]) != 0)
            err = errno ? errno : EIO;
    }
    if (h->ssl_fd >= 0) {
        errno = 0;
        if (h->be->close(h->be->ctx, h->ssl_fd) != 0)
            err = errno ? errno : EIO;
    }
    handle_free(h);
    return err;
}

/* ---- Descriptor pool ----------------------------------------------------- */

static int get_handle(qvi_handle *h)
{
    pthread_mutex_lock(&h->pool_lock);
    while (h->free_mask == 0) {
        h->waiters++;
        pthread_cond_wait(&h->pool_cond, &h->pool_lock);
        h->waiters--;
    }
    int index = __builtin_ctz(h->free_mask);
    h->free_mask &= ~(1u << index);
    pthread_mutex_unlock(&h->pool_lock);
    return index;
}

static void put_handle(qvi_handle *h, int index)
{
    assert(index >= 0 && index < QVI_POOL_SIZE);
    pthread_mutex_lock(&h->pool_lock);
    assert(!(h->free_mask & (1u << index)));
    h->free_mask |= 1u << index;
    if (h->waiters != 0)
        pthread_cond_signal(&h->pool_cond);
    pthread_mutex_unlock(&h->pool_lock);
}

/* ---- One command --------------------------------------------------------- */

int qvi_ioctl(qvi_handle *h, uint32_t code, const void *in, uint32_t in_len, void *out,
              uint32_t out_len, uint32_t *produced)
{
    if (!h)
        return QVI_ERR_NO_HANDLE;
    if (qvi_is_dummy(h))
        return 0;
    struct qva_ioctl_req_s req;
    req.in = (uint64_t)(uintptr_t)in;
    req.out = (uint64_t)(uintptr_t)out;
    req.in_len = in_len;
    req.out_len = out_len;

    int index = get_handle(h);
    errno = 0;
    int rc = h->be->ioctl(h->be->ctx, h->fds[index], code, &req);
    int err = errno;
    put_handle(h, index);

    if (rc == -1)
        return err ? err : EIO;
    if (rc == 0 && produced)
        *produced = req.out_len;
    return rc;
}

/* ---- Record channels ----------------------------------------------------- */

/* After a failed SSL read: when it was cancelled, the shut-down descriptor
 * is closed (the next read opens the channel again) and 1 returned. The
 * caller holds the channel lock. */
static int ssl_read_cancelled(qvi_handle *h)
{
    if (!__atomic_exchange_n(&h->ssl_cancel, 0, __ATOMIC_SEQ_CST))
        return 0;
    int fd = __atomic_exchange_n(&h->ssl_fd, -1, __ATOMIC_SEQ_CST);
    if (fd >= 0)
        (void)h->be->close(h->be->ctx, fd);
    return 1;
}

int qvi_cancel_ssl_read(qvi_handle *h)
{
    if (!h)
        return QVI_ERR_NO_HANDLE;
    if (qvi_is_dummy(h))
        return 0;
    __atomic_store_n(&h->ssl_cancel, 1, __ATOMIC_SEQ_CST);
    int fd = __atomic_load_n(&h->ssl_fd, __ATOMIC_SEQ_CST);
    if (fd >= 0 && h->be->shutdown)
        return h->be->shutdown(h->be->ctx, fd);
    return 0;
}

/* One read into the channel's buffer; the caller holds the channel lock. */
static int read_locked(qvi_handle *h, int channel, size_t *count)
{
    struct qvi_channel *ch = &h->chan[channel];
    ssize_t n;
    errno = 0;
    if (channel == QVI_CHANNEL_LOG) {
        int index = get_handle(h);
        n = h->be->read(h->be->ctx, h->fds[index], ch->buf, sizeof ch->buf);
        int err = errno;
        put_handle(h, index);
        errno = err;
    } else {
        if (h->ssl_fd < 0) {
            int fd = h->be->open(h->be->ctx, h->ssl_path);
            if (fd < 0) {
                ch->last_error = errno ? errno : EIO;
                return 0;
            }
            __atomic_store_n(&h->ssl_fd, fd, __ATOMIC_SEQ_CST);
            errno = 0;
        }
        n = __atomic_load_n(&h->ssl_cancel, __ATOMIC_SEQ_CST)
                ? -1
                : h->be->read(h->be->ctx, h->ssl_fd, ch->buf, sizeof ch->buf);
        if (n <= 0 && ssl_read_cancelled(h)) {
            ch->last_error = ECANCELED;
            channel_discard(ch);
            return 0;
        }
    }
    if (n > 0) {
        assert((size_t)n <= sizeof ch->buf);
        ch->cursor = ch->buf;
        ch->end = ch->buf + n;
        if (count)
            *count = (size_t)n;
        return 1;
    }
    /* A read of 0 bytes means the device went away: report it as EIO. */
    ch->last_error = n < 0 && errno ? errno : EIO;
    channel_discard(ch);
    return 0;
}

int qvi_read_device(qvi_handle *h, int channel, size_t *count)
{
    assert(h && !qvi_is_dummy(h));
    assert(channel == QVI_CHANNEL_LOG || channel == QVI_CHANNEL_SSL);
    struct qvi_channel *ch = &h->chan[channel];
    pthread_mutex_lock(&ch->lock);
    int ok = read_locked(h, channel, count);
    pthread_mutex_unlock(&ch->lock);
    return ok;
}

/* Makes sure the channel holds bytes and copies the next header out.
 * 0, the read error, or EPROTO (rest of the read discarded). */
static int take_header(qvi_handle *h, int channel, void *hdr, size_t hdr_len)
{
    struct qvi_channel *ch = &h->chan[channel];
    if (!ch->cursor || ch->cursor >= ch->end) {
        if (!read_locked(h, channel, NULL))
            return ch->last_error;
    }
    if ((size_t)(ch->end - ch->cursor) < hdr_len) {
        channel_discard(ch);
        return EPROTO;
    }
    memcpy(hdr, ch->cursor, hdr_len);
    return 0;
}

/* Hands out up to `want` bytes behind the cursor: skips min(want, left)
 * bytes, of which at most `cap` are handed out. */
static uint32_t take_payload(struct qvi_channel *ch, uint32_t want, uint32_t cap,
                             const uint8_t **payload)
{
    size_t left = (size_t)(ch->end - ch->cursor);
    size_t skip = want < left ? want : left;
    size_t give = skip < cap ? skip : cap;
    *payload = give ? ch->cursor : NULL;
    ch->cursor += skip;
    return (uint32_t)give;
}

int qvi_get_log(qvi_handle *h, struct qvi_log_entry *entry, const uint8_t **payload,
                uint32_t *payload_len)
{
    assert(h && entry && payload && payload_len);
    if (qvi_is_dummy(h))
        return 0;
    struct qvi_channel *ch = &h->chan[QVI_CHANNEL_LOG];
    pthread_mutex_lock(&ch->lock);
    int rc = take_header(h, QVI_CHANNEL_LOG, entry->bytes, QVI_LOG_HEADER_BYTES);
    if (rc == 0 && qvi_get_u32(entry->bytes, QVI_LOG_OFF_SIZE) != QVI_LOG_HEADER_BYTES) {
        channel_discard(ch);
        rc = EPROTO;
    }
    if (rc == 0) {
        ch->cursor += QVI_LOG_HEADER_BYTES;
        uint32_t got = 0;
        *payload = NULL;
        if (entry->bytes[QVI_LOG_OFF_FLAGS2] & QVI_LOG_FLAG2_DATA)
            got = take_payload(ch, qvi_get_u16(entry->bytes, QVI_LOG_OFF_DATA_LEN),
                               QVI_LOG_MAX_DATA, payload);
        /* The copy tells the consumer exactly what it was handed. */
        qvi_put_u16(entry->bytes, QVI_LOG_OFF_DATA_LEN, (uint16_t)got);
        if (got == 0)
            entry->bytes[QVI_LOG_OFF_FLAGS2] &= (uint8_t)~QVI_LOG_FLAG2_DATA;
        *payload_len = got;
    }
    pthread_mutex_unlock(&ch->lock);
    return rc;
}

int qvi_get_ssl_request(qvi_handle *h, struct qvi_ssl_request *request, const uint8_t **payload,
                        uint32_t *payload_len)
{
    assert(h && request && payload && payload_len);
    if (qvi_is_dummy(h))
        return 0;
    struct qvi_channel *ch = &h->chan[QVI_CHANNEL_SSL];
    pthread_mutex_lock(&ch->lock);
    int rc = take_header(h, QVI_CHANNEL_SSL, request->bytes, QVI_SSL_HEADER_BYTES);
    if (rc == 0) {
        ch->cursor += QVI_SSL_HEADER_BYTES;
        uint32_t got = take_payload(ch, qvi_get_u32(request->bytes, QVI_SSL_OFF_DATA_LEN),
                                    UINT32_MAX, payload);
        qvi_put_u32(request->bytes, QVI_SSL_OFF_DATA_LEN, got);
        *payload_len = got;
    }
    pthread_mutex_unlock(&ch->lock);
    return rc;
}

/* ---- Backends over the driver host's client library ----------------------- */

/* Descriptors of these backends index a table of client handles. */
static pthread_mutex_t s_reg_lock = PTHREAD_MUTEX_INITIALIZER;
static qvdev **s_reg;    /* [s_reg_lock] */
static int s_reg_cap;    /* [s_reg_lock] */

static int reg_add(qvdev *dev)
{
    pthread_mutex_lock(&s_reg_lock);
    int fd = 0;
    while (fd < s_reg_cap && s_reg[fd])
        fd++;
    if (fd == s_reg_cap) {
        int cap = s_reg_cap ? s_reg_cap * 2 : 32;
        qvdev **grown = realloc(s_reg, (size_t)cap * sizeof *grown);
        if (!grown) {
            pthread_mutex_unlock(&s_reg_lock);
            return -1;
        }
        memset(grown + s_reg_cap, 0, (size_t)(cap - s_reg_cap) * sizeof *grown);
        s_reg = grown;
        s_reg_cap = cap;
    }
    s_reg[fd] = dev;
    pthread_mutex_unlock(&s_reg_lock);
    return fd;
}

static qvdev *reg_get(int fd, int take)
{
    qvdev *dev = NULL;
    pthread_mutex_lock(&s_reg_lock);
    if (fd >= 0 && fd < s_reg_cap) {
        dev = s_reg[fd];
        if (take)
            s_reg[fd] = NULL;
    }
    pthread_mutex_unlock(&s_reg_lock);
    return dev;
}

/* A client call's outcome in the backend's terms: 0, or -1 with errno set
 * to the transport's errno when the call did not reach the device, else to
 * the device's own answer unchanged (a positive errno value or the driver's
 * negative code). */
static int dev_outcome(int transport, int answer)
{
    int err = transport != 0 ? transport : answer;
    if (err == 0)
        return 0;
    errno = err;
    return -1;
}

/* Minor of a device path by its last component; -1 when it names neither. */
static int path_minor(const char *path, char *dir, size_t dir_len)
{
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    int minor = strcmp(name, QVA_WIRE_NAME_MINOR0) == 0   ? 0
                : strcmp(name, QVA_WIRE_NAME_MINOR1) == 0 ? 1
                                                          : -1;
    if (dir) {
        size_t n = slash ? (size_t)(slash - path) : 0;
        if (slash && n == 0)
            n = 1; /* "/qva": the root folder */
        if (n + 1 > dir_len)
            return -2;
        if (slash)
            memcpy(dir, path, n);
        else
            dir[n++] = '.';
        dir[n] = '\0';
    }
    return minor;
}

static int dev_register(int transport, int answer, qvdev *dev)
{
    if (dev_outcome(transport, answer) != 0)
        return -1;
    int fd = reg_add(dev);
    if (fd < 0) {
        qvdev_close(dev, NULL);
        errno = ENOMEM;
    }
    return fd;
}

static int socket_open(void *ctx, const char *path)
{
    (void)ctx;
    char dir[4096];
    int minor = path_minor(path, dir, sizeof dir);
    if (minor < 0) {
        errno = minor == -2 ? ENAMETOOLONG : ENOENT;
        return -1;
    }
    qvdev *dev = NULL;
    int answer = 0;
    int transport = qvdev_open(dir, (unsigned)minor, &dev, &answer);
    return dev_register(transport, answer, dev);
}

static int inproc_open(void *ctx, const char *path)
{
    (void)ctx;
    int minor = path_minor(path, NULL, 0);
    if (minor < 0) {
        errno = ENOENT;
        return -1;
    }
    qvdev *dev = NULL;
    int answer = 0;
    int transport = qvdev_open_inproc((unsigned)minor, &dev, &answer);
    return dev_register(transport, answer, dev);
}

static int dev_ioctl(void *ctx, int fd, uint32_t code, struct qva_ioctl_req_s *req)
{
    (void)ctx;
    qvdev *dev = reg_get(fd, 0);
    if (!dev) {
        errno = EBADF;
        return -1;
    }
    uint32_t produced = req->out_len;
    int answer = 0;
    int transport = qvdev_ioctl(dev, code, QVDEV_MODEL_NATIVE, (const void *)(uintptr_t)req->in,
                                req->in_len, (void *)(uintptr_t)req->out, req->out_len, &produced,
                                &answer);
    if (dev_outcome(transport, answer) != 0)
        return -1;
    req->out_len = produced;
    return 0;
}

static ssize_t dev_read(void *ctx, int fd, void *buf, size_t len)
{
    (void)ctx;
    qvdev *dev = reg_get(fd, 0);
    if (!dev) {
        errno = EBADF;
        return -1;
    }
    uint32_t got = 0;
    int answer = 0;
    int transport = qvdev_read(dev, buf, len > UINT32_MAX ? UINT32_MAX : (uint32_t)len, &got,
                               &answer);
    if (dev_outcome(transport, answer) != 0)
        return -1;
    return (ssize_t)got;
}

static int dev_close(void *ctx, int fd)
{
    (void)ctx;
    qvdev *dev = reg_get(fd, 1);
    if (!dev) {
        errno = EBADF;
        return -1;
    }
    int answer = 0;
    int transport = qvdev_close(dev, &answer);
    return dev_outcome(transport, answer);
}

static int dev_shutdown(void *ctx, int fd)
{
    (void)ctx;
    qvdev *dev = reg_get(fd, 0);
    return dev ? qvdev_shutdown(dev) : EBADF;
}

static const struct qvi_backend s_socket_backend = {
    "socket", NULL, socket_open, dev_ioctl, dev_read, dev_close, dev_shutdown,
};

static const struct qvi_backend s_inproc_backend = {
    "inproc", NULL, inproc_open, dev_ioctl, dev_read, dev_close, dev_shutdown,
};

const struct qvi_backend *qvi_backend_socket(void)
{
    return &s_socket_backend;
}

const struct qvi_backend *qvi_backend_inproc(void)
{
    return &s_inproc_backend;
}
