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
QVX_OPFN(qvx_op_unsupported);
/* qvx_table.c */
QVX_OPFN(qvx_op_table);

#endif /* QVX_OPS_H */
