/*
 * String registers: a pool of 32 slots of 32 bytes per connection,
 * created on first use.  A slot holds a length byte (0-31) and up to 31
 * characters; a free slot holds 255 and the index of the next free slot.
 * Programs name a string by the handle 0x1510FF00 + slot.
 */
#include <stdio.h>

#include "qvx_chartab.h"
#include "qvx_int.h"
#include "qvx_ops.h"

#define QVX_STR_FREE   255
#define QVX_STR_NONE   QVX_STR_SLOTS   /* end of the free list */
#define QVX_STR_MAXLEN (QVX_STR_SLOTLEN - 1)

static int
qvx_str_pool_create(struct qvx_constate *cs)
{
	int i;

	cs->cs_strpool = zr_alloc(sizeof(struct qvx_strslot) * QVX_STR_SLOTS);
	if (cs->cs_strpool == NULL)
		return -1;
	for (i = 0; i < QVX_STR_SLOTS; i++) {
		cs->cs_strpool[i].ss_len = QVX_STR_FREE;
		cs->cs_strpool[i].u.ss_nextfree = (uint8_t)(i + 1);
	}
	cs->cs_strfree = 0;
	return 0;
}

/*
 * The slot a handle names when it is in use.  An invalid handle counts a
 * run-time error and sets the connection's flag; a valid handle of a free
 * slot only counts.
 */
struct qvx_strslot *
qvx_str_slot(struct qvx_bag *bag, uint32_t h, int *invalid)
{
	struct qvx_constate *cs = bag->qb_cs;
	struct qvx_strslot *s;

	*invalid = 0;
	if ((h & 0xffffff00u) != QVX_STR_HANDLE || (h & 0xffu) >= QVX_STR_SLOTS) {
		*invalid = 1;
		QVX_STAT(RUNTIME_ERRS, 1);
		qvx_rterr(bag);
		return NULL;
	}
	s = cs->cs_strpool ? &cs->cs_strpool[h & 0xffu] : NULL;
	if (s == NULL || s->ss_len > QVX_STR_MAXLEN) {
		QVX_STAT(RUNTIME_ERRS, 1);
		return NULL;
	}
	return s;
}

void
qvx_str_append(struct qvx_strslot *s, const uint8_t *data, uint32_t len)
{
	uint32_t room = QVX_STR_MAXLEN - s->ss_len;

	if (len > room)
		len = room;
	memcpy(s->u.ss_text + s->ss_len, data, len);
	s->ss_len = (uint8_t)(s->ss_len + len);
}

static uint32_t
qvx_str_alloc(struct qvx_bag *bag)
{
	struct qvx_constate *cs = bag->qb_cs;
	struct qvx_strslot *s;
	int i;

	if (cs->cs_strpool == NULL && qvx_str_pool_create(cs) != 0)
		return (uint32_t)QVX_ERR_NOMEM;
	i = cs->cs_strfree;
	if (i < 0 || i >= QVX_STR_SLOTS)
		return (uint32_t)QVX_ERR_NOMEM;
	s = &cs->cs_strpool[i];
	cs->cs_strfree = s->u.ss_nextfree < QVX_STR_SLOTS ? s->u.ss_nextfree : -1;
	s->ss_len = 0;
	return QVX_STR_HANDLE + (uint32_t)i;
}

static void
qvx_str_free(struct qvx_bag *bag, uint32_t h)
{
	struct qvx_constate *cs = bag->qb_cs;
	int invalid;
	struct qvx_strslot *s = qvx_str_slot(bag, h, &invalid);

	if (s == NULL)
		return;
	s->ss_len = QVX_STR_FREE;
	s->u.ss_nextfree = (uint8_t)(cs->cs_strfree < 0 ? QVX_STR_NONE : cs->cs_strfree);
	cs->cs_strfree = (int32_t)(h & 0xffu);
}

static uint32_t
qvx_strtod(const struct qvx_strslot *s)
{
	uint32_t i = 0, v = 0, nd = 0;

	while (i < s->ss_len && (qvx_chclass[(uint8_t)s->u.ss_text[i]] & QVX_CC_SPACE))
		i++;
	for (; i < s->ss_len && s->u.ss_text[i] >= '0' && s->u.ss_text[i] <= '9'; i++, nd++)
		v = v * 10 + (uint32_t)(s->u.ss_text[i] - '0');
	return nd > 9 ? 0 : v;
}

static uint32_t
qvx_strtox(const struct qvx_strslot *s)
{
	uint32_t i = 0, v = 0, nd = 0;

	while (i < s->ss_len && (qvx_chclass[(uint8_t)s->u.ss_text[i]] & QVX_CC_SPACE))
		i++;
	for (; i < s->ss_len; i++, nd++) {
		int c = trlower[(uint8_t)s->u.ss_text[i]];

		if (c >= '0' && c <= '9')
			v = v << 4 | (uint32_t)(c - '0');
		else if (c >= 'a' && c <= 'f')
			v = v << 4 | (uint32_t)(c - 'a' + 10);
		else
			return 0xffffffffu;
	}
	return nd > 8 ? 0 : v;
}

static void
qvx_strtrunk(struct qvx_strslot *s, int32_t n)
{
	if (n < 0)
		n = 0;  /* a negative length would write the free marker */
	if (n <= s->ss_len) {
		s->ss_len = (uint8_t)n;
		return;
	}
	if (n > QVX_STR_MAXLEN)
		n = QVX_STR_MAXLEN;
	memset(s->u.ss_text + s->ss_len, 0, (size_t)(n - s->ss_len));
	s->ss_len = (uint8_t)n;
}

static void
qvx_strsubstr(struct qvx_strslot *s, uint32_t v)
{
	int32_t start = (int32_t)v >> 8;
	uint32_t count = v & 0xffu;

	if (start < 0)
		start = 0;
	if ((uint32_t)start > s->ss_len)
		start = s->ss_len;
	if (count > s->ss_len - (uint32_t)start)
		count = s->ss_len - (uint32_t)start;
	memmove(s->u.ss_text, s->u.ss_text + start, count);
	s->ss_len = (uint8_t)count;
}

/* Operations whose rd is a string: the slot, or NULL (already counted). */
static int
qvx_op_str_rd(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op, struct qvx_strslot *s)
{
	uint32_t *rd = qvx_rd(bag, in), v = qvx_v(bag, in);
	const uint8_t *lit;
	uint32_t litlen;
	char num[16];
	int invalid, n;

	switch (op) {
	case QVX_OP_STRLOAD:
		if (qvx_pool_str(bag->qb_fs, v, &lit, &litlen) != 0)
			return qvx_rterr(bag);
		if (s != NULL)
			qvx_str_append(s, lit, litlen);
		break;
	case QVX_OP_STRCAT: {
		struct qvx_strslot *src = qvx_str_slot(bag, v, &invalid);

		if (s != NULL && src != NULL) {
			uint8_t copy[QVX_STR_SLOTLEN];
			uint32_t l = src->ss_len;

			memcpy(copy, src->u.ss_text, l);  /* src may be s itself */
			qvx_str_append(s, copy, l);
		}
		break;
	}
	case QVX_OP_STRTOD:
		*rd = s ? qvx_strtod(s) : 0xffffffffu;
		break;
	case QVX_OP_STRTOX:
		*rd = s ? qvx_strtox(s) : 0xffffffffu;
		break;
	case QVX_OP_STRFMTX:
		if (s != NULL && s->ss_len <= 23) {
			for (n = 0; n < 8; n++)
				num[n] = hexchar[(v >> (28 - 4 * n)) & 15];
			qvx_str_append(s, (const uint8_t *)num, 8);
		}
		break;
	case QVX_OP_STRFMTD:
		n = snprintf(num, sizeof(num), "%d", (int32_t)v);
		if (s != NULL && n > 0 && n < QVX_STR_MAXLEN - s->ss_len)
			qvx_str_append(s, (const uint8_t *)num, (uint32_t)n);
		break;
	case QVX_OP_STRGET:
		*rd = (s != NULL && v < s->ss_len) ? (uint8_t)s->u.ss_text[v] : 0xffffffffu;
		break;
	case QVX_OP_STRSET: {
		int32_t idx = (int32_t)v >> 8;

		if (s != NULL && idx >= 0 && idx < s->ss_len)
			s->u.ss_text[idx] = (char)(v & 0xffu);
		break;
	}
	case QVX_OP_STRTRUNK:
		if (s != NULL)
			qvx_strtrunk(s, (int32_t)v);
		break;
	case QVX_OP_STRSUBSTR:
		if (s != NULL)
			qvx_strsubstr(s, v);
		break;
	default:
		return qvx_rterr(bag);
	}
	return QVX_ST_NEXT;
}

int
qvx_op_str(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t *rd = qvx_rd(bag, in);
	struct qvx_strslot *s;
	int invalid;

	switch (op) {
	case QVX_OP_STRALLOC:
		*rd = qvx_str_alloc(bag);
		return QVX_ST_NEXT;
	case QVX_OP_STRFREE:
		qvx_str_free(bag, *rd);
		return QVX_ST_NEXT;
	case QVX_OP_STRLEN:
		s = qvx_str_slot(bag, qvx_v(bag, in), &invalid);
		*rd = s ? s->ss_len : 0;
		return QVX_ST_NEXT;
	default:
		s = qvx_str_slot(bag, *rd, &invalid);
		return qvx_op_str_rd(bag, in, op, s);
	}
}
