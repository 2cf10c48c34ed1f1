/*
 * Private to the image reader: the state of one conversion and the checks
 * that run over a converted image.  Shared by the driver and qvc.
 */
#ifndef QVX_IMAGE_INT_H
#define QVX_IMAGE_INT_H

#include <stddef.h>
#include <stdint.h>

#include "qvx_image.h"

/* One conversion: offsets are from the image start. */
struct qvx_rd {
	uint8_t *rd_base;     /* image start (8-aligned) */
	size_t rd_len;        /* bytes given */
	size_t rd_pos;        /* cursor */
	unsigned rd_tag;      /* tag of the next mark */
	uint8_t *rd_fset;     /* filter set record once read, else NULL */
	uint8_t *rd_pe;       /* packet engine record once read, else NULL */
};

/* Trace at level 3 in "net.qvx" through the host program. */
#define QVX_RTRACE(...) \
	do { if (qvx_host_trace_enabled()) qvx_host_trace(__VA_ARGS__); } while (0)

/* Report a failed content check and give QVX_READ_EINVAL. */
int qvx_img_bad(const char *what, uint64_t value);

/* Element count and address of a section by its owner's fields. */
static inline uint32_t
qvx_img_u32(const uint8_t *rec, size_t off)
{
	return qvx_get_u32(rec, off);
}

/* Checks over a converted image; 0 or QVX_READ_EINVAL. */
int qvx_img_check_prefix(const uint8_t *hdr, const uint8_t *fset,
    const uint8_t *pe);
int qvx_img_check_full(const uint8_t *hdr, const uint8_t *fset);
int qvx_img_check_programs(const uint8_t *fset);
int qvx_img_check_automata(const uint8_t *fset);

/* The fields of a rule record that name other records. */
int qvx_img_check_rule_record(const uint8_t *fset, const uint8_t *r);

/* A pool string at `off` lies wholly inside the pool. */
int qvx_img_pool_string_ok(const uint8_t *fset, uint64_t off);

#endif /* QVX_IMAGE_INT_H */
