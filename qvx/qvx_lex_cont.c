/*
 * Multi-byte numbers (LILEND2, LILEND4, BIGEND2, BIGEND4) and blobs
 * (BLOB) that straddle chunks.  The lexer does not reassemble the
 * stream: it notes what is still missing and puts a continuation in
 * place of its process operation, which finishes the number or skips the
 * blob over the next chunks (handing each on) and then goes back to the
 * decoder behind it.
 *
 * A limit that ends before the number or blob is complete raises
 * "lex-limit" at that instruction, as the decoder would with no data.
 */
#include "qvx_lex.h"

static uint32_t
lex_width(uint32_t type)
{
	return type == QVX_LEX_LILEND2 || type == QVX_LEX_BIGEND2 ? 2 : 4;
}

/* The number was gathered most significant byte first. */
static uint32_t
lex_byteorder(uint32_t type, uint32_t v)
{
	if (type == QVX_LEX_LILEND2)
		return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
	if (type == QVX_LEX_LILEND4)
		return __builtin_bswap32(v);
	return v;
}

/* Shifts up to `n` readable bytes into the value; returns how many. */
static uint32_t
lex_gather(struct qvx_lexrun *r, uint32_t n)
{
	uint32_t avail = (uint32_t)(r->lr_end - r->lr_p), i;

	if (n > avail)
		n = avail;
	for (i = 0; i < n; i++)
		r->lr_lx->lx_value = (r->lr_lx->lx_value << 8) | *r->lr_p++;
	return n;
}

/* Back to the decoder, which raises "lex-limit" at the continued
 * instruction (a number's value is then 0xFFFFFFFF). */
static int
lex_cont_limit(struct qvx_lexrun *r, int number)
{
	struct qvx_lexmod *lx = r->lr_lx;

	lx->lx_head.qm_process = lex_decode;
	lx->lx_next = lx->lx_contip;
	if (number)
		lx->lx_value = 0xFFFFFFFFu;
	r->lr_p = r->lr_end;
	return lex_run(r);
}

int
lexop_multibyte(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t n = lex_width(r->lr_type);

	if ((uint32_t)(r->lr_end - r->lr_p) >= n) {
		lx->lx_value = 0;
		lex_gather(r, n);
		lx->lx_value = lex_byteorder(r->lr_type, lx->lx_value);
		return QVX_LEXR_NEXT;
	}
	if (lex_limit_cuts(r)) {
		r->lr_p = r->lr_end;
		lx->lx_value = 0xFFFFFFFFu;
		return qvx_lex_err(QVX_LEX_ELIMIT, r, r->lr_ip, r->lr_p, "lex-limit");
	}
	lx->lx_value = 0;
	lx->lx_need = n - lex_gather(r, n);
	lx->lx_contip = r->lr_ip;
	lx->lx_head.qm_process = cont_slowpeek;
	return QVX_LEXR_WAIT;
}

int
cont_slowpeek(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_lexrun r;
	struct qvx_lexmod *lx;

	lex_run_init(&r, bag, data, len);
	lx = r.lr_lx;
	lx->lx_need -= lex_gather(&r, lx->lx_need);
	if (lx->lx_need == 0) {
		lx->lx_head.qm_process = lex_decode;
		lx->lx_value = lex_byteorder(lex_insn_type(r.lr_prog, lx->lx_contip), lx->lx_value);
		return lex_run(&r);
	}
	if (lex_limit_cuts(&r))
		return lex_cont_limit(&r, 1);
	return lex_stop(&r);
}

int
lexop_blob(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	uint32_t n = r->lr_arg != 0 ? r->lr_arg : lx->lx_value;
	uint32_t avail = (uint32_t)(r->lr_end - r->lr_p);

	if ((int32_t)n < 0)
		return qvx_lex_err(QVX_LEX_ECHECK, r, r->lr_ip, r->lr_p, "lex--ve-blob");
	if (n <= avail) {
		r->lr_p += n;
		return QVX_LEXR_NEXT;
	}
	if (lex_limit_cuts(r)) {
		r->lr_p = r->lr_end;
		return qvx_lex_err(QVX_LEX_ELIMIT, r, r->lr_ip, r->lr_p, "lex-limit");
	}
	lx->lx_need = n - avail;
	lx->lx_contip = r->lr_ip;
	lx->lx_head.qm_process = cont_blob;
	r->lr_p = r->lr_end;
	return QVX_LEXR_WAIT;
}

int
cont_blob(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_lexrun r;
	struct qvx_lexmod *lx;
	uint32_t avail;

	lex_run_init(&r, bag, data, len);
	lx = r.lr_lx;
	avail = (uint32_t)(r.lr_end - r.lr_p);
	if (lx->lx_need <= avail) {
		r.lr_p += lx->lx_need;
		lx->lx_need = 0;
		lx->lx_head.qm_process = lex_decode;
		return lex_run(&r);
	}
	if (lex_limit_cuts(&r))
		return lex_cont_limit(&r, 0);
	lx->lx_need -= avail;
	QVX_TRACE(3, "[%04u:%04u:%04u] @ %d v=%d contblob is %s [%d]\n", lex_off(&r, r.lr_p),
	    lex_off(&r, r.lr_end), lex_off(&r, r.lr_cend), (int)lx->lx_contip, (int)lx->lx_value,
	    lex_typetab[QVX_LEX_BLOB].lt_name, (int)lx->lx_need);
	return lex_stop(&r);
}
