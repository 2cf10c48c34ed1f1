// temporary: replaced on merge
/*
 * qvc_seam_asm.c - the smallest forms of the payload filter reader's
 * functions that the assembler and the lexer builder call: no filter,
 * rule, variable, subroutine or event is ever defined.
 */
#include "qvc.h"

#include <stdlib.h>

uint32_t addprocstr(struct qvc_parse *pinfo, const char *s)
{
	return addstr_nt(pinfo, s);
}

int get_tag(struct qvc_parse *pinfo, const char *s)
{
	int32_t t = intattr(s[0] == '#' ? s + 1 : s);

	if (t < 0 || t >= QVX_IMG_MAX_TAGS) {
		errf(pinfo, "tag out of range");
		return 0;
	}
	return t;
}

int get_state(const char *s)
{
	return intattr(s);
}

uint8_t *qvc_pfilter_current(struct qvc_parse *pinfo)
{
	(void)pinfo;
	return NULL;
}

uint8_t *qvc_rule_current(struct qvc_parse *pinfo, int *tag)
{
	(void)pinfo;
	*tag = 0;
	return NULL;
}

int qvc_var_find(struct qvc_parse *pinfo, const char *name, uint32_t *operand)
{
	(void)pinfo, (void)name, (void)operand;
	return 0;
}

int qvc_gvar_find(struct qvc_parse *pinfo, const char *name, uint32_t *index)
{
	(void)pinfo, (void)name, (void)index;
	return 0;
}

int qvc_sub_find(struct qvc_parse *pinfo, const char *name, uint32_t *insn)
{
	(void)pinfo, (void)name, (void)insn;
	return 0;
}

int qvc_event_find(struct qvc_parse *pinfo, const char *name, uint32_t *number)
{
	(void)pinfo, (void)name, (void)number;
	return 0;
}
