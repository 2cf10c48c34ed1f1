/*
 * Dispatch set-up: the operation table `opinit_tab` fills the regular
 * dispatch table, the debug table (audit wrapper for every operation,
 * dump wrapper for DROP, DROPQ and SETDROP) and the mnemonics.  Numbers
 * without an operation keep an empty entry, which the block runner turns
 * into a run-time error.
 */
#include "qvx_int.h"
#include "qvx_ops.h"

qvx_opfn qvx_reg_optab[QVX_NOPCODES];
qvx_opfn qvx_dbg_optab[QVX_NOPCODES];
const char *qvx_opnames[QVX_NOPCODES];
/* The selector: written by the configuration load, read per instruction. */
qvx_opfn *volatile qvx_optab = qvx_reg_optab;

/* Which handler serves each operation of the list. */
#define H_NOP            qvx_op_nop
#define H_BREAK          qvx_op_break
#define H_EQ             qvx_op_cmp
#define H_NEQ            qvx_op_cmp
#define H_MASK           qvx_op_cmp
#define H_NMASK          qvx_op_cmp
#define H_GT             qvx_op_cmp
#define H_NGT            qvx_op_cmp
#define H_LT             qvx_op_cmp
#define H_NLT            qvx_op_cmp
#define H_UGT            qvx_op_cmp
#define H_NUGT           qvx_op_cmp
#define H_ULT            qvx_op_cmp
#define H_NULT           qvx_op_cmp
#define H_MGT            qvx_op_cmp
#define H_NMGT           qvx_op_cmp
#define H_MLT            qvx_op_cmp
#define H_NMLT           qvx_op_cmp
#define H_AND            qvx_op_arith
#define H_ADD            qvx_op_arith
#define H_XOR            qvx_op_arith
#define H_SUB            qvx_op_arith
#define H_OR             qvx_op_arith
#define H_MUL            qvx_op_arith
#define H_DIV            qvx_op_arith
#define H_MOD            qvx_op_arith
#define H_SHIFTL         qvx_op_arith
#define H_SHIFTR         qvx_op_arith
#define H_LOADIMM        qvx_op_loadimm
#define H_LOADIMMH       qvx_op_loadimm
#define H_LOAD1          qvx_op_load
#define H_LOAD2BE        qvx_op_load
#define H_LOAD2LE        qvx_op_load
#define H_LOAD4BE        qvx_op_load
#define H_LOAD4LE        qvx_op_load
#define H_LOADVAR        qvx_op_var
#define H_STOREVAR       qvx_op_var
#define H_GLOADVAR       qvx_op_gvar
#define H_GSTOREVAR      qvx_op_gvar
#define H_GADD           qvx_op_gvar
#define H_PGSET          qvx_op_pg
#define H_PGCLR          qvx_op_pg
#define H_PGTEST         qvx_op_pg
#define H_NPGTEST        qvx_op_pg
#define H_PGRESET        qvx_op_pg
#define H_PGCMPEQ        qvx_op_pg
#define H_NPGCMPEQ       qvx_op_pg
#define H_PGCMPEQNODUP   qvx_op_pg
#define H_NPGCMPEQNODUP  qvx_op_pg
#define H_IFTHEN         qvx_op_ifthen
#define H_JUMP           qvx_op_jump
#define H_SKIP           qvx_op_skip
#define H_STRALLOC       qvx_op_str
#define H_STRFREE        qvx_op_str
#define H_STRCAT         qvx_op_str
#define H_STRLOAD        qvx_op_str
#define H_STRTOD         qvx_op_str
#define H_STRTOX         qvx_op_str
#define H_STRFMTX        qvx_op_str
#define H_STRFMTD        qvx_op_str
#define H_STRGET         qvx_op_str
#define H_STRSET         qvx_op_str
#define H_STRLEN         qvx_op_str
#define H_STRTRUNK       qvx_op_str
#define H_STRSUBSTR      qvx_op_str
#define H_TABLE_GET      qvx_op_table
#define H_TABLE_SET      qvx_op_table
#define H_TABLE_FIND     qvx_op_table
#define H_TABLE_FIRST    qvx_op_table
#define H_TABLE_NEXT     qvx_op_table
#define H_TABLE_ENDFOR   qvx_op_nop
#define H_LOR            qvx_op_logic
#define H_LAND           qvx_op_logic
#define H_LNOT           qvx_op_logic
#define H_EDREPLACE       qvx_op_edit
#define H_EDREPLACEFILL   qvx_op_edit
#define H_EDINSERT        qvx_op_edit
#define H_EDDELETE        qvx_op_edit
#define H_EDCOPY          qvx_op_edcopy
#define H_STARTCOUNT      qvx_op_count
#define H_CLRCOUNT        qvx_op_count
#define H_DROP            qvx_op_drop
#define H_DROPQ           qvx_op_drop
#define H_SETDROP         qvx_op_setdrop
#define H_CLRDROP         qvx_op_clrdrop
#define H_LOG             qvx_op_log
#define H_LOGR            qvx_op_log
#define H_OPEN            qvx_op_region
#define H_CLOSE           qvx_op_region
#define H_CANCEL          qvx_op_region
#define H_FLUSH           qvx_op_region
#define H_IFOPEN          qvx_op_region
#define H_NIFOPEN         qvx_op_region
#define H_CALL            qvx_op_call
#define H_LEX             qvx_op_lex
#define H_LEXREGION       qvx_op_lex
#define H_MODINSERT       qvx_op_modinsert
#define H_MODREMOVE       qvx_op_modremove
#define H_MODSCOPE        qvx_op_modscope
#define H_DRULE_ALLOC     qvx_op_drule
#define H_DRULE_SOURCE_IP qvx_op_drule
#define H_DRULE_SOURCE_IP_MASK qvx_op_drule
#define H_DRULE_DEST_IP   qvx_op_drule
#define H_DRULE_DEST_IP_MASK qvx_op_drule
#define H_DRULE_SOURCE_PORTS qvx_op_drule
#define H_DRULE_DEST_PORTS qvx_op_drule
#define H_DRULE_PROTO     qvx_op_drule
#define H_DRULE_TIMEOUT   qvx_op_drule
#define H_DRULE_INCOMING  qvx_op_drule
#define H_DRULE_ADD       qvx_op_drule
#define H_SOURCE_PORT     qvx_op_fact
#define H_DEST_PORT       qvx_op_fact
#define H_SOURCE_IP       qvx_op_fact
#define H_DEST_IP         qvx_op_fact
#define H_CONN_PROTO      qvx_op_fact
#define H_PACKET_IP_PROTO qvx_op_fact
#define H_PACKET_INTERFACE qvx_op_fact
#define H_PACKET_IP_HEADER_LEN qvx_op_fact
#define H_PACKET_TRANSPORT_HEADER_LEN qvx_op_fact
#define H_PACKET_TRANSPORT_DATA_LEN qvx_op_fact
#define H_PACKET_TRANSPORT_HEADER_LEX qvx_op_hdrlex
#define H_PACKET_IP_HEADER_LEX qvx_op_hdrlex
#define H_PACKET_DEBUG    qvx_op_pktdebug
#define H_SIGNAL          qvx_op_signal
#define H_DEBUG           qvx_op_debug
#define H_DUMP            qvx_op_dump
#define H_OFFSET          qvx_op_offset

#define QVX_OPINIT_ROW(id, mnem, num) { mnem, num, H_##id },
static const struct qvx_opinit opinit_tab[QVX_NOPERATIONS + 1] = {
	QVX_OPCODE_LIST(QVX_OPINIT_ROW)
	{ NULL, 0, NULL }
};
#undef QVX_OPINIT_ROW

/* Debug dispatch: whether this instruction is audited. */
static int
qvx_debug_active(const struct qvx_bag *bag)
{
	uint8_t dbg = bag->qb_fs ? bag->qb_fs[QVX_FS_DEBUG] : 0;

	if (bag->qb_cs != NULL && (bag->qb_cs->cs_flags & QVX_CSF_DEBUG))
		return 1;
	if (dbg & QVX_FSDBG_ALL)
		return 1;
	return (dbg & QVX_FSDBG_FLAGGED) && (qvx_pf_flags(bag->qb_filter) & (QVX_PFF2_DEBUG << 8));
}

static int
op_dbg_audit(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	struct qvx_capture *cc = bag->qb_cs ? bag->qb_cs->cs_capture : NULL;

	if (qvx_debug_active(bag) && cc != NULL && cc->cc_recording) {
		uint32_t n, *e = cc->cc_audit[cc->cc_seq % 32];
		const struct qvx_insn *v = qvx_insns(bag->qb_fs, &n);

		e[0] = (cc->cc_seq << 20) | (op + 4096);
		e[1] = (uint32_t)(in - v);
		e[2] = bag->qb_pos;
		e[3] = in->qi_flags & QVX_INSN_RD_MASK;
		e[4] = *qvx_rd(bag, in);
		e[5] = (uint32_t)in->qi_op1;
		e[6] = qvx_v(bag, in);
		e[7] = 0;
		cc->cc_seq++;
	}
	if (qvx_reg_optab[op] == NULL)
		return qvx_rterr(bag);
	return qvx_reg_optab[op](bag, in, op);
}

static int
op_dbg_dump(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	int st = op_dbg_audit(bag, in, op);

	qvx_dbgdump(bag, 0, qvx_opnames[op]);
	return st;
}

int
qvx_op_init_from(const struct qvx_opinit *tab)
{
	const struct qvx_opinit *r;
	int rc = 0;

	memset(qvx_reg_optab, 0, sizeof(qvx_reg_optab));
	memset(qvx_dbg_optab, 0, sizeof(qvx_dbg_optab));
	memset(qvx_opnames, 0, sizeof(qvx_opnames));
	for (r = tab; r->oi_name != NULL; r++) {
		int bad = r->oi_op >= QVX_NOPCODES || qvx_reg_optab[r->oi_op] != NULL ||
		    qvx_opnames[r->oi_op] != NULL;

		if (NEVER(bad)) {
			rc = -1;
			continue;
		}
		qvx_reg_optab[r->oi_op] = r->oi_fn;
		qvx_dbg_optab[r->oi_op] = op_dbg_audit;
		qvx_opnames[r->oi_op] = r->oi_name;
	}
	if (qvx_reg_optab[QVX_OP_DROP] != NULL)
		qvx_dbg_optab[QVX_OP_DROP] = op_dbg_dump;
	if (qvx_reg_optab[QVX_OP_DROPQ] != NULL)
		qvx_dbg_optab[QVX_OP_DROPQ] = op_dbg_dump;
	if (qvx_reg_optab[QVX_OP_SETDROP] != NULL)
		qvx_dbg_optab[QVX_OP_SETDROP] = op_dbg_dump;
	qvx_optab = qvx_reg_optab;
	return rc;
}

int
qvx_op_init(void)
{
	int rc = qvx_op_init_from(opinit_tab);

	if (qvx_table_init() != 0)
		rc = -1;
	return rc;
}

void
qvx_op_set_options(const uint8_t *fs)
{
	uint8_t dbg = fs[QVX_FS_DEBUG];

	qvx_optab = (dbg & (QVX_FSDBG_ALL | QVX_FSDBG_FLAGGED)) ? qvx_dbg_optab : qvx_reg_optab;
}
