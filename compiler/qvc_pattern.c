/*
 * qvc_pattern.c - the pattern syntax of payload rules (parsepat), the
 * fixed-string escapes and hexpipes it shares with edit strings
 * (addprocstr), and the class letters.
 *
 * A pattern is a run of class escapes (the class prefix, which the
 * automaton does not search), a fixed string, and then either nothing,
 * a run of class escapes that ends the text (the class suffix, also not
 * searched), or a class escape that starts the next part of an extended
 * pattern. Every part becomes one rule entry of the rule's tag, its bytes
 * (prefix class bytes, fixed bytes, suffix class bytes) one counted
 * string of the pool:
 *
 *     pat="\d\dabc\wxy\s"   ->  entry 1: prefix 2, fixed "abc"
 *                               entry 2: prefix 1, fixed "xy", suffix 1
 *
 * Every field the entry gives a part is a byte or a 16-bit word; a part,
 * a distance or a run of classes that does not fit is an error.
 */
#include "qvc.h"

#include <ctype.h>
#include <string.h>

#define QVC_PART_MAX 255          /* bytes in one part (u8 length) */
#define QVC_HIST_SPAN 31          /* bits of the engine's group history */

int getclass(int letter)
{
	switch (letter) {
	case 'a': return 1;
	case 'd': return 2;
	case 'w': return 3;
	case 's': return 4;
	case 'p': return 8;
	case 'c': return 16;
	case 'A': return 254;
	case 'D': return 253;
	case 'W': return 252;
	case 'S': return 251;
	case 'P': return 247;
	case 'C': return 239;
	default: return 0;
	}
}

int get_state(const char *s)
{
	return intattr(s);
}

static int qvc_hexval(int c)
{
	static const char digits[] = "0123456789abcdef";
	const char *p = c != 0 ? strchr(digits, tolower(c)) : NULL;

	return p != NULL ? (int)(p - digits) : -1;
}

/*
 * Hexadecimal byte pairs up to a closing "|" (s starts after the opening
 * one); blanks and "-" are skipped. *count holds the room of out on entry
 * and the bytes written on return. Returns the characters read, the
 * closing "|" included; -1 for a character that is no hex digit, an odd
 * digit count or no room, -2 when no "|" closes the text.
 */
int hexpipe(const char *s, int len, uint8_t *out, int *count)
{
	int room = *count, n = 0, hi = -1;

	*count = 0;
	for (int i = 0; i < len; i++) {
		int c = (unsigned char)s[i], v;
		if (c == '|') {
			if (hi >= 0)
				return -1;
			*count = n;
			return i + 1;
		}
		if (c == ' ' || c == '\t' || c == '-')
			continue;
		if ((v = qvc_hexval(c)) < 0)
			return -1;
		if (hi < 0) {
			hi = v;
			continue;
		}
		if (n >= room)
			return -1;
		out[n++] = (uint8_t)(hi << 4 | v);
		hi = -1;
	}
	*count = n;
	return -2;
}

static int qvc_put(struct qvc_parse *pinfo, uint8_t *out, size_t *n, size_t cap, uint8_t b)
{
	if (*n >= cap) {
		errf(pinfo, "pattern or string longer than %zu bytes", cap);
		return -1;
	}
	out[(*n)++] = b;
	return 0;
}

/*
 * One item of a fixed string at s[*i]: a plain byte, an escape or a
 * hexpipe, decoded into out. 0, or -1 after an error.
 */
static int qvc_fixed_item(struct qvc_parse *pinfo, const char *s, size_t len, size_t *i, uint8_t *out, size_t *n,
			  size_t cap)
{
	unsigned char c = (unsigned char)s[*i];

	if (c == '|') {
		int room = (int)(cap - *n), used = hexpipe(s + *i + 1, (int)(len - *i - 1), out + *n, &room);
		if (used == -2) {
			errf(pinfo, "unterminated hexpipe");
			return -1;
		}
		if (used < 0) {
			errf(pinfo, "parse error in hexpipe");
			return -1;
		}
		*n += (size_t)room;
		*i += (size_t)used + 1;
		return 0;
	}
	if (c != '\\') {
		(*i)++;
		return qvc_put(pinfo, out, n, cap, c);
	}
	if (*i + 1 >= len) {
		errf(pinfo, "missing escape char");
		return -1;
	}
	c = (unsigned char)s[*i + 1];
	*i += 2;
	switch (c) {
	case '\\':
	case '|':
		return qvc_put(pinfo, out, n, cap, c);
	case 'n':
		return qvc_put(pinfo, out, n, cap, '\n');
	case 'r':
		return qvc_put(pinfo, out, n, cap, '\r');
	case 'x': {
		int h, l;
		if (*i + 2 > len) {
			errf(pinfo, "missing escaped hex byte");
			return -1;
		}
		h = qvc_hexval((unsigned char)s[*i]);
		l = qvc_hexval((unsigned char)s[*i + 1]);
		if (h < 0 || l < 0) {
			errf(pinfo, "invalid escaped hex byte");
			return -1;
		}
		*i += 2;
		return qvc_put(pinfo, out, n, cap, (uint8_t)(h << 4 | l));
	}
	default:
		errf(pinfo, "unrecognised escape sequence");
		return -1;
	}
}

int qvc_decode_fixed(struct qvc_parse *pinfo, const char *s, size_t len, uint8_t *out, size_t cap)
{
	size_t i = 0, n = 0;

	while (i < len)
		if (qvc_fixed_item(pinfo, s, len, &i, out, &n, cap) != 0)
			return -1;
	return (int)n;
}

uint32_t addprocstr(struct qvc_parse *pinfo, const char *s)
{
	uint8_t buf[QVC_PART_MAX];
	int n = qvc_decode_fixed(pinfo, s, strlen(s), buf, sizeof(buf));

	return addstrn(pinfo, (const char *)buf, n < 0 ? 0 : (size_t)n);
}

/* The class byte of the escape at s[i] (a backslash and a letter or a
 * dot), 0 when it is not a class escape. */
static int qvc_class_at(const char *s, int len, int i)
{
	if (i + 1 >= len || s[i] != '\\')
		return 0;
	return s[i + 1] == '.' ? 255 : getclass((unsigned char)s[i + 1]);
}

/* A class escape that ends the fixed part of a pattern. */
static int qvc_ends_part(const char *s, int len, int i)
{
	if (i + 1 >= len || s[i] != '\\')
		return 0;
	return strchr("aAcCdDsSwWp.", s[i + 1]) != NULL;
}

/* Class bytes from s[*i] while there are class escapes; -1 after an error. */
static int qvc_class_run(struct qvc_parse *pinfo, const char *s, int len, int *i, uint8_t *out, size_t *n)
{
	int c;

	while (*i < len && s[*i] == '\\') {
		if (*i + 1 >= len) {
			errf(pinfo, "trailing \\ on pattern");
			return -1;
		}
		if ((c = qvc_class_at(s, len, *i)) == 0)
			break;
		if (qvc_put(pinfo, out, n, QVC_PART_MAX, (uint8_t)c) != 0)
			return -1;
		*i += 2;
	}
	return 0;
}

/* 1 when s[i..len) is class escapes only. */
static int qvc_classes_only(const char *s, int len, int i)
{
	for (; i < len; i += 2)
		if (qvc_class_at(s, len, i) == 0)
			return 0;
	return 1;
}

/* The fixed length added to a distance bound; 0, or -1 when it no longer
 * fits the 16-bit field. */
static int qvc_bound_add(struct qvc_parse *pinfo, uint8_t *e, size_t off, uint32_t add, int lower)
{
	uint32_t v = qvx_get_u16(e, off);

	if (v == 0 && !lower)
		return 0;
	v += add - (lower ? 1u : 0u);
	if (v > 0xffff) {
		errf(pinfo, "distance %u beyond 65535 with the pattern length", v);
		return -1;
	}
	qvx_put_u16(e, off, (uint16_t)v);
	return 0;
}

static uint8_t *qvc_cur_entry(struct qvc_parse *pinfo)
{
	struct qvc_vec *t = &pinfo->tags[pinfo->code.tag];
	return qvc_vec_at(t, t->n - 1);
}

/*
 * The parts of an extended pattern share the filter's next history slot.
 * The engine fires the last part when every part matched at its distance:
 * a part contributes the bit of its distance from the end of the first
 * part's fixed string, and the last part requires its own bit; the parts
 * before it require none (255 is no bit of the 32-bit history).
 */
static int qvc_link_parts(struct qvc_parse *pinfo, uint32_t first)
{
	struct qvc_vec *t = &pinfo->tags[pinfo->code.tag];
	uint32_t last = t->n - 1, base;
	uint8_t *e;

	if (last == first) {
		e = qvc_vec_at(t, first);
		e[QVX_RR_PGBIT] = 0;      /* a plain pattern has no group */
		return 0;
	}
	if (++pinfo->pf.extpats > QVC_MAX_EXTPAT) {
		errf(pinfo, "too many extended patterns in filter(%u)", pinfo->pf.extpats);
		return -1;
	}
	base = ((uint8_t *)qvc_vec_at(t, first))[QVX_RR_PGBIT];
	for (uint32_t k = first; k <= last; k++) {
		e = qvc_vec_at(t, k);
		e[QVX_RR_PGSLOT] = (uint8_t)pinfo->pf.extpats;
		e[QVX_RR_PGBIT] = (uint8_t)(e[QVX_RR_PGBIT] - base);
		e[QVX_RR_PGREQ] = k == last ? e[QVX_RR_PGBIT] : 255;
	}
	return 0;
}

/*
 * One part of the pattern s[0..len) into the current rule entry (the last
 * of the open rule's tag) and the pool; off is the pattern's length before
 * this part, cont 1 for a part after the first. A following part gets a
 * copy of the entry and is parsed in turn. 0, or -1 after an error.
 */
int parsepat(struct qvc_parse *pinfo, const char *s, int len, int off, int cont)
{
	uint8_t buf[QVC_PART_MAX], *e;
	size_t n = 0, npre, nfix, i;
	int at = 0;
	uint32_t first = pinfo->tags[pinfo->code.tag].n - 1;

	if (qvc_class_run(pinfo, s, len, &at, buf, &n) != 0)
		return -1;
	npre = n;
	for (i = (size_t)at; i < (size_t)len && !qvc_ends_part(s, len, (int)i);)
		if (qvc_fixed_item(pinfo, s, (size_t)len, &i, buf, &n, QVC_PART_MAX) != 0)
			return -1;
	nfix = n - npre;
	if (nfix == 0) {
		errf(pinfo, "invalid pattern: has only char class content and no fixed string part");
		return -1;
	}
	at = (int)i;
	e = qvc_cur_entry(pinfo);
	if (at < len && qvc_classes_only(s, len, at)) {
		/* a trailing class run: this part's suffix, checked by a counter */
		if (qvc_class_run(pinfo, s, len, &at, buf, &n) != 0)
			return -1;
		e[QVX_RR_NSUFFIX] = (uint8_t)(n - npre - nfix);
		e[QVX_RR_FLAGS] |= QVX_RRF_COUNTER;
	}
	e[QVX_RR_PATLEN] = (uint8_t)n;
	e[QVX_RR_NPREFIX] = (uint8_t)npre;
	qvx_put_u32(e, QVX_RR_PATTERN, addstrn(pinfo, (const char *)buf, n));
	if (off + npre + nfix > 255) {
		errf(pinfo, "extended pattern longer than 255 bytes");
		return -1;
	}
	e[QVX_RR_PGBIT] = (uint8_t)(off + (int)(npre + nfix));
	if (!cont) {
		int lower = (e[QVX_RR_FLAGS] & QVX_RRF_ABSOLUTE) != 0;
		if (qvc_bound_add(pinfo, e, QVX_RR_DMIN, (uint32_t)nfix, lower) != 0 ||
		    qvc_bound_add(pinfo, e, QVX_RR_DMAX, (uint32_t)nfix, lower) != 0)
			return -1;
	}
	if (at < len) {
		uint8_t *next = qvc_vec_push(&pinfo->tags[pinfo->code.tag]);
		memcpy(next, qvc_vec_at(&pinfo->tags[pinfo->code.tag], pinfo->tags[pinfo->code.tag].n - 2), QVX_RR_SIZE);
		/* the distances and the gap place the pattern's first part only */
		qvx_put_u16(next, QVX_RR_DMIN, 0);
		qvx_put_u16(next, QVX_RR_DMAX, 0);
		next[QVX_RR_GAPCLASS] = 0;
		next[QVX_RR_FLAGS] &= (uint8_t)~(QVX_RRF_ABSOLUTE | QVX_RRF_COUNTER);
		next[QVX_RR_NSUFFIX] = 0;
		if (parsepat(pinfo, s + at, len - at, off + (int)(npre + nfix), 1) != 0)
			return -1;
	}
	if (!cont && qvc_link_parts(pinfo, first) != 0)
		return -1;
	if (!cont && pinfo->tags[pinfo->code.tag].n - first > 1) {
		e = qvc_vec_at(&pinfo->tags[pinfo->code.tag], pinfo->tags[pinfo->code.tag].n - 1);
		if (e[QVX_RR_PGBIT] > QVC_HIST_SPAN) {
			errf(pinfo, "extended pattern spans %d bytes after its first part, at most %d", e[QVX_RR_PGBIT],
			     QVC_HIST_SPAN);
			return -1;
		}
	}
	return 0;
}
