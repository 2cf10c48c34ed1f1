/*
 * Lexer and module control: LEX, LEXREGION, MODINSERT, MODREMOVE,
 * MODSCOPE and the header lexers PACKET_IP_HEADER_LEX and
 * PACKET_TRANSPORT_HEADER_LEX.  A lex module's start instruction is its
 * insertion argument (qm_arg).
 */
#include "qvx_int.h"
#include "qvx_ops.h"

int
qvx_op_lex(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	struct qvx_module *m = bag->qb_cur;
	uint32_t v = qvx_v(bag, in);

	if (op == QVX_OP_LEXREGION) {
		if (m == NULL || qvx_modinsertX(bag, QVX_MOD_LEX, 1, v) != 0)
			return QVX_ST_NEXT;
		m = m->qm_next;
	}
	if (m != NULL && m->qm_type == QVX_MOD_LEX)
		m->qm_arg = v;
	return QVX_ST_NEXT;
}

int
qvx_op_modinsert(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	unsigned type = in->qi_flags & QVX_INSN_RD_MASK;

	(void)op;
	if (type == QVX_MOD_TOP || type >= QVX_MOD_NTYPES)
		return qvx_rterr(bag);
	qvx_modinsertX(bag, type, (int32_t)qvx_v(bag, in), qvx_w(bag, in));
	return QVX_ST_NEXT;
}

int
qvx_op_modremove(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)op;
	qvx_modremove(bag, (int32_t)qvx_v(bag, in));
	return QVX_ST_NEXT;
}

int
qvx_op_modscope(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	struct qvx_module *m = bag->qb_cur;
	int32_t v = (int32_t)qvx_v(bag, in);

	(void)op;
	for (; m != NULL && v > 0; v--)
		m = m->qm_next;
	for (; m != NULL && v < 0; v++)
		m = m->qm_prev;
	if (m == NULL || m == &bag->qb_dir->qd_top)
		return QVX_ERR_RUNTIME_OP;
	bag->qb_cur = m;
	return QVX_ST_NEXT;
}

/*
 * Runs a muted lex module over the packet's IP (transport) header: it
 * is inserted above the current module, run once directly and removed.
 */
int
qvx_op_hdrlex(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	const struct qvx_pktfacts *p = bag->qb_facts;
	struct qvx_module *cur = bag->qb_cur, *lex;
	const uint8_t *hdr = NULL;
	uint32_t len = 0;

	if (p != NULL && op == QVX_OP_PACKET_IP_HEADER_LEX) {
		hdr = p->pk_iphdr;
		len = p->pk_iphlen;
	} else if (p != NULL) {
		hdr = p->pk_thdr;
		len = p->pk_thlen;
	}
	if (cur == NULL || hdr == NULL || qvx_modinsertX(bag, QVX_MOD_LEX, 1, qvx_v(bag, in)) != 0)
		return QVX_ST_NEXT;
	lex = cur->qm_next;
	lex->qm_flags |= QVX_MODF_MUTED;
	lex->qm_data = hdr;
	lex->qm_len = len;
	lex->qm_start = cur->qm_start;
	lex->qm_end = lex->qm_start + len;
	bag->qb_cur = lex;
	lex->qm_process(bag, hdr, len);
	lex->qm_data = NULL;
	lex->qm_len = 0;
	bag->qb_cur = cur;
	qvx_modremove(bag, 1);
	return QVX_ST_NEXT;
}
