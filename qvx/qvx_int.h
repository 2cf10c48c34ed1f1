/*
 * Internals of the payload engine shared by its source files: image
 * access, register access, the operation entry type, statistics and
 * trace shorthands.  Not for use outside qvx/.
 */
#ifndef QVX_INT_H
#define QVX_INT_H

#include <stdint.h>
#include <string.h>

#include "qva_stats.h"
#include "zr_os.h"
#include "zr_trace.h"

#include "qvx_engine.h"
#include "qvx_image.h"
#include "qvx_opcodes.h"

#define QVX_AREA "net.qvx"
#define QVX_TRACE(level, ...) ZR_TRACE((level), QVX_AREA, __VA_ARGS__)
#define QVX_STAT(name, n) qva_stat_add(QVA_STAT_PAYLOAD_##name, (uint64_t)(n))

/*
 * The stats additions of one call of qvx_process (or of a scan or a
 * hand-over loop run outside one), kept here and added together at the
 * call's end under one hold of the CPU's stats block: each addition alone
 * takes and gives back the CPU, which costs about as much as a short rule
 * program.  No reader sees a call half done, so the counts read are the
 * same.
 */
struct qvx_tally {
	uint64_t tl_bytes_in;           /* PAYLOAD_BYTES_IN */
	uint64_t tl_pushups;            /* PAYLOAD_PUSHUPS */
	uint64_t tl_scan_bytes;         /* PAYLOAD_SCAN_BYTES */
	uint64_t tl_filter_hits;        /* PAYLOAD_FILTER_HITS */
	uint64_t tl_exec_ops;           /* PAYLOAD_EXEC_OPS */
	uint32_t tl_mbox_out;           /* PAYLOAD_MBOX_OUT */
	uint32_t tl_mbox_in;            /* PAYLOAD_MBOX_IN */
};
/* Adds the tally to the stats and clears it. */
void qvx_tally_flush(struct qvx_tally *t);
/* The tally of the qvx_process call running on the bag, else `own`. */
static inline struct qvx_tally *
qvx_bag_tally(struct qvx_bag *bag, struct qvx_tally *own)
{
	return (bag->qb_flags & QVX_BAGF_TALLY) ? bag->qb_tally : own;
}

/* ---- operations ---- */

typedef int (*qvx_opfn)(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op);

extern qvx_opfn *volatile qvx_optab;
extern qvx_opfn qvx_reg_optab[QVX_NOPCODES];
extern qvx_opfn qvx_dbg_optab[QVX_NOPCODES];
extern const char *qvx_opnames[QVX_NOPCODES];

struct qvx_opinit {
	const char *oi_name;
	unsigned oi_op;
	qvx_opfn oi_fn;
};
/* Fills the tables from `tab` (ended by a row without name); 0 or -1. */
int qvx_op_init_from(const struct qvx_opinit *tab);
int qvx_op_init(void);
void qvx_op_set_options(const uint8_t *fs);

/* Register n (only the low four bits count): r0-r7 or r8-r15. */
static inline uint32_t *
qvx_reg(struct qvx_bag *bag, int n)
{
	unsigned r = (unsigned)n & QVX_REG_MASK;

	return r < 8 ? &bag->qb_regs->rb_r[r] : &bag->qb_cs->cs_creg[r & 7];
}

static inline uint32_t *
qvx_rd(struct qvx_bag *bag, const struct qvx_insn *in)
{
	return qvx_reg(bag, in->qi_flags & QVX_INSN_RD_MASK);
}

/* Operand value V. */
static inline uint32_t
qvx_v(struct qvx_bag *bag, const struct qvx_insn *in)
{
	return (in->qi_flags & QVX_INSN_OP1_REG) ? *qvx_reg(bag, in->qi_op1) : (uint32_t)in->qi_op1;
}

/* Operand 2 value W. */
static inline uint32_t
qvx_w(struct qvx_bag *bag, const struct qvx_insn *in)
{
	return (in->qi_flags & QVX_INSN_OP2_REG) ? *qvx_reg(bag, in->qi_op2) : (uint32_t)in->qi_op2;
}

static inline void
qvx_set_cond(struct qvx_bag *bag, int set)
{
	if (set)
		bag->qb_flags |= QVX_BAGF_COND;
	else
		bag->qb_flags &= (uint8_t)~QVX_BAGF_COND;
}

/* Sets the connection's run-time error flag; returns -1. */
static inline int
qvx_rterr(struct qvx_bag *bag)
{
	bag->qb_cs->cs_flags |= QVX_CSF_RTERR;
	return QVX_ERR_RUNTIME_OP;
}

/* ---- the filter set record ---- */

static inline uint32_t qvx_fs_u32(const uint8_t *fs, size_t off) { return qvx_get_u32(fs, off); }
static inline void *qvx_fs_ptr(const uint8_t *fs, size_t off) { return qvx_get_ptr(fs, off); }

/* Payload filter record `i`, or NULL when out of range. */
static inline const uint8_t *
qvx_pfilter(const uint8_t *fs, uint32_t i)
{
	const uint8_t *v = (const uint8_t *)qvx_fs_ptr(fs, QVX_FS_PF);

	if (v == NULL || i >= qvx_fs_u32(fs, QVX_FS_NPF))
		return NULL;
	return v + (size_t)i * QVX_PF_SIZE;
}

static inline uint32_t
qvx_pf_flags(const uint8_t *pf)
{
	return pf == NULL ? 0 : (uint32_t)pf[QVX_PF_FLAGS] | ((uint32_t)pf[QVX_PF_FLAGS2] << 8);
}

static inline uint32_t
qvx_pf_id(const uint8_t *pf)
{
	return pf == NULL ? 0 : qvx_get_u32(pf, QVX_PF_ID);
}

/*
 * The counted string at pool offset `off`: 0 and its bytes and length, or
 * -1 when it does not lie inside the pool.
 */
static inline int
qvx_pool_str(const uint8_t *fs, uint32_t off, const uint8_t **s, uint32_t *len)
{
	const uint8_t *pool = (const uint8_t *)qvx_fs_ptr(fs, QVX_FS_POOL);
	int32_t plen = qvx_get_i32(fs, QVX_FS_POOLLEN);
	uint32_t l;

	if (pool == NULL || plen <= 0 || off >= (uint32_t)plen)
		return -1;
	l = pool[off];
	if ((uint64_t)off + 1 + l > (uint64_t)plen)
		return -1;
	*s = pool + off + 1;
	*len = l;
	return 0;
}

/* Instruction vector and its length. */
static inline const struct qvx_insn *
qvx_insns(const uint8_t *fs, uint32_t *n)
{
	*n = qvx_fs_u32(fs, QVX_FS_NINSN);
	return (const struct qvx_insn *)qvx_fs_ptr(fs, QVX_FS_INSN);
}

/* ---- core routines shared by the engine's files ---- */

int execblock(struct qvx_bag *bag, uint32_t first);
int qvx_op_break(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op);

/* Counts the instructions a block ran: in the call's tally while one is
 * lent to the bag, else in the stats at once. */
static inline void
qvx_exec_count(struct qvx_bag *bag, uint32_t ran)
{
	if (bag->qb_flags & QVX_BAGF_TALLY)
		bag->qb_tally->tl_exec_ops += ran;
	else
		QVX_STAT(EXEC_OPS, ran);
}

/*
 * A program that is one BREAK (a rule with no program of its own): where
 * the block runner would do nothing for it but its bookkeeping, that is
 * done here (the budget, the one instruction counted) and 1 returned, so
 * that the rule is not taken through the runner's dispatch.  0, with
 * nothing done, where the runner does more: another instruction, a
 * dispatch table whose BREAK is not the plain one (the debug table, a
 * handler put in its place), tracing, a dynamic rule or a run-time error
 * pending, a nested block out of budget.
 */
static inline int
qvx_exec_empty(struct qvx_bag *bag, uint32_t first)
{
	uint32_t n;
	const struct qvx_insn *v = qvx_insns(bag->qb_fs, &n);

	if (v == NULL || first >= n || v[first].qi_op != QVX_OP_BREAK ||
	    qvx_optab[QVX_OP_BREAK] != qvx_op_break || bag->qb_drule != NULL ||
	    (bag->qb_cs->cs_flags & QVX_CSF_RTERR) || (bag->qb_nest != 0 && bag->qb_budget == 0) ||
	    ZR_TRACE_ON(3, QVX_AREA))
		return 0;
	if (bag->qb_nest == 0)
		bag->qb_budget = QVX_EXEC_BUDGET;
	bag->qb_budget--;
	qvx_exec_count(bag, 1);
	return 1;
}

int qvx_push_sync(struct qvx_bag *bag);
int qvx_pushup(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int qvx_pushup_async(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int qvx_pushup_more(struct qvx_bag *bag, uint32_t len);
/*
 * A decoding module's hand-over: qvx_sink_top raises the decoded-data
 * depth and makes the top record sink what reaches it, so that decoded
 * data is searched above the module but never handed out; qvx_unsink_top
 * puts the top's process operation and offsets back as they were (so a
 * decoder above another one finds the top sinking and leaves it so), and
 * qvx_top_raw then gives the stream bytes as they arrived to the top.
 */
struct qvx_topsave {
	int (*ts_process)(struct qvx_bag *, const uint8_t *, uint32_t);
	uint32_t ts_start, ts_end;
};
void qvx_sink_top(struct qvx_bag *bag, struct qvx_topsave *save);
void qvx_unsink_top(struct qvx_bag *bag, const struct qvx_topsave *save);
int qvx_top_raw(struct qvx_bag *bag, const struct qvx_topsave *save, const uint8_t *raw,
    uint32_t rawlen);
int qvx_pushup_decoded(struct qvx_bag *bag, const uint8_t *dec, uint32_t declen, const uint8_t *raw,
    uint32_t rawlen);
int qvx_fntop(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int fnsink(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int qvx_tagbuf_append(struct qvx_bag *bag, const uint8_t *data, uint32_t len);

uint8_t *qvx_tagbuf_alloc(struct qvx_bag *bag);
void qvx_tagbuf_free(uint8_t *buf);
void *qvx_modalloc(struct qvx_bag *bag, size_t size);
void qvx_cleanup(void *block);
uint32_t *qvx_matchbox_alloc(struct qvx_tally *t);
void qvx_matchbox_free(uint32_t *box, struct qvx_tally *t);
void qvx_free_state(struct qvx_constate *cs);

int qvx_log_err(struct qvx_bag *bag, int code, uint32_t pos, const struct qvx_insn *in,
    const char *note);
int qvx_log_addr(struct qvx_bag *bag, int code, const uint8_t *filter, const struct qvx_insn *in);
void qvx_log_action_chk(struct qvx_bag *bag, int action, const uint8_t *filter, uint32_t pos,
    const char *note, int notelen);

void qvx_dbgdump(struct qvx_bag *bag, int code, const char *note);

/* URI options record (102 bytes) of the loaded image, for the URI module. */
extern const uint8_t *qvx_uri_options;

/* Run-time tables (qvx_table.c). */
struct qvx_thead;
struct qvx_thead *qvx_table_find(struct qvx_thead *t, const char *path, size_t len);
uint32_t qvx_table_refusals(void);
int qvx_table_init(void);
void qvx_table_cleanup(void);

/* Stream modules (qvx_mod.c). */
void qvx_modinit(void);
extern const char *const qvx_mod_names[QVX_MOD_NTYPES];
struct qvx_module *qvx_mod_create(struct qvx_bag *bag, unsigned type);
int qvx_mod_destroy(struct qvx_bag *bag, struct qvx_module *m);
int qvx_modinsertX(struct qvx_bag *bag, unsigned type, int rel, uint32_t arg);
int qvx_modinsert(struct qvx_bag *bag, unsigned type, int rel);
int qvx_modremove(struct qvx_bag *bag, int rel);
void qvx_modcleanup(struct qvx_constate *cs, struct qvx_dirstate *dir);
void qvx_dir_reset(struct qvx_dirstate *dir, const struct qvx_dirstate *settings);

/* Scan module record (also the head of the uri record). */
struct qvx_scanmod {
	struct qvx_module sm_head;
	uint32_t sm_word;               /* automaton transition word */
	struct qvx_mnode *sm_tree;      /* pending matches */
	struct qvx_mnode *sm_nextnode;  /* the earliest pending match */
	uint32_t sm_lbcount;            /* look-back bytes saved */
	uint8_t sm_lookback[QVX_LOOKBACK + 4];
	uint32_t sm_tag;                /* tag index of the automaton */
	const uint32_t *sm_row0;        /* the start row sm_dense was found for */
	uint8_t sm_dense;               /* most bytes leave the start state */
	uint8_t sm_lfrest;              /* calls left to walk without the literal filter */
	uint8_t sm_lfback;              /* the rest after the next call it does not pay for */
};

/* Base64 module record and decoder (qvx_base64.c). */
struct qvx_b64mod {
	struct qvx_module bm_head;
	uint32_t bm_acc;                /* decoder accumulator */
	uint32_t bm_count;              /* digits of the quantum, 5 or 6 */
};
#define QVX_B64_ENDED 6                 /* bm_count: the encoded text ended */
void b64_init(void);
uint8_t *b64_decode(const uint8_t *in, uint32_t len, uint8_t *out, uint32_t *stop, uint32_t *acc,
    uint32_t *count);
struct qvx_module *create_base64(struct qvx_bag *bag);
int destroy_base64(struct qvx_bag *bag, struct qvx_module *m);

int destroy_scan(struct qvx_bag *bag, struct qvx_module *m);

/* URI module (qvx_uri.c).  Option flags, from r3 of the filter: */
#define QVX_URI_NOUTF8     0x0001u  /* escapes of 0x80 and above are not UTF-8 */
#define QVX_URI_NODOUBLE   0x0002u  /* no double-encoding check */
#define QVX_URI_TOLERANT   0x0004u  /* a malformed escape keeps its "%" */
#define QVX_URI_RAW        0x0100u  /* search the raw input */
#define QVX_URI_QUERYTEXT  0x0200u  /* the input is query text */
#define QVX_URI_LATIN1     0x0400u  /* escapes of 0x80 and above are Latin-1 */
#define QVX_URI_NOSEARCH   0x1000u  /* normalise only */

/* Normaliser state (the states are drawn in qvx_uri.c). */
struct qvx_urinorm {
	uint32_t un_state;
	uint32_t un_query;              /* the path ended at "?" */
	uint32_t un_hex1;               /* first digit of a pending escape */
	uint32_t un_hexv1, un_hexv2;    /* the digits' values */
	uint32_t un_u8left;             /* UTF-8 continuations expected */
	uint32_t un_u8val;              /* the character being assembled */
	uint32_t un_dblcount;           /* double-encoding countdown */
	uint32_t un_depth;              /* slashes so far */
	uint32_t un_consumed;           /* input bytes of the last path pass */
	uint8_t *un_outstart, *un_outpos, *un_outend;
	uint32_t un_erroff;             /* input bytes up to the error */
	uint32_t un_pieces;             /* output pieces searched this call */
	uint8_t un_stop;                /* why the last call stopped early */
};

struct qvx_urimod {
	struct qvx_scanmod um_scan;
	struct qvx_urinorm um_norm;
	uint32_t um_flags;              /* option flags from r3 at creation */
	const uint8_t *um_rule;         /* rule record that runs this call */
};
void qvx_uri_init(void);
void qvx_uri_set_options(const uint8_t *rec);  /* NULL: the defaults */
void qvx_uri_set_default_badchar(void);
/* Normalises `len` bytes into un_outpos (bounded by un_outend); the input
 * bytes consumed, or a negative code with un_erroff set. */
int qvx_urinormalize(struct qvx_urinorm *un, const uint8_t *in, uint32_t len, uint32_t flags);
int scan_uri(struct qvx_bag *bag, const uint8_t *in, uint32_t len, uint32_t flags, uint32_t tag);
int qvx_uri_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int qvx_uriprocfn(struct qvx_bag *bag, const uint8_t *data, uint32_t len, uint32_t type);
struct qvx_module *create_uri(struct qvx_bag *bag);
int destroy_uri(struct qvx_bag *bag, struct qvx_module *m);

/* Zed module (qvx_zed.c); its record holds the zlib stream. */
struct qvx_module *zedmod_create(struct qvx_bag *bag);
int zedmod_destroy(struct qvx_bag *bag, struct qvx_module *m);
/* The lex module (qvx_lex*.c, record in qvx_lex.h). */
struct qvx_module *create_lex(struct qvx_bag *bag);
int destroy_lex(struct qvx_bag *bag, struct qvx_module *m);

/* Time schedules (qvx_sched.c). */
struct qvx_tm {
	uint16_t qt_hour;
	uint16_t qt_min;
	uint16_t qt_year;               /* since 2000 */
	uint16_t qt_mday;               /* 1-31 */
	uint16_t qt_mon;                /* 0 = January */
	uint16_t qt_wday;               /* 0 = Sunday */
};
void tmsplit(uint64_t secs, struct qvx_tm *tm);
uint64_t upd_sched(uint64_t now, const uint8_t *pf, struct qvx_regblock *rb);
/* Whether the filter has no schedule (upd_sched finds it always active). */
int qvx_sched_none(const uint8_t *pf);

/* The tag automaton record of `tag`, or NULL when it has no states. */
const uint8_t *qvx_tag_automaton(const uint8_t *fs, uint32_t tag);

/* One search call under match processing (qvx_match.c, qvx_match_rule.c). */
struct qvx_pmcall {
	struct qvx_bag *pc_bag;
	struct qvx_scanmod *pc_mod;     /* the current module M */
	const uint8_t *pc_ta;           /* its tag automaton record */
	const uint8_t *pc_data;         /* the call's bytes */
	uint32_t pc_len;
	uint32_t pc_start;              /* stream offset S of the call */
	uint32_t pc_nstates;
	const uint32_t *pc_first;       /* first rule index per state */
	const uint8_t *pc_rules;
	uint32_t pc_nrules;
	const uint32_t *pc_cntmap;
	uint32_t pc_ncounters;
	uint8_t *pc_profile;            /* profile counters, NULL: not counted */
	uint32_t pc_evbits;             /* pattern-group bits of the event */
	uint32_t pc_hits;               /* rules fired (counted once per call) */
	int pc_gone;                    /* M was removed by a program */
};

/*
 * Runs the rule list starting at record `first` for an event at `pos`
 * (a counter's with key != 0 and `counter` set); 0 or the status that ends
 * the call.
 */
int qvx_pm_list(struct qvx_pmcall *pc, uint32_t first, uint32_t pos, uint32_t key, int counter);
/* Runs the counters due before the event at pos whose rule record
 * `rule` is next (rule 0: every counter before pos). */
int qvx_pm_run_due(struct qvx_pmcall *pc, uint32_t pos, uint32_t rule);
/* A bad index from the image: "runtime-err"; 1 unless `pf` tolerates errors. */
int qvx_pm_badindex(struct qvx_pmcall *pc, const uint8_t *pf, const char *what);

/* Pattern search (qvx_match.c): a tag automaton's arrays in the image. */
struct qvx_automaton {
	const uint32_t *au_full, *au_cidx, *au_ctr, *au_fail;
	uint32_t au_nstates, au_nfull, au_nctr, au_ncidx;
	uint32_t au_fulls;              /* states below it have a full row */
	uint32_t au_lists;              /* states below it have a list and a link */
};
void qvx_automaton(const uint8_t *ta, struct qvx_automaton *a);
/* The image's step from compressed word w over byte b; 0 when malformed. */
uint32_t qvx_step_compressed(const struct qvx_automaton *a, uint32_t w, uint8_t b);
int qvx_match(uint32_t len, const uint8_t *data, const uint8_t *ta, struct qvx_scanmod *m,
    uint32_t *box);
int qvx_processmatch(struct qvx_bag *bag, uint32_t *box, const uint8_t *data, uint32_t len,
    struct qvx_tally *t);

/* String registers (qvx_ops_str.c). */
struct qvx_strslot *qvx_str_slot(struct qvx_bag *bag, uint32_t handle, int *invalid);
void qvx_str_append(struct qvx_strslot *s, const uint8_t *data, uint32_t len);

/* Match-node trees of the scan modules (qvx_mtree.c), ordered by
 * position, then key; free nodes are linked through mn_right. */
struct qvx_mnode *qvx_cq_extendfreelist(struct qvx_constate *cs);
/* Queues node {pos, key} in module m's pending-match tree and keeps
 * sm_nextnode on the earliest; NULL when no node can be had (nothing is
 * queued then). */
struct qvx_mnode *qvx_cq_add(struct qvx_constate *cs, struct qvx_scanmod *m, uint32_t pos,
    uint32_t key);
/* Takes node {pos, key} out of module m's tree and gives it back to the
 * free list; 0 when it is not there. */
int qvx_cq_del(struct qvx_constate *cs, struct qvx_scanmod *m, uint32_t pos, uint32_t key);
void qvx_mnodes_release(struct qvx_constate *cs, struct qvx_mnode *tree);
void qvx_mnodes_freeall(struct qvx_constate *cs);
struct qvx_mnode *qvx_mnode_take(struct qvx_constate *cs);
void qvx_mnode_give(struct qvx_constate *cs, struct qvx_mnode *n);
void qvx_mtree_insert(struct qvx_mnode **root, struct qvx_mnode *n);
struct qvx_mnode *qvx_mtree_unlink(struct qvx_mnode **root, uint32_t pos, uint32_t key);
struct qvx_mnode *qvx_mtree_first(struct qvx_mnode *root);

/*
 * The filter and register block of a rule record on this connection: the
 * record's filter set must be one of the connection's (else
 * QVX_RULE_NOSET) and its filter index within that set (else -1).
 */
#define QVX_RULE_NOSET 1
static inline int
qvx_rule_filter(struct qvx_bag *bag, const uint8_t *rule, const uint8_t **pf,
    struct qvx_regblock **rb)
{
	const struct qvx_constate *cs = bag->qb_cs;
	const uint32_t *first = (const uint32_t *)qvx_fs_ptr(bag->qb_fs, QVX_FS_SET_FIRSTPF);
	const uint32_t *npf = (const uint32_t *)qvx_fs_ptr(bag->qb_fs, QVX_FS_SET_NPF);
	uint8_t set = rule[QVX_RR_SETID];
	uint32_t idx = qvx_get_u16(rule, QVX_RR_PFIDX), k, slot;

	for (k = 0; k < cs->cs_nsets; k++)
		if (cs->cs_desc.cd_sets[k] == set)
			break;
	if (set == 0 || k == cs->cs_nsets)
		return QVX_RULE_NOSET;
	if (first == NULL || npf == NULL || idx >= npf[set])
		return -1;
	slot = cs->cs_setslot[k] + idx;
	*pf = qvx_pfilter(bag->qb_fs, first[set] + idx);
	if (*pf == NULL || slot >= cs->cs_nslots)
		return -1;
	*rb = &cs->cs_regs[slot];
	return 0;
}

/* The connection-register condition of a rule record on r8. */
static inline int
qvx_creg_ok(uint32_t r8, uint8_t cond)
{
	uint32_t mask = cond & 0x0fu, want = cond >> 4;

	if (mask != 0)
		return (r8 & mask) == want;
	return want == 0 || (r8 & want) != 0;
}

/* Regions (qvx_ops_region.c, qvx_ops_edit.c). */
/* Hands the current module's window through stream position `pos` up and
 * moves the window past it (`sent`: the bytes handed up); 0 or the
 * hand-up's status. */
int qvx_handup_through(struct qvx_bag *bag, uint32_t pos, uint32_t *sent);
int qvx_fixbuf(struct qvx_bag *bag, const uint8_t **bytes, uint32_t *len);
int qvx_process_region(struct qvx_bag *bag);
int qvx_processeditq(struct qvx_bag *bag, struct qvx_edit *q, int n, uint64_t regstart,
    uint8_t *src, uint32_t srclen, uint8_t *dst, uint32_t *produced, uint64_t *copied);
uint32_t qvx_edited_length(const struct qvx_edit *q, int n, uint64_t regstart, uint32_t srclen);
/* Moves a module's data window so that it starts at stream position
 * `at` (within its current data). */
void qvx_mod_advance(struct qvx_module *m, uint64_t at);

#endif /* QVX_INT_H */
