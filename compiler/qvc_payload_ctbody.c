/*
 * qvc_payload_ctbody.c - the body of a connection type (state 6): init
 * code blocks (`fwd`, `bwd`), subroutines, type definitions, events and
 * variables.
 *
 * A connection type's init blocks form a chain: its first record names
 * the newest block, and each block ends by jumping to the one before it.
 * While the group of records is open the blocks are chained among
 * themselves; when the group is complete and its internal type known,
 * the chain is put in front of what that type already has.
 */
#include "qvc.h"

#include <string.h>

static const char *qvc_name_attr(const char **atts)
{
	for (; atts[0] != NULL; atts += 2)
		if (strcmp(atts[0], "name") == 0)
			return atts[1];
	return NULL;
}

static void qvc_sub_start(struct qvc_parse *pinfo, const char **atts)
{
	const char *name = qvc_name_attr(atts);

	if (name == NULL)
		errf(pinfo, "missing <name> for sub");
	else if (smap_add(&pinfo->subs, name, pinfo->insn.n) != 0)
		errf(pinfo, "duplicate sub definition");
	qvc_code_open(pinfo, QVC_CODE_SUB);
}

static void qvc_event_decl(struct qvc_parse *pinfo, const char **atts)
{
	const char *name = qvc_name_attr(atts);

	if (name == NULL) {
		errf(pinfo, "missing <name> for event");
		return;
	}
	if (smap_add(&pinfo->event_names, name, pinfo->event_index.n) != 0) {
		errf(pinfo, "duplicate event definition %s", name);
		return;
	}
	(void)qvc_vec_push(&pinfo->event_index);
}

void parseConType(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	int in_code = pinfo->code.kind != QVC_CODE_NONE;

	if (in_code && qvc_asm_struct_start(pinfo, name, atts))
		return;
	if (strcmp(name, "var") == 0)
		qvc_var_element(pinfo, atts, pinfo->code.kind == QVC_CODE_SUB ? QVC_VAR_SUB : QVC_VAR_CONTYPE);
	else if (!in_code && strcmp(name, "fwd") == 0)
		qvc_code_open(pinfo, QVC_CODE_FWD);
	else if (!in_code && strcmp(name, "bwd") == 0)
		qvc_code_open(pinfo, QVC_CODE_BWD);
	else if (!in_code && strcmp(name, "sub") == 0)
		qvc_sub_start(pinfo, atts);
	else if (!in_code && strcmp(name, "type") == 0)
		qvc_typedef_open(pinfo, atts);
	else if (!in_code && strcmp(name, "event") == 0)
		qvc_event_decl(pinfo, atts);
	else {
		errf(pinfo, "unrecognised element");
		pinfo->skip_depth = 1;     /* its content, end tags included, is not ours */
	}
}

/* A block [first, last of its closing pair] joins a chain: it ends by
 * jumping to the chain's newest block and becomes the newest. The jump
 * takes the first closing instruction, so it runs whenever the block
 * runs to its end. */
static void qvc_chain_block(struct qvc_parse *pinfo, uint32_t *head, uint32_t *tail, uint32_t first)
{
	uint32_t closer = pinfo->insn.n - 2;

	if (*head != 0) {
		struct qvx_insn *j = qvc_vec_at(&pinfo->insn, closer);
		j->qi_op = QVX_OP_JUMP;
		j->qi_op1 = (int32_t)*head;
	} else {
		*tail = closer;
	}
	*head = first;
}

static void qvc_init_end(struct qvc_parse *pinfo, int fwd)
{
	struct qvc_ctbody *b = &pinfo->ctb;
	uint32_t first = pinfo->code.first;

	if (pinfo->insn.n == first) {
		errf(pinfo, fwd ? "empty fwd init code" : "empty bwd init code");
		pinfo->code.kind = QVC_CODE_NONE;
		return;
	}
	qvc_code_close(pinfo);
	if (fwd)
		qvc_chain_block(pinfo, &b->fwd, &b->fwd_last, first);
	else
		qvc_chain_block(pinfo, &b->bwd, &b->bwd_last, first);
}

void qvc_ctbody_end(struct qvc_parse *pinfo, const char *name)
{
	enum qvc_code_kind k = pinfo->code.kind;

	if ((k == QVC_CODE_FWD && strcmp(name, "fwd") == 0) || (k == QVC_CODE_BWD && strcmp(name, "bwd") == 0))
		qvc_init_end(pinfo, k == QVC_CODE_FWD);
	else if (k == QVC_CODE_SUB && strcmp(name, "sub") == 0)
		qvc_code_close(pinfo);
	else if (k != QVC_CODE_NONE)
		(void)qvc_asm_struct_end(pinfo, name);
}

/* The group's waiting chain in front of the type's own. */
static void qvc_chain_join(struct qvc_parse *pinfo, uint32_t *have, uint32_t head, uint32_t tail)
{
	if (head == 0)
		return;
	if (*have != 0) {
		struct qvx_insn *j = qvc_vec_at(&pinfo->insn, tail);
		j->qi_op = QVX_OP_JUMP;
		j->qi_op1 = (int32_t)*have;
	}
	*have = head;
}

void qvc_ctbody_group_done(struct qvc_parse *pinfo, int64_t qvm, int ssl)
{
	struct qvc_ctbody *b = &pinfo->ctb;
	int64_t set = -1;

	if (ssl)
		set = 0;
	else if (qvm >= 0 && !imap_find(&pinfo->ct_map, qvm, &set))
		set = -1;
	qvc_ctbody_vars_done(pinfo, set);
	if (set >= 0 && (uint32_t)pinfo->ct_first[set] < pinfo->contypes.n) {
		struct qvc_contype *r = qvc_vec_at(&pinfo->contypes, pinfo->ct_first[set]);
		qvc_chain_join(pinfo, &r->fwd, b->fwd, b->fwd_last);
		qvc_chain_join(pinfo, &r->bwd, b->bwd, b->bwd_last);
	}
	b->fwd = b->bwd = b->fwd_last = b->bwd_last = 0;
}
