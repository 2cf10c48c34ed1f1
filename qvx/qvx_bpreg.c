/*
 * Bit-parallel matcher: a restricted regular-expression language of at
 * most 32 positions compiled into shift-and masks with optional and
 * repeating positions (record layout in qvx_match_str.h).
 *
 * Compiled into both the driver and the rule compiler; it never allocates.
 *
 * Syntax: any byte stands for itself except, outside brackets, the
 * operators | ? * + and the opening bracket; inside brackets ] closes,
 * ^ complements the whole bracket, - joins a range, [ is ordinary and the
 * other operators are errors.  Escapes: \r \n, a backslash before
 * | " \ ? * + [ ^ - ] (that byte), \xHH, the classes \a \d \w \s \p \c \.
 * and their complements \A \D \W \S \P \C.  A first byte token ^ (plain,
 * \^ or \x5e) anchors the pattern.
 */
#include "qvx_match_str.h"

#include <string.h>

#define BIT(p) ((uint32_t)1 << (p))

enum bp_prev { BP_PREV_NONE, BP_PREV_POS, BP_PREV_QUANT, BP_PREV_BAR };

static int
bp_hexval(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

/* One escape after the backslash; advances *sp.  Returns a token or -1. */
static int
bp_escape(const unsigned char **sp)
{
	const unsigned char *s = *sp;
	int c = *s;

	if (c == 0)
		return -1;
	s++;
	switch (c) {
	case 'r':
		*sp = s;
		return '\r';
	case 'n':
		*sp = s;
		return '\n';
	case '|': case '"': case '\\': case '?': case '*': case '+':
	case '[': case '^': case '-': case ']':
		*sp = s;
		return c;
	case 'x': {
		int hi = bp_hexval(s[0]), lo;

		if (hi < 0)
			return -1;
		lo = bp_hexval(s[1]);
		if (lo < 0)
			return -1;
		*sp = s + 2;
		return hi * 16 + lo;
	}
	case 'a': case 'd': case 'w': case 's': case 'p': case 'c': case '.':
	case 'A': case 'D': case 'W': case 'S': case 'P': case 'C':
		*sp = s;
		return BPTOK_OP(c);
	default:
		return -1;
	}
}

/*
 * Turns the pattern into tokens.  A pattern that needs more tokens than
 * the working array holds is refused.  Returns the count or -1.
 */
static int
bp_tokenize(const char *pattern, int *tok)
{
	const unsigned char *s = (const unsigned char *)pattern;
	int n = 0, inbracket = 0;

	while (*s) {
		int c = *s++, t;

		if (c == '\\') {
			t = bp_escape(&s);
			if (t < 0)
				return -1;
		} else if (inbracket) {
			switch (c) {
			case ']':
				inbracket = 0;
				/* FALLTHROUGH */
			case '^': case '-': case '|': case '?': case '*': case '+':
				t = BPTOK_OP(c);
				break;
			default:
				t = c;
			}
		} else {
			switch (c) {
			case '[':
				inbracket = 1;
				/* FALLTHROUGH */
			case '|': case '?': case '*': case '+':
				t = BPTOK_OP(c);
				break;
			default:
				t = c;
			}
		}
		if (n >= BPREG_MAXTOK - 1)
			return -1;
		tok[n++] = t;
	}
	return n;
}

static int
bp_class_member(int cls, int b)
{
	switch (cls) {
	case 'a':
		return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
	case 'd':
		return b >= '0' && b <= '9';
	case 'w':
		return bp_class_member('a', b) || bp_class_member('d', b);
	case 's':
		return b == '\t' || b == '\n' || b == '\r' || b == ' ';
	case 'p':
		return b >= 33 && b <= 126 && !bp_class_member('w', b);
	case '.':
		return 1;
	default: /* 'c': no byte belongs to it */
		return 0;
	}
}

int
fillspecial(struct qvx_bpreg *rec, int pos, int tok, uint8_t *excl)
{
	int letter = tok - 256, cls, neg = 0, b;

	switch (letter) {
	case 'A': case 'D': case 'W': case 'S': case 'P': case 'C':
		neg = 1;
		cls = letter + 32;
		break;
	case 'a': case 'd': case 'w': case 's': case 'p': case 'c': case '.':
		cls = letter;
		break;
	default:
		return -1;
	}
	if (excl == NULL && (pos < 0 || pos >= BPREG_MAXPOS))
		return -1;
	for (b = 0; b < 256; b++) {
		if (bp_class_member(cls, b) == neg)
			continue;
		if (excl != NULL)
			excl[b] = 1;
		else
			rec->bp_tab[b] |= BIT(pos);
	}
	return 0;
}

static int
bp_is_class(int t)
{
	switch (t - 256) {
	case 'a': case 'd': case 'w': case 's': case 'p': case 'c': case '.':
	case 'A': case 'D': case 'W': case 'S': case 'P': case 'C':
		return 1;
	default:
		return 0;
	}
}

static int
bp_is_quant(int t)
{
	return t == BPTOK_OP('?') || t == BPTOK_OP('*') || t == BPTOK_OP('+');
}

/*
 * A bracket expression for position p, from the token after "[".
 * Returns the index of the closing token, -1 for a syntax error, or -2
 * when the tokens run out before the closing bracket.
 */
static int
bp_bracket(struct qvx_bpreg *rec, const int *tok, int i, int n, int p)
{
	uint8_t set[256];
	int compl = 0, b;

	memset(set, 0, sizeof(set));
	for (; i < n; i++) {
		int t = tok[i];

		if (t == BPTOK_OP(']')) {
			for (b = 0; b < 256; b++)
				if (set[b] != compl)
					rec->bp_tab[b] |= BIT(p);
			return i;
		}
		if (t == BPTOK_OP('^')) {
			if (compl)
				return -1;
			compl = 1;
		} else if (t < 256) {
			if (i + 1 < n && tok[i + 1] == BPTOK_OP('-')) {
				if (i + 2 >= n)
					return -2;
				if (tok[i + 2] >= 256)
					return -1;
				for (b = t; b <= tok[i + 2]; b++)
					set[b] = 1;
				i += 2;
			} else {
				set[t] = 1;
			}
		} else if (bp_is_class(t)) {
			fillspecial(rec, p, t, set);
		} else {
			return -1;
		}
	}
	return -2;
}

/*
 * Block masks from the optional positions.  A run of optional positions
 * that opens an alternative is entered through the start mask (every
 * position of the run and the one after it); the rest of such a run forms
 * a block that starts at the run's first position.  Other runs form a
 * block that starts at the position before them.
 */
static void
bp_blocks(struct qvx_bpreg *rec, int p, uint32_t altstart)
{
	uint32_t optall = rec->bp_opt, optblk = 0;
	int q = 0;

	rec->bp_bstart = 0;
	rec->bp_bend = 0;
	while (q <= p) {
		int a, first, before, k;

		if (!(optall & BIT(q))) {
			q++;
			continue;
		}
		a = q;
		while (q + 1 <= p && (optall & BIT(q + 1)) && !(altstart & BIT(q + 1)))
			q++;
		/* An alternative never ends with an optional position. */
		if (altstart & BIT(a)) {
			for (k = a; k <= q + 1 && k <= p; k++)
				rec->bp_start |= BIT(k);
			first = a + 1;
			before = a;
		} else {
			first = a;
			before = a - 1;
		}
		if (first <= q) {
			for (k = first; k <= q; k++)
				optblk |= BIT(k);
			rec->bp_bstart |= BIT(before);
			rec->bp_bend |= BIT(q);
		}
		q++;
	}
	rec->bp_opt = optblk;
}

int
bpreg_compile(const char *pattern, int len, struct qvx_bpreg *rec)
{
	int tok[BPREG_MAXTOK];
	int n, i = 0, p = -1;
	uint32_t altstart = 1;
	enum bp_prev prev = BP_PREV_NONE;

	(void)len;
	n = bp_tokenize(pattern, tok);
	if (n < 0)
		return -1;
	if (n == 0)
		return 0;
	rec->bp_flags = 0;
	if (tok[0] == '^') {
		rec->bp_flags = BPREG_ANCHORED;
		i = 1;
	}
	if (n > i && bp_is_quant(tok[n - 1]))
		return -1;
	rec->bp_opt = rec->bp_rep = rec->bp_final = 0;
	memset(rec->bp_tab, 0, sizeof(rec->bp_tab));
	memset(rec->bp_reserved, 0, sizeof(rec->bp_reserved));
	rec->bp_start = 1;

	for (; i < n; i++) {
		int t = tok[i];

		if (p == BPREG_MAXPOS - 1)
			return -1;
		if (bp_is_quant(t)) {
			/* A quantifier needs a position of its own alternative. */
			if (prev != BP_PREV_POS && prev != BP_PREV_QUANT)
				return -1;
			if (t != BPTOK_OP('?'))
				rec->bp_rep |= BIT(p);
			if (t != BPTOK_OP('+'))
				rec->bp_opt |= BIT(p);
			prev = BP_PREV_QUANT;
		} else if (t == BPTOK_OP('|')) {
			if (p < 0 || prev == BP_PREV_QUANT || (rec->bp_flags & BPREG_ANCHORED))
				return -1;
			rec->bp_final |= BIT(p);
			rec->bp_start |= BIT(p + 1);
			altstart |= BIT(p + 1);
			prev = BP_PREV_BAR;
		} else if (t == BPTOK_OP('[')) {
			int end;

			p++;
			end = bp_bracket(rec, tok, i + 1, n, p);
			if (end == -2)
				return p > 0 ? -p : -1;
			if (end < 0)
				return -1;
			i = end;
			prev = BP_PREV_POS;
		} else if (t < 256) {
			p++;
			rec->bp_tab[t] |= BIT(p);
			prev = BP_PREV_POS;
		} else if (bp_is_class(t)) {
			p++;
			fillspecial(rec, p, t, NULL);
			prev = BP_PREV_POS;
		} else {
			return -1;
		}
	}
	if (p < 0)
		return -1;
	rec->bp_start |= 1;
	rec->bp_final |= BIT(p);
	bp_blocks(rec, p, altstart);
	return 0;
}

int
bpreg_scan(const struct qvx_bpreg *rec, uint32_t *state, const uint8_t *data, int len)
{
	uint32_t d = *state;
	const uint32_t opt = rec->bp_opt, bstart = rec->bp_bstart, bend = rec->bp_bend;
	const uint32_t rep = rec->bp_rep, start = rec->bp_start, final = rec->bp_final;
	const int anchored = rec->bp_flags & BPREG_ANCHORED;
	int i;

	for (i = 0; i < len; i++) {
		uint32_t dn = ((d << 1) | start | (d & rep)) & rec->bp_tab[data[i]];
		uint32_t x = dn | bend;
		uint32_t e = (~(x - bstart) ^ x) & opt;

		d = dn | e;
		if (d == 0 && anchored) {
			*state = 0;
			return i;
		}
		if (d & final) {
			*state = d;
			return i;
		}
	}
	*state = d;
	return -1;
}

const char *
qvx_strchr(const char *s, int c)
{
	for (; *s; s++)
		if (*s == (char)c)
			return s;
	return NULL;
}
