/*
 * An image whose connection type runs a lexer over the forward stream:
 * a grammar for HTTP request lines and their headers that hands the
 * method, URI, header names and values to the plugs, for the lexer's
 * fuzz target and bench.
 */
#include "qvx_imagebuilder.h"
#include "qvx_opcodes.h"

#include <string.h>

/* The grammar, from lexer instruction `at`; `exec` is the rule program
 * each request's end runs. */
static void
lex_http_grammar(struct qib *b, uint32_t at, uint32_t exec, uint32_t spaces)
{
	uint32_t sp = qib_pool_str(b, " "), crlf = qib_pool_str(b, "\r\n");
	uint32_t colon = qib_pool_str(b, ":"), name = qib_pool_str(b, "header");
	const uint32_t hdrs = at + 11, done = at + 20, header = at + 25;
	const uint32_t prog[][2] = {
		{ QVX_LEX_TOKBUF, 0 },          /* at: a request */
		{ QVX_LEX_TOKEN, sp },          /* method */
		{ QVX_LEX_PLUG, QVX_PLUG_HTTP_METHOD },
		{ QVX_LEX_TOKBUF_CTRL, 0 },
		{ QVX_LEX_TOKEN, sp },          /* URI */
		{ QVX_LEX_PLUG, QVX_PLUG_HTTP_URI },
		{ QVX_LEX_TOKBUF_CTRL, 0 },
		{ QVX_LEX_TOKEN, crlf },        /* version */
		{ QVX_LEX_TOKBUF_CTRL, 0 },
		{ QVX_LEX_BYTESCAN, '\n' },
		{ QVX_LEX_BYTE, 0 },
		{ QVX_LEX_LOOP, 0 },            /* hdrs */
		{ QVX_LEX_PEEK, 0 },
		{ QVX_LEX_CHOICE, 0 },
		{ QVX_LEX_CASE, '\r' },
		{ QVX_LEX_JUMP, done },
		{ QVX_LEX_CASE_DEFAULT, 0 },
		{ QVX_LEX_STRUCT, header },
		{ QVX_LEX_JUMP, hdrs },
		{ QVX_LEX_CHOICE_END, 0 },
		{ QVX_LEX_BYTE, 0 },            /* done */
		{ QVX_LEX_BYTE, 0 },
		{ QVX_LEX_TOKBUF_END, 0 },
		{ QVX_LEX_EXEC, exec },
		{ QVX_LEX_JUMP, at },
		{ QVX_LEX_TOKBUF_CTRL, 0 },     /* header */
		{ QVX_LEX_TOKEN, colon },
		{ QVX_LEX_PLUG, QVX_PLUG_HTTP_HEADER },
		{ QVX_LEX_TOKBUF_CTRL, 0 },
		{ QVX_LEX_BYTE, 0 },
		{ QVX_LEX_MUNCH, spaces },
		{ QVX_LEX_TOKEN, crlf },
		{ QVX_LEX_PLUG, QVX_PLUG_HTTP_VALUE },
		{ QVX_LEX_BYTE, 0 },
		{ QVX_LEX_BYTE, 0 },
		{ QVX_LEX_NULL, name },
	};

	for (size_t i = 0; i < sizeof(prog) / sizeof(prog[0]); i++)
		qib_lex(b, prog[i][0], prog[i][1]);
}

uint32_t
qib_lex_http(struct qib *b)
{
	static const uint32_t first = 1, npf = 1, words = 0, none = 0;
	uint32_t at = qib_count(b, QVX_TAG_LEXINSNS), spaces = qib_count(b, QVX_TAG_MUNCH);
	uint32_t init, exec;
	uint8_t *ct, *pf, *munch;

	/* filter set 1 with one payload filter and one connection type */
	qib_add(b, QVX_TAG_SET_FIRSTPF, &none);
	qib_add(b, QVX_TAG_SET_NPF, &none);
	qib_add(b, QVX_TAG_SET_NWORDS, &none);
	qib_add(b, QVX_TAG_SET_FIRSTPF, &first);
	qib_add(b, QVX_TAG_SET_NPF, &npf);
	qib_add(b, QVX_TAG_SET_NWORDS, &words);
	pf = qib_add(b, QVX_TAG_PFILTERS, NULL);
	qvx_put_u32(pf, QVX_PF_ID, 1001);
	qvx_put_u32(pf, QVX_PF_IFMASK, 0xffffffffu);
	munch = qib_add(b, QVX_TAG_MUNCH, NULL);
	munch[' '] = munch['\t'] = 1;

	qib_insn(b, QVX_OP_NOP, 0, 0, 0);       /* 0: no program */
	/* init: a scan module, and a lex module below it at the bottom */
	init = qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_SCAN, 0, 0);
	qib_insn(b, QVX_OP_MODINSERT, QVX_MOD_LEX, 0, (int32_t)at);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);
	exec = qib_insn(b, QVX_OP_LOG, 0, (int32_t)qib_pool_str(b, "request"), 0);
	qib_insn(b, QVX_OP_BREAK, 0, 0, 0);

	ct = qib_add(b, QVX_TAG_CTYPES, NULL);
	qvx_put_u32(ct, QVX_CT_SETID, 1);
	qvx_put_u32(ct, QVX_CT_FWD, init);
	qvx_put_u32(qib_fset(b), QVX_FS_SET_CTYPE_AT(1), qib_count(b, QVX_TAG_CTYPES) - 1);
	lex_http_grammar(b, at, exec, spaces);
	return at;
}
