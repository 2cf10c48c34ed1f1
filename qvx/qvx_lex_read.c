/*
 * Lexer instructions that read data (besides the multi-byte numbers and
 * blobs of qvx_lex_cont.c): BYTE, PEEK, NUMBER, the string searches with
 * their hold buffer, DSTRING, REGEX, BYTESCAN, MUNCH and TOKEN.
 *
 * A string search keeps the last m - 1 bytes it read (m the pattern
 * length, at most 255) in the hold buffer when a chunk ends without a
 * match, so that a match across the chunk boundary is found from the
 * held bytes and the first m - 1 bytes of the next chunk.
 */
#include "qvx_chartab.h"
#include "qvx_lex.h"

int
lexop_byte(struct qvx_lexrun *r)
{
	r->lr_lx->lx_value = *r->lr_p++;
	return QVX_LEXR_NEXT;
}

int
lexop_peek(struct qvx_lexrun *r)
{
	r->lr_lx->lx_value = *r->lr_p;
	return QVX_LEXR_NEXT;
}

static int
lex_hexdigit(uint8_t c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = trlower[c];
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

/*
 * Digits in the argument's base onto the value.  A digit that would take
 * the value past 32 bits raises "lexnum-ovflow" at that digit.  A number
 * that reaches the end of an active limit ends there.
 */
int
lexop_number(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	int d;

	while (r->lr_p < r->lr_end && (d = lex_hexdigit(*r->lr_p)) >= 0) {
		uint64_t v = (uint64_t)lx->lx_value * r->lr_arg + (uint64_t)d;

		if (v > 0xFFFFFFFFu)
			return qvx_lex_err(QVX_LEX_ECHECK, r, r->lr_ip, r->lr_p, "lexnum-ovflow");
		lx->lx_value = (uint32_t)v;
		r->lr_p++;
	}
	if (r->lr_p < r->lr_end || lex_limit_reached(r))
		return QVX_LEXR_NEXT;
	return lex_stay(r);
}

/* ---- string search ---- */

void
push_skip(struct qvx_lexmod *lx)
{
	lx->lx_holdlen = 0;
}

/* Keeps the last `count` bytes of the held bytes followed by chunk..end. */
void
push_hold(struct qvx_lexmod *lx, const uint8_t *chunk, const uint8_t *end, uint32_t count)
{
	uint32_t n = (uint32_t)(end - chunk), keep;

	if (count > QVX_LEX_HOLD)
		count = QVX_LEX_HOLD;
	if (n >= count) {
		memcpy(lx->lx_hold, end - count, count);
		lx->lx_holdlen = count;
		return;
	}
	keep = count - n < lx->lx_holdlen ? count - n : lx->lx_holdlen;
	memmove(lx->lx_hold, lx->lx_hold + lx->lx_holdlen - keep, keep);
	memcpy(lx->lx_hold + keep, chunk, n);
	lx->lx_holdlen = keep + n;
}

/* The search record and pattern a STRING argument names; 0 or -1. */
static int
lex_pattern(struct qvx_lexrun *r, const struct qvx_hprec **rec, const uint8_t **pat)
{
	const uint8_t *fs = r->lr_bag->qb_fs, *v = qvx_fs_ptr(fs, QVX_FS_HORSP);
	uint32_t len;

	if (r->lr_arg == QVX_LEX_DYNPAT) {
		*rec = &r->lr_lx->lx_hp;
		*pat = r->lr_lx->lx_dpat;
		return 0;
	}
	if (v == NULL || r->lr_arg >= qvx_fs_u32(fs, QVX_FS_NHORSP))
		return -1;
	*rec = (const struct qvx_hprec *)(const void *)(v + (size_t)r->lr_arg * QVX_HS_SIZE);
	if (qvx_pool_str(fs, (*rec)->hp_pos, pat, &len) != 0 || (*rec)->hp_len > len)
		return -1;
	return 0;
}

/*
 * Where a match of the pattern (length m >= 1) ends in the chunk, or -1.
 * Matches may begin in the m - 1 bytes read before the position: in this
 * chunk, or, near its start, in the held bytes.
 */
static long
lex_find(const struct qvx_lexrun *r, const struct qvx_hprec *rec, const uint8_t *pat)
{
	const struct qvx_lexmod *lx = r->lr_lx;
	uint32_t m1 = rec->hp_len - 1, pos = (uint32_t)(r->lr_p - r->lr_data);
	uint32_t avail = (uint32_t)(r->lr_end - r->lr_p), hl, nn;
	long readable = (long)(r->lr_end - r->lr_data), e;
	uint8_t tmp[2 * QVX_LEX_HOLD];

	if (pos >= m1 || lx->lx_holdlen == 0)
		return hp_scan(rec, pat, r->lr_data, readable, pos >= m1 ? (long)(pos - m1) : 0);
	hl = lx->lx_holdlen < m1 - pos ? lx->lx_holdlen : m1 - pos;
	nn = pos + (avail < m1 ? avail : m1);
	memcpy(tmp, lx->lx_hold + lx->lx_holdlen - hl, hl);
	memcpy(tmp + hl, r->lr_data, nn);
	e = hp_scan(rec, pat, tmp, (long)(hl + nn), 0);
	if (e >= 0)
		return e - (long)hl;
	return hp_scan(rec, pat, r->lr_data, readable, 0);
}

int
lexop_string(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	const struct qvx_hprec *rec;
	const uint8_t *pat;
	long e;

	if (lex_pattern(r, &rec, &pat) != 0)
		return lex_badindex(r, "search string");
	if (rec->hp_len == 0)
		return QVX_LEXR_NEXT;
	e = lex_find(r, rec, pat);
	if (e >= 0) {
		r->lr_p = r->lr_data + e;
		push_skip(lx);
		return QVX_LEXR_NEXT;
	}
	push_hold(lx, r->lr_data, r->lr_end, rec->hp_len - 1);
	r->lr_p = r->lr_end;
	return lex_stay(r);
}

/*
 * The run-time search string from the string register whose handle is
 * in connection register r(8 + argument); the text is copied, so a
 * register changed later does not change the search.
 */
int
lexop_dstring(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	struct qvx_strslot *s = NULL;
	int invalid;

	if (r->lr_arg < 8) {
		uint32_t h = r->lr_bag->qb_cs->cs_creg[r->lr_arg];

		/* only a well-formed handle is looked up: a stale one is no
		 * run-time error of the rule code */
		if ((h & 0xffffff00u) == QVX_STR_HANDLE && (h & 0xffu) < QVX_STR_SLOTS)
			s = qvx_str_slot(r->lr_bag, h, &invalid);
	}
	if (s == NULL) {
		hp_prep(lx->lx_dpat, 0, &lx->lx_hp, 0);
		return qvx_lex_err(QVX_LEX_ECHECK, r, r->lr_ip, r->lr_p, "dstring-pat");
	}
	hp_prep((uint8_t *)s->u.ss_text, s->ss_len, &lx->lx_hp, r->lr_type == QVX_LEX_DSTRING_NOCASE);
	memcpy(lx->lx_dpat, s->u.ss_text, s->ss_len);
	return QVX_LEXR_NEXT;
}

/* ---- patterns and classes ---- */

int
lexop_regex(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	const uint8_t *fs = r->lr_bag->qb_fs, *v = qvx_fs_ptr(fs, QVX_FS_BPREG);
	const struct qvx_bpreg *rec;
	uint32_t st;
	int i;

	if (v == NULL || r->lr_arg >= qvx_fs_u32(fs, QVX_FS_NBPREG))
		return lex_badindex(r, "regex");
	rec = (const struct qvx_bpreg *)(const void *)(v + (size_t)r->lr_arg * QVX_BP_SIZE);
	i = bpreg_scan(rec, &lx->lx_bpstate, r->lr_p, (int)(r->lr_end - r->lr_p));
	if (i < 0 && !lex_limit_reached(r)) {
		r->lr_p = r->lr_end;
		return lex_stay(r);
	}
	st = lx->lx_bpstate;
	lx->lx_bpstate = 0;
	if (st == 0)
		return qvx_lex_err(QVX_LEX_ECHECK, r, r->lr_ip, r->lr_p, "bpreg-nomatch");
	lx->lx_value = st;
	r->lr_p = i < 0 ? r->lr_end : r->lr_p + i;
	return QVX_LEXR_NEXT;
}

/*
 * The value of a byte scan: the last byte skipped; when a scan that went
 * on from an earlier chunk skips nothing here, the one skipped there.
 */
static int
lex_scanned(struct qvx_lexrun *r, const uint8_t *stop, int done)
{
	struct qvx_lexmod *lx = r->lr_lx;

	if (stop > r->lr_p)
		lx->lx_value = stop[-1];
	else if (!(lx->lx_flags & QVX_LEXF_SCAN))
		lx->lx_value = 0;
	r->lr_p = stop;
	if (done) {
		lx->lx_flags &= (uint8_t)~QVX_LEXF_SCAN;
		return QVX_LEXR_NEXT;
	}
	lx->lx_flags |= QVX_LEXF_SCAN;
	return lex_stay(r);
}

int
lexop_bytescan(struct qvx_lexrun *r)
{
	const uint8_t *q = memchr(r->lr_p, (int)(r->lr_arg & 0xFF), (size_t)(r->lr_end - r->lr_p));

	return lex_scanned(r, q != NULL ? q : r->lr_end, q != NULL);
}

/* Class bytes; a run that reaches the end of an active limit ends there. */
int
lexop_munch(struct qvx_lexrun *r)
{
	const uint8_t *fs = r->lr_bag->qb_fs, *v = qvx_fs_ptr(fs, QVX_FS_MUNCH), *tab;
	const uint8_t *p = r->lr_p;

	if (v == NULL || r->lr_arg >= qvx_fs_u32(fs, QVX_FS_NMUNCH))
		return lex_badindex(r, "class table");
	tab = v + (size_t)r->lr_arg * QVX_MUNCH_SIZE;
	while (p < r->lr_end && tab[*p] != 0)
		p++;
	return lex_scanned(r, p, p < r->lr_end || lex_limit_reached(r));
}

/* ---- tokens ---- */

/* 0, 1 when an overflow went to a handler, or the uncaught error. */
static int
lex_tokappend(struct qvx_lexrun *r, const uint8_t *from, uint32_t n)
{
	struct qvx_lexmod *lx = r->lr_lx;
	int rc;

	if (lx->lx_tokbuf == NULL || n == 0)
		return 0;
	if (lx->lx_toklen + n > QVX_LEX_TOKMAX) {
		rc = qvx_lex_err(QVX_LEX_ECHECK, r, r->lr_ip, r->lr_p, "lextok-ovflow");
		return rc != 0 ? rc : 1;
	}
	memcpy(lx->lx_tokbuf + lx->lx_toklen, from, n);
	lx->lx_toklen += n;
	return 0;
}

static inline int
lex_inset(const uint32_t *set, uint8_t c)
{
	return (set[c >> 5] >> (c & 31)) & 1;
}

/*
 * Leading terminators are skipped unless a token is already being taken;
 * then bytes up to the next terminator are taken (into the open token
 * buffer).  The value is the last byte of the token, else the terminator.
 */
int
lexop_token(struct qvx_lexrun *r)
{
	struct qvx_lexmod *lx = r->lr_lx;
	const uint8_t *set, *start;
	uint32_t term[8] = { 0 }, n, i;
	int rc, going;

	if (qvx_pool_str(r->lr_bag->qb_fs, r->lr_arg, &set, &n) != 0)
		return lex_badindex(r, "terminator set");
	for (i = 0; i < n; i++)
		term[set[i] >> 5] |= 1u << (set[i] & 31);
	going = (lx->lx_flags & QVX_LEXF_TOKEN) != 0;
	if (!going) {
		while (r->lr_p < r->lr_end && lex_inset(term, *r->lr_p))
			r->lr_p++;
		if (r->lr_p == r->lr_end)
			return lex_stay(r);
		lx->lx_flags |= QVX_LEXF_TOKEN;
	}
	for (start = r->lr_p; r->lr_p < r->lr_end && !lex_inset(term, *r->lr_p); r->lr_p++)
		;
	/* a token that went on from an earlier chunk keeps its last byte */
	if (r->lr_p > start)
		lx->lx_value = r->lr_p[-1];
	else if (!going)
		lx->lx_value = r->lr_p < r->lr_end ? *r->lr_p : 0;
	rc = lex_tokappend(r, start, (uint32_t)(r->lr_p - start));
	if (rc != 0)
		return rc < 0 ? rc : QVX_LEXR_NEXT;
	if (r->lr_p == r->lr_end)
		return lex_stay(r);
	lx->lx_flags &= (uint8_t)~QVX_LEXF_TOKEN;
	return QVX_LEXR_NEXT;
}
