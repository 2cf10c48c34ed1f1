// temporary: replaced on merge
#include "qvc.h"

void qvc_asm_text(struct qvc_parse *pinfo, const char *s, int len)
{
	(void)pinfo;
	(void)s;
	(void)len;
}

int qvc_asm_struct_start(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	(void)pinfo;
	(void)name;
	(void)atts;
	return 0;
}

int qvc_asm_struct_end(struct qvc_parse *pinfo, const char *name)
{
	(void)pinfo;
	(void)name;
	return 0;
}

void qvc_asm_block_close(struct qvc_parse *pinfo)
{
	for (int i = 0; i < 2; i++)
		((struct qvx_insn *)qvc_vec_push(&pinfo->insn))->qi_op = QVX_OP_BREAK;
}

void qvc_typedef_open(struct qvc_parse *pinfo, const char **atts)
{
	(void)atts;
	qvc_element_unsupported(pinfo, "type");
	pinfo->skip_depth = 1;
}
