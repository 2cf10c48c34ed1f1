/*
 * Component "core:stats": per-CPU statistics blocks, their export (ioctl 6
 * and 7), the payload profile export (ioctl 55), a text dump and the two
 * throttle helpers. The block layout is described in qva_stats.h.
 */
#include <string.h>

#include "core_dom.h"
#include "qva_ioctl.h"
#include "qva_stats.h"
#include "qvx_image.h"
#include "zr_trace.h"

struct qva_stats_hdr qva_stats = {
    .version = {9, 0, 0, 3500},
    .ncounters = QVA_STATS_COUNTERS,
    .nclasses = QVA_STATS_CLASSES,
};

/* The allocation behind qva_stats.blocks (the blocks start at the next
 * cache line inside it). Set by init, cleared by exit. */
static void *stats_raw;

int core_stats_init(void)
{
    int ncpu = zr_get_max_cpu();
    size_t bytes = (size_t)ncpu * sizeof(struct qva_stats_cpu);
    uintptr_t aligned;

    stats_raw = zr_zalloc(bytes + 64);
    if (!stats_raw)
        return ZR_ERR_NOMEM;
    aligned = ((uintptr_t)stats_raw + 63) & ~(uintptr_t)63;
    memset(qva_stats.class_size, 0, sizeof qva_stats.class_size);
    qva_stats.nblocks = (uint16_t)ncpu;
    __atomic_store_n(&qva_stats.blocks, (uint64_t)aligned, __ATOMIC_RELEASE);
    zr_alloc_set_stats_buffer(&qva_stats);
    return 0;
}

void core_stats_exit(void)
{
    zr_alloc_set_stats_buffer(NULL);
    __atomic_store_n(&qva_stats.blocks, 0, __ATOMIC_RELEASE);
    qva_stats.nblocks = 0;
    zr_free(stats_raw);
    stats_raw = NULL;
}

void qva_stat_add(unsigned int index, uint64_t n)
{
    qva_stat_add_set(&index, &n, 1);
}

void qva_stat_add_set(const unsigned int *index, const uint64_t *n, unsigned int count)
{
    struct qva_stats_cpu *blocks =
        (struct qva_stats_cpu *)(uintptr_t)__atomic_load_n(&qva_stats.blocks, __ATOMIC_ACQUIRE);
    uint64_t *counters;
    unsigned int k;
    int cpu;

    if (!blocks)
        return;
    cpu = zr_get_cpu();
    if (cpu < (int)qva_stats.nblocks) {
        counters = blocks[cpu].b.counters;
        for (k = 0; k < count; k++)
            if (index[k] < QVA_STATS_COUNTERS)
                counters[index[k]] += n[k];
    }
    zr_put_cpu(cpu);
}

int qva_accum_cpu_stats(struct core_dom_sdh_object *dom, struct qva_stats_hdr *out)
{
    struct qva_stats_cpu *blocks;
    struct qva_stats_block *dst;
    unsigned int cpu, i, k;

    if (!dom || !out)
        return ZR_ERR_INVAL;
    if (out->nblocks == 0 || out->blocks == 0 || out->ncounters < QVA_STATS_COUNTERS)
        return ZR_ERR_NOSPACE;
    blocks = (struct qva_stats_cpu *)(uintptr_t)__atomic_load_n(&qva_stats.blocks, __ATOMIC_ACQUIRE);
    if (!blocks)
        return ZR_ERR_UNAVAIL;
    dst = (struct qva_stats_block *)(uintptr_t)out->blocks;
    for (cpu = 0; cpu < qva_stats.nblocks; cpu++) {
        const struct qva_stats_block *src = &blocks[cpu].b;
        for (i = 0; i < QVA_STATS_COUNTERS; i++)
            dst->counters[i] += src->counters[i];
        for (k = 0; k < QVA_STATS_CLASSES; k++) {
            dst->classes[k].allocs += src->classes[k].allocs;
            dst->classes[k].bytes += src->classes[k].bytes;
            dst->classes[k].objects += src->classes[k].objects;
        }
    }
    out->ncounters = QVA_STATS_COUNTERS;
    out->nblocks = 1;
    return 0;
}

int qva_get_stats(struct core_dom_sdh_object *dom, const void *in, uint32_t in_len, int in_mode,
                  void *out, uint32_t out_len, int out_mode, uint32_t *out_used, int clear)
{
    struct qva_stats_hdr req;
    struct qva_stats_s *buf;
    int rc;

    ZR_TRACE(3, "ioctl",
             "get_stats dom=%p in=%p in_len=%d in_fl=%xout=%p out_len=%d out_fl=%xout_used=%p "
             "clear=%d (total_req=%u)",
             (void *)dom, in, (int)in_len, (unsigned)in_mode, out, (int)out_len,
             (unsigned)out_mode, (void *)out_used, clear, (unsigned)QVA_STATS_EXPORT_SIZE);
    if (!in || in_len == 0 || !out || out_len == 0 || !out_used)
        return clear ? 0 : ZR_ERR_INVAL;
    if (in_len != QVA_STATS_HDR_SIZE || out_len < QVA_STATS_EXPORT_SIZE)
        return ZR_ERR_NOSPACE;
    rc = zr_copy_mode(&req, in, sizeof req, in_mode);
    if (rc != 0)
        return rc;
    /* An older caller that takes fewer counters or classes gets nothing. */
    if (req.ncounters <= QVA_STATS_COUNTERS - 1 || req.nclasses <= QVA_STATS_CLASSES - 1 ||
        req.nblocks == 0)
        return 0;
    buf = zr_zalloc(sizeof *buf);
    if (!buf)
        return ZR_ERR_NOMEM;
    memcpy(&buf->hdr, &qva_stats, sizeof buf->hdr);
    buf->hdr.ncounters = QVA_STATS_COUNTERS;
    buf->hdr.nclasses = QVA_STATS_CLASSES;
    buf->hdr.nblocks = 1;
    buf->hdr.blocks = (uint64_t)(uintptr_t)&buf->block;
    rc = qva_accum_cpu_stats(dom, &buf->hdr);
    buf->hdr.blocks = req.blocks;
    if (rc == 0)
        rc = zr_copy_mode(out, buf, sizeof *buf, out_mode);
    if (rc == 0) {
        *out_used = QVA_STATS_EXPORT_SIZE;
        ZR_TRACE(3, "ioctl", "success, total_size_required=%d", (int)QVA_STATS_EXPORT_SIZE);
    }
    zr_free(buf);
    return rc;
}

int qva_get_profile_stats(struct core_dom_sdh_object *dom, void *out, uint32_t out_len, int mode,
                          uint32_t *out_used)
{
    const uint8_t *cfg = qva_get_filter_config(dom);
    void *fset;
    uint32_t size;
    int rc, n;

    if (!cfg)
        return ZR_ERR_NO_CONFIG;
    fset = qvx_get_ptr(cfg, QVX_HDR_FSET);
    size = fset ? qvx_profile_size(fset) : 0;
    ZR_TRACE(3, "ioctl", "got prof sz %d", (int)size);
    /* The size word itself must fit: the caller's buffer is out_len bytes. */
    if (out_len < sizeof size)
        return ZR_ERR_NOSPACE;
    *out_used = sizeof size;
    rc = zr_copy_mode(out, &size, sizeof size, mode);
    if (rc != 0)
        return rc;
    if ((uint64_t)out_len < (uint64_t)size + sizeof size)
        return ZR_ERR_NOSPACE;
    if (size > 0) {
        n = qvx_profile_write(fset, (uint8_t *)out + sizeof size, size, mode);
        if (n != (int)size)
            return n;
    }
    *out_used = (uint32_t)sizeof size + size;
    return 0;
}

int qva_dump_stats(struct core_dom_sdh_object *dom, char *buf, uint32_t size)
{
    static const struct {
        unsigned int index;
        const char *name;
    } shown[] = {{0, "payload packets"}, {20, "payload matches"}, {21, "payload events"}};
    struct qva_stats_s *priv;
    unsigned int i;
    int len;

    if (size <= 199) {
        ZR_TRACE(1, "ioctl", "too_small");
        return ZR_ERR_NOSPACE;
    }
    priv = zr_zalloc(sizeof *priv);
    if (!priv)
        return ZR_ERR_NOMEM;
    priv->hdr.ncounters = QVA_STATS_COUNTERS;
    priv->hdr.nclasses = QVA_STATS_CLASSES;
    priv->hdr.nblocks = 1;
    priv->hdr.blocks = (uint64_t)(uintptr_t)&priv->block;
    if (qva_accum_cpu_stats(dom, &priv->hdr) != 0) {
        ZR_TRACE(1, "ioctl", "stats not available");
        zr_free(priv);
        return ZR_ERR_UNAVAIL;
    }
    len = zr_snprintf(buf, size, "stats version: %d.%d.%d.%d\n\n", (int)qva_stats.version[0],
                      (int)qva_stats.version[1], (int)qva_stats.version[2],
                      (int)qva_stats.version[3]);
    for (i = 0; i < sizeof shown / sizeof shown[0] && len >= 0 && (uint32_t)len < size; i++)
        len += zr_snprintf(buf + len, size - (uint32_t)len, "%s: %llu\n", shown[i].name,
                           (unsigned long long)priv->block.counters[shown[i].index]);
    zr_free(priv);
    return len < (int)size ? len : (int)size - 1;
}

const struct qva_throttle_row qva_throttle_info[QVA_THROTTLE_KINDS] = {
    {29, 30, {0}}, /* THROTTLE_MEM_LOW_KB, THROTTLE_MEM_HIGH_KB */
    {31, 32, {0}}, /* THROTTLE_TCP_LOW_CONN, THROTTLE_TCP_HIGH_CONN */
    {33, 34, {0}}, /* THROTTLE_UDP_LOW_CONN, THROTTLE_UDP_HIGH_CONN */
    {35, 36, {0}}, /* THROTTLE_ICMP_LOW_CONN, THROTTLE_ICMP_HIGH_CONN */
};

uint32_t qva_throttle_threshold(const void *cfg, unsigned int kind, uint32_t value)
{
    uint32_t low, high, v;
    uint64_t frac;

    if (!cfg || kind >= QVA_THROTTLE_KINDS)
        return 0;
    low = qvx_get_u32(cfg, QVX_HDR_VAR(qva_throttle_info[kind].low_var));
    high = qvx_get_u32(cfg, QVX_HDR_VAR(qva_throttle_info[kind].high_var));
    if (value <= low || high == low)
        return 0;
    v = value < high ? value : high;
    frac = ((uint64_t)(uint32_t)(v - low) * 65536u) / (uint32_t)(high - low);
    return frac > 65536u ? 65536u : (uint32_t)frac;
}

int qva_throttle_maybe(const void *cfg, unsigned int kind, uint32_t value)
{
    if (!cfg || kind >= QVA_THROTTLE_KINDS)
        return 0;
    return qvx_get_u32(cfg, QVX_HDR_VAR(qva_throttle_info[kind].low_var)) <= value;
}
