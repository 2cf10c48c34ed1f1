/*
 * Counters: STARTCOUNT queues a future stream position at which the
 * current rule's counter rule is processed as if its pattern had matched
 * there; CLRCOUNT forgets it.  A filter has at most one running counter,
 * noted in its register block (position and key, key 0: none); the node
 * lives in the current scan module's pending-match tree.
 */
#include "qvx_int.h"
#include "qvx_ops.h"

/* The pending-match tree of the current module, or NULL without one. */
static struct qvx_scanmod *
qvx_cur_scan(struct qvx_bag *bag)
{
	struct qvx_module *m = bag->qb_cur;

	if (m == NULL || (m->qm_type != QVX_MOD_SCAN && m->qm_type != QVX_MOD_URI))
		return NULL;
	return (struct qvx_scanmod *)m;
}

/* Removes the filter's running counter from the tree, if it is there. */
static void
qvx_counter_clear(struct qvx_bag *bag, struct qvx_scanmod *sm)
{
	struct qvx_regblock *rb = bag->qb_regs;

	if (rb->rb_cntkey == 0)
		return;
	qvx_cq_del(bag->qb_cs, sm, rb->rb_cntpos, rb->rb_cntkey);
	rb->rb_cntpos = 0;
	rb->rb_cntkey = 0;
}

static int
qvx_startcount(struct qvx_bag *bag, uint32_t dist)
{
	struct qvx_scanmod *sm = qvx_cur_scan(bag);
	struct qvx_regblock *rb = bag->qb_regs;
	const uint8_t *rule = bag->qb_rule, *ta;
	struct qvx_mnode *n;
	uint32_t id;

	if (dist == 0) {
		QVX_TRACE(3, "invalid counter pos 0\n");
		return QVX_ST_NEXT;
	}
	if (rule == NULL)
		return qvx_rterr(bag);  /* only rule programs have a counter */
	if (sm == NULL)
		return QVX_ST_NEXT;
	id = qvx_get_u16(rule, QVX_RR_COUNTER) + (rule[QVX_RR_NSUFFIX] != 0 ? 1u : 0u);
	ta = sm->sm_tag < QVX_IMG_MAX_TAGS ? bag->qb_fs + QVX_FS_TAG(sm->sm_tag) : NULL;
	if (ta == NULL || id == 0 || id > qvx_get_u32(ta, QVX_TA_NCOUNTERS))
		return qvx_rterr(bag);
	if (rb->rb_cntkey != 0) {
		QVX_TRACE(3, "clr existing cntr id %d @ idpos %d\n", (int)(rb->rb_cntkey >> 4),
		    (int)rb->rb_cntpos);
		qvx_counter_clear(bag, sm);
	}
	n = qvx_cq_add(bag->qb_cs, sm, bag->qb_pos + dist, id << 4);
	if (n == NULL)
		return QVX_ST_NEXT;  /* no node: the counter is not queued */
	rb->rb_cntpos = n->mn_pos;
	rb->rb_cntkey = n->mn_key;
	QVX_TRACE(3, "started counter id %d for pos %d \n", (int)id, (int)n->mn_pos);
	return QVX_ST_NEXT;
}

int
qvx_op_count(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	struct qvx_scanmod *sm;

	if (op == QVX_OP_STARTCOUNT)
		return qvx_startcount(bag, qvx_v(bag, in));
	sm = qvx_cur_scan(bag);
	if (sm != NULL)
		qvx_counter_clear(bag, sm);
	else
		bag->qb_regs->rb_cntkey = 0;
	return QVX_ST_NEXT;
}
