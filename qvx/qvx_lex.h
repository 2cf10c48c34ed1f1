/*
 * The lex module: a virtual machine that walks one direction's stream
 * with the image's lexer program (8-byte instructions {u32 type, u32
 * argument}, the types of QVX_LEX_TYPE_LIST).  Internal to qvx/.
 *
 * Files:
 *   qvx_lex.c       the record, the decoder loop, errors and traces
 *   qvx_lex_cont.c  multi-byte numbers and blobs that straddle chunks
 *   qvx_lex_read.c  the other instructions that read data
 *   qvx_lex_ctl.c   stack, flow, limits, try/catch, token buffer, plugs,
 *                   rule code blocks and steering of the modules above
 *
 * Stack entries: return points of STRUCT, handlers saved by TRY, limit
 * pairs (the saved limit, then QVX_LEX_LIMMARK) and the token buffer's
 * QVX_LEX_TOKMARK.  A saved limit that stands for "no limit" has its bit
 * in lx_unlim (an offset cannot tell it apart from a real limit).
 *
 * Process operation of the module:
 *
 *   lex_decode --number short of bytes--> cont_slowpeek --complete--> lex_decode
 *   lex_decode --blob past the chunk--> cont_blob --rest fits--> lex_decode
 */
#ifndef QVX_LEX_H
#define QVX_LEX_H

#include "qvx_int.h"
#include "qvx_match_str.h"

#define QVX_LEX_DEPTH    16
#define QVX_LEX_HOLD     256
#define QVX_LEX_TOKMAX   7402
#define QVX_LEX_LIMMARK  0xFFFFFFFFu
#define QVX_LEX_TOKMARK  0xFFFFFFFEu
#define QVX_LEX_DYNPAT   0xFFFFFFFFu    /* STRING argument: the DSTRING pattern */
#define QVX_LEX_DPATMAX  32
#define QVX_LEX_RELMAX   8192           /* error offsets below are relative */

/* Lexer errors: 801 and 802 can be caught by TRY. */
#define QVX_LEX_ELIMIT   801
#define QVX_LEX_ECHECK   802
#define QVX_LEX_EPROG    (-803)
#define QVX_LEX_EDEPTH   (-804)
#define QVX_LEX_EEMPTY   (-805)
#define QVX_LEX_ELOOP    (-806)

/* Flags (lx_flags). */
#define QVX_LEXF_TOKEN   0x01   /* a token is being taken */
#define QVX_LEXF_SCAN    0x02   /* BYTESCAN or MUNCH goes on from a chunk */
#define QVX_LEXF_LIMIT   0x08   /* a limit is active */
#define QVX_LEXF_TRY     0x10   /* a handler is armed */

/* Debug ring codes. */
#define QVX_LEX_RING_INSN  0x2000u
#define QVX_LEX_RING_POPLIM 0x10002u

struct qvx_lexmod {
	struct qvx_module lx_head;
	uint32_t lx_next;               /* next instruction */
	uint32_t lx_depth;
	uint32_t lx_stack[QVX_LEX_DEPTH];
	uint32_t lx_unlim;              /* bit i: lx_stack[i] saves "no limit" */
	uint32_t lx_handler;            /* 0: none */
	uint32_t lx_caught;             /* code of the last caught error */
	uint32_t lx_limit;              /* readable up to this stream offset */
	uint32_t lx_need;               /* bytes a continuation still needs */
	uint32_t lx_contip;             /* the instruction it finishes */
	uint32_t lx_looppos;
	uint32_t lx_guardpos;
	uint32_t lx_value;
	uint32_t lx_bpstate;            /* bit-parallel scan state */
	struct qvx_hprec lx_hp;         /* run-time search string */
	uint8_t lx_dpat[QVX_LEX_DPATMAX];
	uint32_t lx_holdlen;
	uint8_t lx_hold[QVX_LEX_HOLD];
	uint8_t *lx_tokbuf;             /* a tag buffer, or NULL */
	uint32_t lx_toklen;
	uint8_t lx_flags;
	uint8_t lx_started;             /* the start instruction was taken */
	struct qvx_module *lx_savednext;  /* while a bypass is in force */
};

/* One pass of the decoder over a module's data. */
struct qvx_lexrun {
	struct qvx_bag *lr_bag;
	struct qvx_lexmod *lr_lx;
	const uint8_t *lr_data;         /* first byte of this pass */
	const uint8_t *lr_p;            /* position */
	const uint8_t *lr_end;          /* end of the readable data */
	const uint8_t *lr_cend;         /* end of the chunk */
	uint32_t lr_base;               /* stream offset of lr_data */
	const uint8_t *lr_prog;         /* lexer program and its length */
	uint32_t lr_nprog;
	uint32_t lr_ip;                 /* instruction being run */
	uint32_t lr_type;
	uint32_t lr_arg;
	int lr_rc;                      /* result when an op returns QVX_LEXR_DONE */
	uint32_t lr_ops;                /* instructions run, for lex_ops */
};

/* What an instruction tells the decoder loop (negative: an error that
 * ends the call, already reported). */
#define QVX_LEXR_NEXT  0
#define QVX_LEXR_WAIT  1        /* stop for want of data */
#define QVX_LEXR_DONE  2        /* the call is over with lr_rc */

typedef int (*qvx_lexop)(struct qvx_lexrun *r);
struct qvx_lextype {
	const char *lt_name;
	qvx_lexop lt_fn;                /* NULL: a marker, never executed */
};
extern const struct qvx_lextype lex_typetab[QVX_LEX_NTYPES];

static inline uint32_t
lex_off(const struct qvx_lexrun *r, const uint8_t *at)
{
	return r->lr_base + (uint32_t)(at - r->lr_data);
}

static inline uint32_t
lex_insn_type(const uint8_t *prog, uint32_t i)
{
	return qvx_get_u32(prog, (size_t)i * QVX_LI_SIZE + QVX_LI_TYPE);
}

static inline uint32_t
lex_insn_arg(const uint8_t *prog, uint32_t i)
{
	return qvx_get_u32(prog, (size_t)i * QVX_LI_SIZE + QVX_LI_ARG);
}

/* qvx_lex.c */
int lex_decode(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
void lex_run_init(struct qvx_lexrun *r, struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int lex_run(struct qvx_lexrun *r);
int lex_stop(struct qvx_lexrun *r);
int lex_stay(struct qvx_lexrun *r);
int lex_limit_reached(const struct qvx_lexrun *r);
int lex_is_return(const uint8_t *prog, uint32_t nprog, uint32_t entry);
void lex_ring(struct qvx_bag *bag, uint32_t code, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
    uint32_t e, uint32_t f);
int qvx_lex_err(int code, struct qvx_lexrun *r, uint32_t resume, const uint8_t *pos,
    const char *note);
int lex_fault(struct qvx_lexrun *r, int code, const char *note);
int lex_badindex(struct qvx_lexrun *r, const char *what);
void lex_set_end(struct qvx_lexrun *r);
int lex_limit_cuts(const struct qvx_lexrun *r);
uint32_t lex_entry(const uint8_t *prog, uint32_t nprog, uint32_t i);
int lex_goto(struct qvx_lexrun *r, uint32_t target);
const char *lex_struct_name(const uint8_t *fs, uint32_t at, uint32_t *from, int *len);

/* qvx_lex_cont.c */
int cont_slowpeek(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int cont_blob(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
int lexop_multibyte(struct qvx_lexrun *r);
int lexop_blob(struct qvx_lexrun *r);

/* qvx_lex_read.c */
void push_hold(struct qvx_lexmod *lx, const uint8_t *chunk, const uint8_t *end, uint32_t count);
void push_skip(struct qvx_lexmod *lx);
int lexop_byte(struct qvx_lexrun *r);
int lexop_peek(struct qvx_lexrun *r);
int lexop_number(struct qvx_lexrun *r);
int lexop_string(struct qvx_lexrun *r);
int lexop_dstring(struct qvx_lexrun *r);
int lexop_regex(struct qvx_lexrun *r);
int lexop_bytescan(struct qvx_lexrun *r);
int lexop_munch(struct qvx_lexrun *r);
int lexop_token(struct qvx_lexrun *r);

/* qvx_lex_ctl.c */
uint32_t pop_limit(struct qvx_lexrun *r, uint32_t saved, int unlimited);
void pop_tokbuf(struct qvx_lexrun *r);
int lexop_nop(struct qvx_lexrun *r);
int lexop_struct(struct qvx_lexrun *r);
int lexop_null(struct qvx_lexrun *r);
int lexop_choice(struct qvx_lexrun *r);
int lexop_minmax(struct qvx_lexrun *r);
int lexop_loop(struct qvx_lexrun *r);
int lexop_rep(struct qvx_lexrun *r);
int lexop_jump(struct qvx_lexrun *r);
int lexop_ifthen(struct qvx_lexrun *r);
int lexop_whiledo(struct qvx_lexrun *r);
int lexop_scopepop(struct qvx_lexrun *r);
int lexop_limit(struct qvx_lexrun *r);
int lexop_limitend(struct qvx_lexrun *r);
int lexop_try(struct qvx_lexrun *r);
int lexop_tryend(struct qvx_lexrun *r);
int lexop_catch(struct qvx_lexrun *r);
int lexop_catchend(struct qvx_lexrun *r);
int lexop_tokbuf(struct qvx_lexrun *r);
int lexop_tokbufend(struct qvx_lexrun *r);
int lexop_tokbufctrl(struct qvx_lexrun *r);
int lexop_tokcmpi(struct qvx_lexrun *r);
int lexop_clr(struct qvx_lexrun *r);
int lexop_plug(struct qvx_lexrun *r);
int lexop_dbg(struct qvx_lexrun *r);
int lexop_cond(struct qvx_lexrun *r);
int lexop_tagskip(struct qvx_lexrun *r);
int lexop_tagscan(struct qvx_lexrun *r);
int lexop_tagprocess(struct qvx_lexrun *r);
int lexop_exec(struct qvx_lexrun *r);

#endif /* QVX_LEX_H */
