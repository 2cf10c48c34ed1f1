/*
 * qvc_steps.c - the assembly steps that belong to the instruction
 * assembler, lexer builder and automaton builder compilation, in the form
 * this build has.
 *
 * This build reads no type definitions and assembles no rule code (the
 * reader refuses type definitions with an error). Each step below
 * therefore produces the form it has for a document without them; each
 * says so.
 */
#include "qvc.h"

/* Set-up check of the instruction table: numbers at most 250, no repeats.
 * (The mnemonic map of the assembler has no entries in this build.) */
void qvc_opinit_check(struct qvc_parse *pinfo)
{
#define QVC_OPNUM(id, mn, num) num,
	static const int ops[] = {QVX_OPCODE_LIST(QVC_OPNUM)};
#undef QVC_OPNUM
	unsigned char seen[256] = {0};

	for (size_t i = 0; i < sizeof(ops) / sizeof(ops[0]); i++) {
		if (ops[i] < 0 || ops[i] > 250) {
			errf(pinfo, "internal error in optable, invalid op");
			continue;
		}
		if (seen[ops[i]]++)
			errf(pinfo, "internal error in optable, repeat entry");
	}
}

void qvc_element_unsupported(struct qvc_parse *pinfo, const char *name)
{
	errf(pinfo, "element %s is not supported by this compiler build", name);
}

/* Lexer fix-ups: no type definitions, nothing to resolve. */
void qvc_lexer_fixups(struct qvc_parse *pinfo)
{
	(void)pinfo;
}

/* Tag automata: not built in this build, so no tag is in use and no
 * automaton data is written. */
void qvc_build_automata(struct qvc_parse *pinfo)
{
	pinfo->tag_count = 0;
}

/* Instruction fix-ups: no labels or symbols to resolve without rule code. */
void qvc_qvx_fixups(struct qvc_parse *pinfo)
{
	(void)pinfo;
}
