/*
 * The base64 stream module and its decoder.
 *
 * The module hands the decoded bytes to the modules above it while the
 * top record sinks them, then gives the stream bytes as they arrived to
 * the top record: rules above base64 see decoded data, regions and edits
 * keep working on the stream.
 *
 * Decoder state, kept in the module record between chunks:
 *
 *   count 0-3   digits of the current quantum in the accumulator
 *   count 5     two digits and one "=" (a second "=" must follow)
 *   count 6     the encoded text has ended; only spaces may follow
 *
 * Tables (built once by b64_init), indexed by byte: the digit value
 * unshifted and shifted left by 6, 12 and 18.  Space, tab, carriage return
 * and line feed hold QVX_B64_SPACE in all four; "=" holds QVX_B64_PAD in
 * the unshifted and the shifted-by-6 table only (it may stand only in the
 * last two places of a quantum); every other byte QVX_B64_BAD.  So the top
 * byte of a combined value says what it holds: 0 digits only, 0xFF an
 * invalid byte, anything else a space or "=".
 */
#include "qvx_chartab.h"
#include "qvx_int.h"

#define QVX_B64_SPACE 0x01000000u
#define QVX_B64_PAD   0xF0000000u
#define QVX_B64_BAD   0xFFFFFFFFu
#define QVX_B64_TOP(v) ((v) >> 24)
#define QVX_B64_PAD1  5

static uint32_t b64_tab[4][256];

static const char b64_digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void
b64_init(void)
{
	static const uint8_t spaces[] = { ' ', '\t', '\r', '\n' };
	unsigned i, k;

	for (k = 0; k < 4; k++)
		for (i = 0; i < 256; i++)
			b64_tab[k][i] = QVX_B64_BAD;
	for (i = 0; i < 64; i++)
		for (k = 0; k < 4; k++)
			b64_tab[k][(uint8_t)b64_digits[i]] = (uint32_t)i << (6 * k);
	for (i = 0; i < sizeof(spaces); i++)
		for (k = 0; k < 4; k++)
			b64_tab[k][spaces[i]] = QVX_B64_SPACE;
	b64_tab[0]['='] = b64_tab[1]['='] = QVX_B64_PAD;
}

static uint8_t *
b64_put3(uint8_t *out, uint32_t q)
{
	out[0] = (uint8_t)(q >> 16);
	out[1] = (uint8_t)(q >> 8);
	out[2] = (uint8_t)q;
	return out + 3;
}

/* Whole quanta of four digits; returns the bytes of `in` consumed. */
static uint32_t
b64_fast(const uint8_t *in, uint32_t len, uint8_t **outp)
{
	uint32_t i = 0;

	while (len - i > 3) {
		uint32_t q = b64_tab[3][in[i]] | b64_tab[2][in[i + 1]] |
		    b64_tab[1][in[i + 2]] | b64_tab[0][in[i + 3]];

		if (QVX_B64_TOP(q) != 0)
			break;  /* the byte-wise path takes these four bytes */
		*outp = b64_put3(*outp, q);
		i += 4;
	}
	return i;
}

/* The byte after the spaces from `i`. */
static uint32_t
b64_skip_spaces(const uint8_t *in, uint32_t len, uint32_t i)
{
	while (i < len && (qvx_chclass[in[i]] & QVX_CC_SPACE))
		i++;
	return i;
}

/*
 * Decodes `len` bytes of `in` into `out`, carrying the accumulator and the
 * count across calls.  Returns the end of the output, or NULL when the
 * text is not base64; *stop is where decoding stopped (the offending
 * byte, or the byte after the spaces that follow the end of the text).
 * `out` must hold len + 2 bytes: a quantum begun in an earlier chunk can
 * complete here.
 */
uint8_t *
b64_decode(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *stop, uint32_t *accp,
    uint32_t *countp)
{
	uint32_t acc = *accp, count = *countp, i = 0;

	while ((i = b64_skip_spaces(in, len, i)) < len) {
		if (count == QVX_B64_ENDED)
			goto fail;
		acc = (acc << 6) | b64_tab[0][in[i]];
		if (QVX_B64_TOP(acc) == 0) {
			if (count == QVX_B64_PAD1)
				goto fail;
			i++;
			if (++count == 4) {
				out = b64_put3(out, acc);
				acc = count = 0;
				i += b64_fast(in + i, len - i, &out);
			}
			continue;
		}
		if (QVX_B64_TOP(acc) != QVX_B64_TOP(QVX_B64_PAD))
			goto fail;
		acc &= 0xFFFFFF;  /* "=" is a zero digit */
		if (count == 2) {
			count = QVX_B64_PAD1;
			i++;
			continue;
		}
		if (count == 3) {
			*out++ = (uint8_t)(acc >> 16);
			*out++ = (uint8_t)(acc >> 8);
		} else if (count == QVX_B64_PAD1) {
			*out++ = (uint8_t)(acc >> 16);
		} else {
			goto fail;
		}
		acc = 0;
		count = QVX_B64_ENDED;
		i = b64_skip_spaces(in, len, i + 1);
		break;
	}
	*stop = i;
	*accp = acc;
	*countp = count;
	return out;
fail:
	*stop = i;
	return NULL;
}

static int
base64_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_b64mod *m = (struct qvx_b64mod *)bag->qb_cur;
	uint32_t pos = (uint32_t)bag->qb_dir->qd_pos, stop = 0;
	uint8_t *buf, *end;
	int rc;

	ZR_ASSERT(m->bm_head.qm_type == QVX_MOD_BASE64);
	buf = zr_alloc((size_t)len + 2);
	if (buf == NULL)
		return QVX_ERR_NOMEM;
	QVX_STAT(B64_BYTES, len);
	end = b64_decode(data, len, buf, &stop, &m->bm_acc, &m->bm_count);
	if (end == NULL) {
		zr_free(buf);
		return qvx_log_err(bag, QVX_ERR_B64, pos + stop, NULL, "b64-invalid");
	}
	if (m->bm_count == QVX_B64_ENDED && stop < len) {
		zr_free(buf);
		return qvx_log_err(bag, QVX_ERR_B64, pos + stop, NULL, "b64-incomplete");
	}
	rc = qvx_pushup_decoded(bag, buf, (uint32_t)(end - buf), data, len);
	zr_free(buf);
	return rc;
}

struct qvx_module *
create_base64(struct qvx_bag *bag)
{
	struct qvx_b64mod *m = qvx_modalloc(bag, sizeof(*m));

	if (m == NULL)
		return NULL;
	m->bm_head.qm_type = QVX_MOD_BASE64;
	m->bm_head.qm_process = base64_process;
	return &m->bm_head;
}

int
destroy_base64(struct qvx_bag *bag, struct qvx_module *head)
{
	struct qvx_b64mod *m = (struct qvx_b64mod *)head;
	uint32_t count = m->bm_count;

	(void)bag;
	ZR_ASSERT(head->qm_type == QVX_MOD_BASE64);
	qvx_cleanup(m);
	return count == 0 || count == QVX_B64_ENDED ? 0 : QVX_ERR_B64;
}
