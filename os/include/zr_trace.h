/*
 * The driver's trace: a global level and an area filter, set by a
 * configuration text; messages go out through zr_warn. Call sites test the
 * level and the area before formatting (ZR_TRACE), so a trace that is off
 * costs two tests.
 */
#ifndef ZR_TRACE_H
#define ZR_TRACE_H

#include <stddef.h>
#include <stdint.h>

#include "zr_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZR_TRACE_AREAS_SIZE 1024
#define ZR_TRACE_MSG_SIZE 512
#define ZR_TRACE_DEBUG_LEVEL 255

/* Read without locks everywhere; written by the configuration ioctls. */
extern volatile uint32_t qva_trace_level;         /* initially 1 */
extern char trace_areas[ZR_TRACE_AREAS_SIZE];     /* comma-separated prefixes; empty = all */
extern volatile int trace_add_file;               /* append file:line; initially on */

/* Option hook: gets a token starting with '+', '-' or '!'. */
struct qva_trace_hook {
    void (*fn)(const char *token);
    struct qva_trace_hook *next;
};

int qva_trace_area_on(const char *area);
/* A new 512-byte buffer holding the message, or NULL. */
char *qva_trace_fmt_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Prints and frees msg (nothing without one). */
void qva_do_trace(uint32_t level, const char *area, const char *file, int line, char *msg);
void qva_trace_cfg(const char *text);
const char *qva_trace_get(void);
void qva_trace_add_hook(struct qva_trace_hook *hook);
void trace_std_options(const char *token);

#define ZR_TRACE_ON(level, area) (qva_trace_level >= (uint32_t)(level) && qva_trace_area_on(area))

#define ZR_TRACE(level, area, ...)                                                           \
    do {                                                                                     \
        if (ZR_TRACE_ON(level, area))                                                        \
            qva_do_trace((level), (area), __FILE__, __LINE__, qva_trace_fmt_msg(__VA_ARGS__)); \
    } while (0)

/* Hex dump: one zr_warn line per 16 bytes. level, area and line are not
 * used for the output. */
void __zr_trace_data(uint32_t level, const char *area, int line, const void *data, size_t len);

/* What the multi-line packet dump shows of a parsed packet; the packet
 * object fills it (its own dump entry point, __zr_trace_packet, lives with
 * the packet object). Pointers are into the packet's data. */
struct zr_trace_pkt_view {
    uint32_t seq;
    int outgoing;
    int dev_id;            /* -1 without a device */
    const char *dev_name;  /* "" without a device */
    const void *raw;
    const uint8_t *link;   /* NULL: no link header */
    uint32_t link_len;
    uint16_t net_type;     /* EtherType of the network header */
    const uint8_t *net;
    uint32_t net_len;      /* header length */
    uint32_t net_off;      /* offset in the frame */
    uint32_t dgram_len;    /* datagram length (link header line) */
    uint8_t trans_proto;
    const uint8_t *trans;
    uint32_t trans_len;
    uint32_t trans_off;
    uint32_t data_len;
    uint32_t data_off;
    const uint8_t *data;
};
void zr_trace_packet_view(uint32_t level, const char *file, int line, const char *msg,
                          const struct zr_trace_pkt_view *pkt);

/* Component "core:random": the locked pseudo-random generator. */
int zr_prng_init(void);
void zr_prng_exit(void);
uint32_t zr_pseudo_random_u32(void);
/* Tests: restart the sequence from a seed. */
void zr_prng_seed(uint32_t seed);

#ifdef __cplusplus
}
#endif
#endif
