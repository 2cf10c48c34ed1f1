/*
 * The zed module: inflates gzip, zlib or raw deflate data for the modules
 * above it, in steps of at most 2048 output bytes, while the top record
 * sinks the inflated bytes and then gets the stream bytes as they
 * arrived.  Also the driver's CRC-32 entry point, qva_crc32.
 *
 * Format (low 16 bits of r3 when the module is created):
 *
 *   format  input                                      zlib window bits
 *   1       gzip member (zlib checks header, trailer)  31
 *   2       zlib stream                                15
 *   3       raw deflate + 8-byte gzip trailer that     -15
 *           this module checks (CRC-32 LE, ISIZE LE)
 *   4       raw deflate                                -15
 *   other   zlib or gzip, told by the header           47
 *
 * States (zm_state):
 *
 *   0 new --first byte--> 1 starting --> 3 inflating --end--> 12 ended
 *                                           |  format 3: 4..11, trailer
 *                                           |  bytes held = state - 4
 *   any failure --> 13 failed; bytes after 12 or 13 are refused (-711)
 *
 * zlib's memory comes from the driver allocator (zr_alloc), so it is
 * counted with every other driver allocation.
 */
#include "qvx_int.h"
#include "qvx_zlib.h"

#define ZED_STEP      2048
#define ZED_NEW       0
#define ZED_STARTING  1
#define ZED_INFLATING 3
#define ZED_TRAILER   4     /* 4..11: trailer bytes held = state - 4 */
#define ZED_ENDED     12
#define ZED_FAILED    13

#define ZED_GZIP      1
#define ZED_ZLIB      2
#define ZED_RAWTRAIL  3
#define ZED_RAW       4

struct qvx_zedmod {
	struct qvx_module zm_head;
	zqva_z_stream zm_strm;
	uint32_t zm_state;
	uint8_t zm_trailer[8];
	uint32_t zm_crc;                /* format 3: CRC-32 of the output */
	uint32_t zm_count;              /* format 3: output bytes, mod 2^32 */
	uint16_t zm_format;
	uint8_t zm_live;                /* the zlib stream is started */
};

uint32_t
qva_crc32(uint32_t crc, const uint8_t *buf, uint32_t len)
{
	return (uint32_t)zqva_crc32(crc, buf, len);
}

static voidpf
zed_zalloc(voidpf opaque, uInt items, uInt size)
{
	(void)opaque;
	if (size != 0 && items > SIZE_MAX / size)
		return Z_NULL;
	return zr_alloc((size_t)items * size);
}

static void
zed_zfree(voidpf opaque, voidpf p)
{
	(void)opaque;
	zr_free(p);
}

static int
zed_window_bits(uint16_t format)
{
	switch (format) {
	case ZED_GZIP:     return 31;
	case ZED_ZLIB:     return 15;
	case ZED_RAWTRAIL:
	case ZED_RAW:      return -15;
	default:           return 47;
	}
}

static void
zed_end(struct qvx_zedmod *m)
{
	if (m->zm_live)
		zqva_inflateEnd(&m->zm_strm);
	m->zm_live = 0;
}

static int
zed_fail(struct qvx_zedmod *m, int code)
{
	m->zm_state = ZED_FAILED;
	return code;
}

static int
zed_start(struct qvx_zedmod *m)
{
	int rc;

	m->zm_strm.zalloc = zed_zalloc;
	m->zm_strm.zfree = zed_zfree;
	m->zm_strm.opaque = Z_NULL;
	m->zm_state = ZED_STARTING;
	/* The driver's zlib is 1.2.3 and so is the version text; the system
	 * zlib (1.2.13 on Debian 12) compares only its first character, and
	 * the stream structure is the same size. */
	rc = zqva_inflateInit2_(&m->zm_strm, zed_window_bits(m->zm_format), "1.2.3",
	    (int)sizeof(m->zm_strm));
	if (rc != Z_OK)
		return zed_fail(m, QVX_ERR_ZED_INIT);
	m->zm_live = 1;
	if (m->zm_format == ZED_RAWTRAIL)
		m->zm_crc = qva_crc32(0, NULL, 0);
	m->zm_state = ZED_INFLATING;
	return 0;
}

/* The code of an inflate result that ends the stream in failure. */
static int
zed_zlib_code(int zrc)
{
	switch (zrc) {
	case Z_NEED_DICT:  return QVX_ERR_ZED_DICT;
	case Z_MEM_ERROR:  return QVX_ERR_NOMEM;
	default:           return QVX_ERR_ZED_CORRUPT;
	}
}

/*
 * One inflate step into `out`; hands what it produced up, also when zlib
 * then reports an error, so that no inflated byte is lost.  *more is set
 * when zlib filled the whole step and may hold more output.
 */
static int
zed_step(struct qvx_bag *bag, struct qvx_zedmod *m, uint8_t *out, int *more)
{
	zqva_z_stream *s = &m->zm_strm;
	uint32_t in0 = s->avail_in, produced, used;
	int zrc, rc;

	s->next_out = out;
	s->avail_out = ZED_STEP;
	zrc = zqva_inflate(s, Z_NO_FLUSH);
	*more = 0;
	if (zrc == Z_BUF_ERROR && s->avail_in == 0)
		return 0;  /* no progress: without input, zlib held nothing more */
	used = in0 - s->avail_in;
	produced = ZED_STEP - s->avail_out;
	QVX_STAT(ZED_BYTES, used);
	rc = qvx_pushup(bag, out, produced);
	bag->qb_cur = &m->zm_head;
	m->zm_head.qm_start += used;
	if (m->zm_format == ZED_RAWTRAIL) {
		m->zm_crc = qva_crc32(m->zm_crc, out, produced);
		m->zm_count += produced;
	}
	if (rc < 0)
		return zed_fail(m, rc);
	if (rc != 0)
		return rc;  /* a verdict from above (a drop) ends the chunk */
	if (zrc == Z_STREAM_END)
		m->zm_state = m->zm_format == ZED_RAWTRAIL ? ZED_TRAILER : ZED_ENDED;
	else if (zrc != Z_OK)
		return zed_fail(m, zed_zlib_code(zrc));
	else
		*more = s->avail_out == 0;
	return 0;
}

static uint32_t
zed_le32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Takes trailer bytes of format 3; checks the trailer once it is whole. */
static int
zed_trailer(struct qvx_zedmod *m)
{
	zqva_z_stream *s = &m->zm_strm;

	while (s->avail_in != 0 && m->zm_state < ZED_ENDED) {
		m->zm_trailer[m->zm_state - ZED_TRAILER] = *s->next_in++;
		s->avail_in--;
		m->zm_state++;
	}
	if (m->zm_state < ZED_ENDED)
		return 0;
	if (zed_le32(m->zm_trailer) != m->zm_crc || zed_le32(m->zm_trailer + 4) != m->zm_count)
		return zed_fail(m, QVX_ERR_ZED_TRAILER);
	return 0;
}

/*
 * Inflates one chunk.  The loop goes on while input is left and also
 * while zlib filled a whole step, so that no inflated byte waits inside
 * zlib for a chunk that may never come.
 */
static int
zed_inflate(struct qvx_bag *bag, struct qvx_zedmod *m, const uint8_t *data, uint32_t len)
{
	uint8_t *out = NULL;
	int rc = 0, more = 0;

	m->zm_strm.next_in = (Bytef *)(uintptr_t)data;
	m->zm_strm.avail_in = len;
	while (rc == 0 && (m->zm_strm.avail_in != 0 || more)) {
		switch (m->zm_state) {
		case ZED_NEW:
			rc = zed_start(m);
			break;
		case ZED_INFLATING:
			if (out == NULL && (out = zr_alloc(ZED_STEP)) == NULL) {
				rc = zed_fail(m, QVX_ERR_NOMEM);
				break;
			}
			rc = zed_step(bag, m, out, &more);
			break;
		case ZED_ENDED:
		case ZED_FAILED:
			rc = QVX_ERR_ZED_AFTER;
			break;
		default:
			ZR_ASSERT(m->zm_state >= ZED_TRAILER && m->zm_state < ZED_ENDED);
			more = 0;
			rc = zed_trailer(m);
			break;
		}
	}
	zr_free(out);
	m->zm_strm.next_in = Z_NULL;
	m->zm_strm.avail_in = 0;
	return rc;
}

static int
zedmod_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_zedmod *m = (struct qvx_zedmod *)bag->qb_cur;
	struct qvx_topsave save;
	int rc = 0;

	ZR_ASSERT(m->zm_head.qm_type == QVX_MOD_ZED);
	qvx_sink_top(bag, &save);
	if (len != 0)
		rc = zed_inflate(bag, m, data, len);
	qvx_unsink_top(bag, &save);
	bag->qb_cur = &m->zm_head;
	if (m->zm_state == ZED_ENDED || m->zm_state == ZED_FAILED)
		zed_end(m);
	if (rc < 0)
		return qvx_log_err(bag, rc, (uint32_t)bag->qb_dir->qd_pos, NULL, "zlib");
	if (rc != 0)
		return rc;
	return qvx_top_raw(bag, &save, data, len);
}

struct qvx_module *
zedmod_create(struct qvx_bag *bag)
{
	struct qvx_zedmod *m = qvx_modalloc(bag, sizeof(*m));

	if (m == NULL)
		return NULL;
	m->zm_head.qm_type = QVX_MOD_ZED;
	m->zm_head.qm_process = zedmod_process;
	m->zm_state = ZED_NEW;
	m->zm_format = (uint16_t)(bag->qb_regs != NULL ? bag->qb_regs->rb_r[3] : 0);
	return &m->zm_head;
}

int
zedmod_destroy(struct qvx_bag *bag, struct qvx_module *head)
{
	struct qvx_zedmod *m = (struct qvx_zedmod *)head;
	int rc = m->zm_state == ZED_ENDED ? 0 : QVX_ERR_ZED_AFTER;

	(void)bag;
	ZR_ASSERT(head->qm_type == QVX_MOD_ZED);
	zed_end(m);
	qvx_cleanup(m);
	return rc;
}
