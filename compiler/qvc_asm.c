/*
 * qvc_asm.c - the instruction assembler's lines: splitting the code text
 * of a block into lines, a line into its mnemonic and operand tokens, and
 * registers; the instruction table's growth.
 *
 * A code block's text is split at newlines and at ';' outside double
 * quotes; '#' outside quotes starts a comment to the end of the line. The
 * first word of a line is the mnemonic ("!" in front asks for the negated
 * test), the rest are at most QVC_ASM_MAXTOK operand tokens: a register,
 * a quoted string (put into the string pool; its offset is the value) or
 * a word (a number with base prefix, or a name the mnemonic looks up).
 * qvc_asm_ops.c encodes the instruction.
 */
#include "qvc.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

int isreg(const char *tok, int *num)
{
	int base;

	switch (tok[0]) {
	case 'r':
	case 'b':
	case 't':
		base = 0;
		break;
	case 'c':
		base = 8;
		break;
	default:
		return 0;
	}
	if (!isdigit((unsigned char)tok[1]))
		return 0;
	if (tok[2] != '\0')
		return QVC_REG_BADTEXT;
	if (tok[1] > '7')
		return QVC_REG_BADNUM;
	*num = base + (tok[1] - '0');
	return tok[0] == 't' ? QVC_TREG : QVC_REG;
}

/* The table grows by half when fewer than 8 free entries remain (8 at
 * first). */
struct qvx_insn *growops(struct qvc_parse *pinfo)
{
	struct qvc_vec *v = &pinfo->insn;

	if (v->cap - v->n < 8) {
		uint32_t room = v->cap == 0 ? 8 : v->cap + v->cap / 2;
		if (room < v->n + 8)
			room = v->n + 8;
		v->v = grow(v->v, &v->cap, room, v->elsize);
	}
	return qvc_vec_push(v);
}

static int qvc_asm_blank(int c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

/* The end of a quoted token that starts at s[i] (the quote): the index of
 * the closing quote, or n when it is not closed. */
static size_t qvc_asm_quote_end(const char *s, size_t i, size_t n)
{
	for (i++; i < n && s[i] != '"'; i++)
		if (s[i] == '\\' && i + 1 < n)
			i++;
	return i;
}

/* Reads one operand token at buf[*at] (NUL-terminated in place). */
static void qvc_asm_token(struct qvc_parse *pinfo, struct qvc_asm_line *ln, char *buf, size_t *at, size_t n)
{
	struct qvc_tok *t = &ln->tok[ln->ntok++];
	size_t i = *at, end;
	int num = 0, r;

	if (buf[i] == '"') {
		end = qvc_asm_quote_end(buf, i, n);
		if (end >= n)
			notef(pinfo, "missing end quote on cmd %s", ln->mnem);
		buf[end < n ? end : n] = '\0';
		t->kind = QVC_TK_STR;
		t->text = buf + i + 1;
		t->val = (int32_t)addprocstr(pinfo, t->text);
		*at = end < n ? end + 1 : n;
		return;
	}
	for (end = i; end < n && !qvc_asm_blank(buf[end]); end++)
		;
	buf[end] = '\0';
	*at = end < n ? end + 1 : n;
	t->text = buf + i;
	r = isreg(t->text, &num);
	if (r == QVC_REG_BADNUM)
		errf(pinfo, "invalid register");
	else if (r == QVC_REG_BADTEXT)
		errf(pinfo, "invalid register %s", t->text);
	if (r == QVC_REG || r == QVC_TREG) {
		t->kind = r == QVC_REG ? QVC_TK_REG : QVC_TK_TREG;
		t->val = num;
	} else {
		t->kind = QVC_TK_NUM;
		t->val = intattr(t->text);
	}
}

/* Splits buf (n bytes, one line, writable, NUL at buf[n]) into the
 * mnemonic and its tokens; 0 when the line has no mnemonic or too many
 * tokens (reported). */
static int qvc_asm_split(struct qvc_parse *pinfo, struct qvc_asm_line *ln, char *buf, size_t n)
{
	size_t i = 0, m;

	memset(ln, 0, sizeof(*ln));
	while (i < n && qvc_asm_blank(buf[i]))
		i++;
	if (i < n && buf[i] == '!') {
		ln->neg = 1;
		i++;
	}
	for (m = i; m < n && !qvc_asm_blank(buf[m]); m++)
		;
	if (m == i)
		return 0;
	buf[m] = '\0';
	ln->mnem = buf + i;
	for (i = m + 1; i < n;) {
		if (qvc_asm_blank(buf[i]) || buf[i] == '\0') {
			i++;
			continue;
		}
		if (ln->ntok == QVC_ASM_MAXTOK) {
			errf(pinfo, "too many tokens on line (at most %d)", QVC_ASM_MAXTOK);
			return 0;
		}
		qvc_asm_token(pinfo, ln, buf, &i, n);
	}
	return 1;
}

void qvc_asm_line(struct qvc_parse *pinfo, const char *s, size_t len)
{
	struct qvc_asm *a = &pinfo->asm_st;
	struct qvc_asm_line ln;
	char *buf;

	a->as_line = grow(a->as_line, &a->as_line_cap, (uint32_t)len + 1, 1);
	buf = a->as_line;
	memcpy(buf, s, len);
	buf[len] = '\0';
	if (qvc_asm_split(pinfo, &ln, buf, len))
		qvc_asm_encode(pinfo, &ln);
}

/* The end of the line that starts at s[i]: the next newline or ';'
 * outside quotes; *comment is where a '#' outside quotes starts. */
static size_t qvc_asm_line_end(const char *s, size_t i, size_t n, size_t *comment)
{
	*comment = n;
	for (; i < n && s[i] != '\n'; i++) {
		if (*comment < n)
			continue;
		if (s[i] == '"')
			i = qvc_asm_quote_end(s, i, n);
		else if (s[i] == '#')
			*comment = i;
		else if (s[i] == ';')
			break;
		if (i >= n)
			break;
	}
	return i < n ? i : n;
}

void qvc_asm_text(struct qvc_parse *pinfo, const char *s, int len)
{
	size_t n = len > 0 ? (size_t)len : 0;

	for (size_t i = 0; i < n;) {
		size_t comment, end = qvc_asm_line_end(s, i, n, &comment);
		size_t stop = comment < end ? comment : end;

		qvc_asm_line(pinfo, s + i, stop - i);
		i = end + 1;
	}
}
