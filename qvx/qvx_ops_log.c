/*
 * Dropping and logging: DROP, DROPQ, SETDROP, CLRDROP, LOG, LOGR.  Records
 * go through qvx_log_action_chk, which applies the filter's log flags.
 */
#include "qvx_int.h"
#include "qvx_ops.h"

/* The pool string at `off` as a note; an empty note when it is not one. */
static void
qvx_note(const struct qvx_bag *bag, uint32_t off, const char **s, int *len)
{
	const uint8_t *p;
	uint32_t n;

	/* offset 0 is the pool's reserved first byte: no note */
	if (off == 0 || qvx_pool_str(bag->qb_fs, off, &p, &n) != 0 || n == 0) {
		*s = NULL;
		*len = 0;
		return;
	}
	*s = (const char *)p;
	*len = (int)n;
}

static int
qvx_detect_only(const uint8_t *pf)
{
	return (qvx_pf_flags(pf) & QVX_PFF_PASSIVE) != 0;
}

int
qvx_op_drop(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	uint32_t f = qvx_pf_flags(bag->qb_filter);
	const char *note;
	int len;

	qvx_note(bag, qvx_v(bag, in), &note, &len);
	QVX_TRACE(3, op == QVX_OP_DROP ? "drop: %.*s drop_log=%d fd_log_disabled=%d\n" :
	    "dropq: %.*s drop_log=%d fd_log_disabled=%d\n", len, note ? note : "",
	    (f & QVX_PFF_LOGDROPS) != 0, (f & QVX_PFF_NOLOG) != 0);
	if (op == QVX_OP_DROP && (f & QVX_PFF_LOGDROPS))
		qvx_log_action_chk(bag, QVX_ACT_DROP, bag->qb_filter, bag->qb_pos, note, len);
	/* a detect-only filter only reports: the stream, regions included,
	 * goes on untouched */
	if ((f & QVX_PFF_PASSIVE) && !bag->qb_passive)
		return QVX_ST_NEXT;
	if ((dir->qd_regflags & QVX_REGF_OPEN) && dir->qd_tagbuf != NULL) {
		struct qvx_module *m;

		qvx_tagbuf_free(dir->qd_tagbuf);
		dir->qd_tagbuf = NULL;
		dir->qd_taglen = 0;
		dir->qd_regflags &= (uint8_t)~(QVX_REGF_OPEN | QVX_REGF_CLOSING);
		for (m = dir->qd_bottom; m != NULL; m = m->qm_next)
			m->qm_flags &= (uint8_t)~(QVX_MODF_COLLECT | QVX_MODF_OWNER);
	}
	return QVX_ST_DROP;
}

/*
 * A pending drop is replaced only by a blocking filter (passive mode
 * off) when the one pending came from a detect-only filter.
 */
int
qvx_op_setdrop(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	uint32_t v = qvx_v(bag, in);
	const char *note;
	int len;

	(void)op;
	qvx_note(bag, v, &note, &len);
	if (bag->qb_pact != 0 && (bag->qb_passive || qvx_detect_only(bag->qb_filter) ||
	    !qvx_detect_only(bag->qb_pactfilter))) {
		QVX_TRACE(3, "cond_drop (ignored, already set %d): %.*s\n", (int)bag->qb_pact, len,
		    note ? note : "");
		return QVX_ST_NEXT;
	}
	QVX_TRACE(3, "cond_drop: %.*s\n", len, note ? note : "");
	bag->qb_pact = QVX_ACT_DROP;
	bag->qb_pactfilter = bag->qb_filter;
	bag->qb_pactnote = v;
	bag->qb_pactpos = bag->qb_pos;
	return QVX_ST_NEXT;
}

int
qvx_op_clrdrop(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	(void)in, (void)op;
	if (bag->qb_pact != 0 && bag->qb_pactfilter == bag->qb_filter) {
		bag->qb_pact = 0;
		bag->qb_pactfilter = NULL;
		return QVX_ST_NEXT;
	}
	QVX_TRACE(3, "clrdrop ignored (setdrop set by other filter\n");
	return QVX_ST_NEXT;
}

int
qvx_op_log(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	const char *note = NULL;
	int len = 0;

	if (op == QVX_OP_LOG) {
		qvx_note(bag, qvx_v(bag, in), &note, &len);
	} else {
		/* LOGR: the string register rd; an invalid one gives no note */
		uint32_t h = *qvx_rd(bag, in);
		const struct qvx_strslot *s = NULL;

		if ((h & 0xffffff00u) == QVX_STR_HANDLE && (h & 0xffu) < QVX_STR_SLOTS &&
		    bag->qb_cs->cs_strpool != NULL)
			s = &bag->qb_cs->cs_strpool[h & 0xffu];
		if (s != NULL && s->ss_len > 0 && s->ss_len < QVX_STR_SLOTLEN) {
			note = s->u.ss_text;
			len = s->ss_len;
		}
	}
	qvx_log_action_chk(bag, QVX_ACT_LOG, bag->qb_filter, bag->qb_pos, note, len);
	return QVX_ST_NEXT;
}
