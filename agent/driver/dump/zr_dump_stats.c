/*
 * The statistics dump: counters summed over the CPU blocks with their names
 * aligned, and the memory class table of the first block. The counter names
 * come from the driver's own list, so that names and counters cannot drift.
 */
#include "zr_dump.h"

#include <string.h>

#define NAME_COLUMN 52

const char *const qva_stat_names[QVA_STATS_COUNTERS + 1] = {
#define ZR_DUMP_STAT_NAME_(index, ident, name) [index] = name,
    QVA_STATS_NAMES(ZR_DUMP_STAT_NAME_)
#undef ZR_DUMP_STAT_NAME_
    [QVA_STATS_COUNTERS] = NULL,
};

const char *const zr_dump_memory_class_names[ZR_DUMP_MEMORY_CLASSES] = {
    "generic", "log_field", "packet", "reassembly", "tcp_conn", "udp_conn",
    "icmp_conn", "trace", "transition", "tcpv6_conn", "udpv6_conn",
};

static const char memory_rule[] =
    "  -------------------- --------------- ---------- ---------- ---------------\n";

/* The number of whole CPU blocks the buffer holds, at most the header's. */
static unsigned stats_blocks(const struct qva_stats_s *stats, size_t size)
{
    size_t fit;
    if (stats == NULL || size < QVA_STATS_HDR_SIZE)
        return 0;
    fit = (size - QVA_STATS_HDR_SIZE) / QVA_STATS_BLOCK_SIZE;
    return stats->hdr.nblocks < fit ? stats->hdr.nblocks : (unsigned)fit;
}

static const struct qva_stats_block *stats_block(const struct qva_stats_s *stats, unsigned i)
{
    return &(&stats->block)[i];
}

/* The name without the prefix and the spaces and colons after it; NULL
 * when it does not begin with the prefix. */
static const char *strip_prefix(const char *name, const char *prefix)
{
    size_t n;
    if (prefix == NULL)
        return name;
    n = strlen(prefix);
    if (strncmp(name, prefix, n) != 0)
        return NULL;
    name += n;
    while (*name == ' ' || *name == ':')
        name++;
    return name;
}

void zr_dump_pcpu_stats(struct zr_dump_s *dump, const struct qva_stats_s *stats, size_t size, const char *prefix)
{
    unsigned blocks, counters, i, b;
    if (stats == NULL || size < QVA_STATS_HDR_SIZE)
        return;
    blocks = stats_blocks(stats, size);
    counters = stats->hdr.ncounters < QVA_STATS_COUNTERS ? stats->hdr.ncounters : QVA_STATS_COUNTERS;
    if (prefix != NULL)
        dump->print(dump, "'%s' stats\n", prefix);
    else
        dump->print(dump, "stats (%dx%d)\n", (int)stats->hdr.nblocks, (int)stats->hdr.ncounters);
    for (i = 0; i < counters && blocks > 0; i++) {
        const char *name = strip_prefix(qva_stat_names[i], prefix);
        long long sum = 0;
        int width;
        if (name == NULL)
            continue;
        for (b = 0; b < blocks; b++)
            sum += (long long)stats_block(stats, b)->counters[i];
        width = NAME_COLUMN - (int)strlen(name);
        dump->print(dump, "  %s: %*lld\n", name, width, sum);
    }
}

void zr_dump_memory_stats(struct zr_dump_s *dump, const struct qva_stats_s *stats, size_t size)
{
    const struct qva_stats_block *block;
    long long bytes = 0, in_use = 0, total = 0;
    unsigned classes, i;
    dump->print(dump, "memory stats:\n");
    if (stats_blocks(stats, size) == 0)
        return;
    block = stats_block(stats, 0);
    classes = stats->hdr.nclasses < ZR_DUMP_MEMORY_CLASSES ? stats->hdr.nclasses : ZR_DUMP_MEMORY_CLASSES;
    dump->print(dump, "  %-20s %15s %10s %10s %15s\n", "name", "total bytes", "bytes/buf", "buffers", "total buffers");
    dump->print(dump, "%s", memory_rule);
    for (i = 0; i < classes; i++) {
        const struct qva_stats_class *c = &block->classes[i];
        const char *name = zr_dump_memory_class_names[i];
        if (stats->hdr.class_size[i] == 0)
            dump->print(dump, "  %-20s %15lld %10s %10ld %15lld\n", name, (long long)c->bytes, "-", (long)c->objects,
                        (long long)c->allocs);
        else
            dump->print(dump, "  %-20s %15lld %10ld %10ld %15lld\n", name, (long long)c->bytes,
                        (long)stats->hdr.class_size[i], (long)c->objects, (long long)c->allocs);
        bytes += (long long)c->bytes;
        in_use += (long long)c->objects;
        total += (long long)c->allocs;
    }
    dump->print(dump, "%s", memory_rule);
    dump->print(dump, "  %-20s %15lld %10s %10ld %15lld\n", "TOTAL", bytes, "-", (long)in_use, total);
}

void zr_dump_stats(struct zr_dump_s *dump, const struct qva_stats_s *stats, size_t size)
{
    zr_dump_pcpu_stats(dump, stats, size, NULL);
    zr_dump_memory_stats(dump, stats, size);
}
