/* Operation handlers of the payload engine (entries of `opinit_tab`). */
#ifndef QVX_OPS_H
#define QVX_OPS_H

#include "qvx_int.h"

#define QVX_OPFN(name) int name(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)

/* qvx_ops_core.c */
QVX_OPFN(qvx_op_nop);
QVX_OPFN(qvx_op_cmp);
QVX_OPFN(qvx_op_logic);
QVX_OPFN(qvx_op_arith);
QVX_OPFN(qvx_op_loadimm);
QVX_OPFN(qvx_op_load);
QVX_OPFN(qvx_op_var);
QVX_OPFN(qvx_op_gvar);
QVX_OPFN(qvx_op_pg);
/* qvx_ops_str.c */
QVX_OPFN(qvx_op_str);
/* qvx_ops_ctl.c */
QVX_OPFN(qvx_op_break);
QVX_OPFN(qvx_op_jump);
QVX_OPFN(qvx_op_ifthen);
QVX_OPFN(qvx_op_skip);
QVX_OPFN(qvx_op_call);
QVX_OPFN(qvx_op_signal);
QVX_OPFN(qvx_op_offset);
QVX_OPFN(qvx_op_debug);
QVX_OPFN(qvx_op_dump);
void qvx_move_pos(struct qvx_bag *bag, int32_t delta);
/* qvx_ops_cnt.c */
QVX_OPFN(qvx_op_count);
/* qvx_ops_log.c */
QVX_OPFN(qvx_op_drop);
QVX_OPFN(qvx_op_setdrop);
QVX_OPFN(qvx_op_clrdrop);
QVX_OPFN(qvx_op_log);
/* qvx_ops_region.c */
QVX_OPFN(qvx_op_region);
/* qvx_ops_edit.c */
QVX_OPFN(qvx_op_edit);
QVX_OPFN(qvx_op_edcopy);
/* qvx_ops_mod.c */
QVX_OPFN(qvx_op_lex);
QVX_OPFN(qvx_op_modinsert);
QVX_OPFN(qvx_op_modremove);
QVX_OPFN(qvx_op_modscope);
QVX_OPFN(qvx_op_hdrlex);
/* qvx_ops_drule.c */
QVX_OPFN(qvx_op_drule);
/* qvx_ops_pkt.c */
QVX_OPFN(qvx_op_fact);
QVX_OPFN(qvx_op_pktdebug);
/* qvx_table.c */
QVX_OPFN(qvx_op_table);

#endif /* QVX_OPS_H */
