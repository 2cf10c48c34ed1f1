/*
 * qvc.h - shared declarations of the rule compiler qvc.
 *
 * One run compiles one rule-definition document: the command line (qvc_main.c),
 * the input chain (qvc_input.c), the document reader (qvc_reader.c,
 * qvc_contype.c), the system settings (qvc_settings.c), the assembly
 * (qvc_assemble.c, qvc_preload.c, the pattern automata in qvc_aho.c and
 * qvc_aho_encode.c) and the image writer
 * (qvc_write.c); the packet engine's lists, rules, log policies and micro
 * tables in qvc_lists.c, qvc_ip.c, qvc_pfilter.c, qvc_logpol.c and
 * qvc_micro.c; the payload rule code in the instruction assembler
 * (qvc_asm.c, qvc_asm_ops.c, qvc_asm_struct.c) and the type definitions in
 * the lexer program builder (qvc_lexb.c, qvc_lexb_scope.c); payload
 * filters, their rules, variables, options and connection type bodies in
 * qvc_payload*.c and the pattern syntax and tags in qvc_pattern*.c.
 * Everything the reader builds lives in one parse state, `pinfo`, owned
 * by the caller and handed to every function (to the expat
 * callbacks as the parser's user data), so one process may compile several
 * documents, one after the other or side by side. parsefilters zeroes it at
 * its start; qvc_parse_release frees what it holds.
 */
#ifndef QVC_H
#define QVC_H

#include <setjmp.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <expat.h>
#include <openssl/bio.h>

#include "qvx_chartab.h"
#include "qvx_image.h"
#include "qvx_opcodes.h"

struct qvc_parse;

#define QVX_VAR_SLOTS QVX_IMG_NVARS
#define QVX_OPTION_DATA_LEN QVX_URI_SIZE

/* The compiler's working form of a connection type record; packed into
 * the image's 36-byte record (QVX_CT_*) by the writer. */
struct qvc_contype {
	uint32_t lo, hi, ifmask, ip;
	uint8_t flags;            /* QVX_CTF_* */
	uint16_t icmp_type;
	uint32_t id, ictype, fwd, bwd;
};
void qvc_contype_pack(const struct qvc_contype *c, uint8_t *out);
void qvc_contype_adopt(struct qvc_parse *pinfo);
void qvc_contype_unpack(const uint8_t *in, struct qvc_contype *c);

/* The encoded automaton of one pattern tag, as the writer puts it into the
 * image: the tag automaton record (its pointers 0) and its arrays; the
 * 16-byte per-entry area is all zeros and not kept. */
struct qvc_automaton {
	uint8_t rec[QVX_TA_SIZE];
	uint32_t *full, *cidx, *ctrans, *fail, *first, *cntmap;
	uint8_t *rules;             /* NLISTRULES + NCNTRULES + 1 entries */
	uint32_t rules_cap;
};
#define QVC_MAX_INIT_COUNTER   8191u   /* highest counter number */
#define QVC_MAX_SUFFIX_COUNTER 8190u   /* highest number whose next one a suffix rule starts */

/* Records kept in their image form. */
struct qvc_ifs { uint8_t b[QVX_IFS_SIZE]; };
struct qvc_ctx { uint8_t b[QVX_CX_SIZE]; };

#define QVC_MAX_ERRORS 10          /* the eleventh error ends the run */
#define QVC_MSG_LEN 1024           /* errf/notef format buffer */
#define QVC_NAME_MAX 1024          /* output path buffer */
#define QVC_MAX_IFID 32            /* highest interface id (driver indexes 1..32) */
#define QVC_FIRST_VPORT 65537u     /* first virtual port of dynamic ports */
#define QVC_MAX_CTYPES 256         /* internal connection types 0..255 (255 is refused) */

/*
 * Input limits. A token is one piece of markup: a tag with its attributes,
 * a comment, a processing instruction. The agent writes tags whose
 * attributes carry setting values and the port and address lists of rules,
 * kilobytes at the most; rule texts are character data between the tags,
 * which the parser hands over as it reads them and which no token limit
 * applies to. Expat keeps an unfinished token and scans it again with every
 * block it is given, so an unbounded token would cost time quadratic in its
 * length; 1 MiB leaves a wide margin and keeps that cost small. The depth
 * counts the open elements, the root included; the agent's documents nest
 * a handful deep.
 */
#define QVC_TOKEN_MAX (1024u * 1024u)   /* bytes in one token */
#define QVC_DEPTH_MAX 256u              /* open elements */

/* ---- case tables, strings, numbers (qvc_util.c) ---- */
/* trlower/trupper: the shared tables of qvx_chartab.h. */
void qvc_init_case_tables(void);
int qvc_strcaseeq(const char *a, const char *b);
int32_t intattr(const char *s);
int boolattr(const char *s);
/* A number attribute that a field of max holds: 0 and the number in *out,
 * or -1 after the error "<name> value <n> out of range 0-<max>". */
int qvc_ranged(struct qvc_parse *pinfo, const char *name, const char *v, uint32_t max, uint32_t *out);

/* Attribute name -> offset of a `const char *` field of a record. */
struct qvc_textattr { const char *name; size_t off; };
/* Stores v in the field that the table names for `name`; 1 when it has one. */
int qvc_text_attr(const struct qvc_textattr *t, size_t n, void *rec, const char *name, const char *v);

/* Grows a table to hold at least `need` entries: 4 at first, then doubling;
 * new entries are zeroed. Exits with "memory allocation failur" on failure. */
void *grow(void *base, uint32_t *cap, uint32_t need, size_t elsize);
void *qvc_xmalloc(size_t n);
char *qvc_xstrdup(const char *s);
void qvc_oom(void);

/* String pool: offset 0 holds the byte 28 so that offset 0 names nothing.
 * A text is stored counted: u8 length, the bytes, a NUL; it is named by the
 * offset of its length byte. Texts above 255 bytes are an error (cut). */
uint32_t addstrn(struct qvc_parse *pinfo, const char *s, size_t n);
uint32_t addstr_nt(struct qvc_parse *pinfo, const char *s);

/* ---- maps (qvc_maps.c): sorted vectors, iteration in key order ---- */
struct imap_ent { int64_t key; int64_t val; };
struct imap { struct imap_ent *e; uint32_t n, cap; };
int imap_add(struct imap *m, int64_t key, int64_t val);   /* -1 when present */
int imap_find(const struct imap *m, int64_t key, int64_t *val);

struct smap_ent { char *key; int64_t val; };
struct smap { struct smap_ent *e; uint32_t n, cap; };
int smap_add(struct smap *m, const char *key, int64_t val); /* -1 when present */
int smap_find(const struct smap *m, const char *key, int64_t *val);
int smap_del(struct smap *m, const char *key);

struct fltmap { struct imap idx; char **names; uint32_t n, cap; };
int fltmap_add(struct fltmap *m, uint32_t ctype, uint32_t seq, const char *name);
const char *fltmap_find(const struct fltmap *m, uint32_t ctype, uint32_t seq);

/* ---- messages (qvc_msg.c) ---- */
struct qvc_erfu {
	char *filter;    /* current filter name or NULL */
	char *apptype;   /* current application-type (connection type) name */
	char *context;   /* current context name */
	int32_t rule;    /* current rule number */
};
void erfu_set(char **slot, const char *text);
void errf(struct qvc_parse *pinfo, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void verrf(struct qvc_parse *pinfo, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void notef(struct qvc_parse *pinfo, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* An error that the assembly reports after its error check and that does not
 * make the image unusable (generated port rules, micro-table notes): it is
 * printed and counted towards the limit, but does not stop the image. */
void qvc_errf_late(struct qvc_parse *pinfo, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void qvc_exit_errors(struct qvc_parse *pinfo) __attribute__((noreturn));
/* Ends the compilation as failed: back to parsefilters, which returns 1,
 * or, outside it, the end of the program with exit code 1. */
void qvc_fail(struct qvc_parse *pinfo) __attribute__((noreturn));

/* ---- the parse state ---- */

#define QVC_TAG_NAME_MAX 32       /* characters of a tag name */
#define QVC_MAX_EXTPAT 15         /* extended patterns per filter */
/* In the parse tables (not in the image), flag bit 3 of a rule entry marks
 * an initial rule: an `init` rule or a `counter` rule. */
#define QVC_RRF_INITIAL 0x08

/* The payload filter being read (state 3); index 0 when none. */
struct qvc_pfopen {
	uint32_t index;           /* its record in pfilters */
	uint8_t state, cmask, ctest;   /* defaults of its rules */
	uint32_t rules;           /* rules read without error */
	uint32_t extpats;         /* extended patterns numbered so far */
	uint32_t pgroups;         /* pattern groups numbered by `pg` */
	uint32_t tag_n0[QVX_IMG_MAX_TAGS];   /* tag table sizes when it began */
	uint32_t events_n0;
	int count_pending;        /* a rule started a count: next must be `counter` */
	uint32_t count_tag;       /* the tag of that rule */
	char *name;
};

/* A code block: the text of a rule, context, sub or init block goes to
 * the assembler while one is open. */
enum qvc_code_kind { QVC_CODE_NONE = 0, QVC_CODE_RULE, QVC_CODE_CONTEXT, QVC_CODE_SUB, QVC_CODE_FWD, QVC_CODE_BWD };
struct qvc_code {
	enum qvc_code_kind kind;
	uint32_t first;           /* its first instruction */
	int event_rule;           /* the open rule is an event rule */
	uint32_t tag;             /* the open rule's tag */
	int32_t errors0;          /* error count when the rule began */
};

/* The body of the connection type element being read (state 6):
 * connection-scope variables and init blocks wait for the group's
 * internal type, known when the group is complete. */
struct qvc_ctbody {
	char **vars; uint32_t nvars, vars_cap;
	uint32_t fwd, bwd;        /* first instructions of init blocks, 0 none */
	uint32_t fwd_last, bwd_last;   /* their last instructions */
};
enum qvc_state {
	QVC_ST_TOP = 0, QVC_ST_TYPEDEF, QVC_ST_CONTEXT, QVC_ST_FILTER, QVC_ST_PENGINE,
	QVC_ST_PFILTER, QVC_ST_CONTYPE, QVC_ST_LOGPOLICY
};

/* A completed connection type group. */
struct qvc_ctgroup { uint32_t first, count, ictype; int ssl; };

/* A growing vector of fixed-size records. */
struct qvc_vec { unsigned char *v; uint32_t n, cap; size_t elsize; };
void *qvc_vec_push(struct qvc_vec *vec);          /* new zeroed entry */
void *qvc_vec_at(const struct qvc_vec *vec, uint32_t i);

/*
 * The document is read in pieces of at most 1023 bytes, and the pieces go to
 * expat in blocks of up to 64: expat scans an unfinished token again with
 * every call, so fewer, larger calls keep that rescanning cheap.
 */
#define QVC_PIECE 1023u
#define QVC_BLOCK_PIECES 64u
struct qvc_block {
	char buf[QVC_PIECE * QVC_BLOCK_PIECES];
	uint32_t piece_end[QVC_BLOCK_PIECES];   /* end of each piece in buf */
	uint32_t len, pieces;
};

/* What the caller sets for one compilation. */
struct qvc_config {
	FILE *statsfp;            /* statistics lines (-s), or NULL */
	int no_preload;           /* 1: do not merge "preload.zrf" */
};

/* An open structured code element (if, for) of the assembler. */
struct qvc_asm_construct {
	uint8_t ac_kind;          /* QVC_AC_IF, QVC_AC_FOR */
	uint8_t ac_then;          /* if: a then clause was read */
	uint8_t ac_else;          /* if: an else clause was read */
	uint8_t ac_cond;          /* if: reading a condition (before then) */
	uint32_t ac_ifthen;       /* 1 + index of the IFTHEN to point, 0 none */
	uint32_t ac_end;          /* label of the construct's end */
	uint32_t ac_cont;         /* for: label of the TABLE_NEXT */
	uint8_t ac_map, ac_iter, ac_val;   /* for: its registers */
};

/* Labels: number -> instruction index (QVC_LABEL_UNBOUND until bound). */
#define QVC_LABEL_UNBOUND UINT32_MAX
struct qvc_labels { uint32_t *at; uint32_t n, cap; };
uint32_t qvc_label_new(struct qvc_labels *l);
void qvc_label_bind(struct qvc_labels *l, uint32_t label, uint32_t at);

/* The assembler's state (qvc_asm*.c). */
struct qvc_asm {
	struct qvc_asm_construct *as_stk;
	uint32_t as_depth, as_cap;
	struct qvc_labels as_labels;   /* jump labels of internal opcode 66 */
	char *as_line;                 /* the line being assembled (kept with the state, so a run
	                                  the error limit ends inside a line frees it on release) */
	uint32_t as_line_cap;
};

/* An open scope of a type definition (qvc_lexb*.c). */
struct qvc_lexscope {
	uint8_t ls_kind;          /* QVC_LS_* */
	uint8_t ls_children;      /* limit: an element or code was read inside it */
	uint8_t ls_pending;       /* limit: childless, its LIMIT_END waits for the enclosing end tag */
	uint8_t ls_flag;          /* if: then read; while: do read; try: catch read */
	uint32_t ls_depth;        /* element depth of the scope's element */
	uint32_t ls_start;        /* while: first instruction of the loop */
	uint32_t ls_label;        /* label of the scope's end */
	uint32_t ls_patch;        /* 1 + index of an IF_THEN / WHILE_DO / TRY to point, 0 none */
};

/* The lexer program builder's state. */
struct qvc_lexb {
	struct smap lb_types;     /* type name -> index of its first lex instruction */
	uint32_t lb_name;         /* pool offset of the open type's name */
	int lb_order;             /* default byte order: 0 unset, 1 little, 2 big */
	uint32_t lb_depth;        /* element depth inside the open type (the type is 1) */
	struct qvc_lexscope *lb_stk;
	uint32_t lb_nstk, lb_capstk;
	struct qvc_labels lb_labels;   /* FIXUP labels */
	uint32_t lb_choice;       /* 1 + index of the open CHOICE, 0 none */
	uint32_t lb_choice_depth; /* element depth of the open choice */
	uint32_t *lb_breaks;      /* BREAK entries of the open choice's cases */
	uint32_t lb_nbreaks, lb_capbreaks;
	uint32_t lb_loop;         /* 1 + index of the open LOOP, 0 none */
	uint32_t lb_loop_depth;   /* element depth of the open loop */
	int lb_loop_children;     /* the loop element has children: it ends at its end tag */
	uint32_t lb_code;         /* 1 + first instruction of code written directly in the type, 0 none */
	uint32_t lb_exec;         /* 1 + index of the EXEC of the open exec element, 0 none */
	uint32_t lb_exec_first;   /* its first instruction */
};

struct qvc_parse {
	struct qvc_config cfg;
	jmp_buf bail;             /* where qvc_fail returns to */
	int bail_set;             /* parsefilters is running: bail is valid */
	XML_Parser parser;
	struct qvc_erfu erfu;
	int32_t errors;          /* counted by errf */
	int32_t late_errors;     /* of those, qvc_errf_late after the check */
	int checked;             /* the error check of the assembly has run */
	enum qvc_state state;
	uint32_t skip_depth;      /* depth inside a refused element */
	uint32_t depth;           /* open elements */
	uint64_t fed;             /* document bytes given to the parser */
	uint64_t event_end;       /* end of the last markup or text the parser reported */
	int input_refused;        /* a limit was passed: the parser was stopped */
	struct qvc_block *block;  /* the input block being parsed */
	char *text; uint32_t text_len, text_cap;   /* character data since the last tag */

	/* image header fields built here (written by qvx_write_filters) */
	uint32_t vars[QVX_VAR_SLOTS];
	uint32_t micro_count;            /* micro table pairs in use */
	uint32_t ifmap[32];              /* interface index -> micro table */
	uint8_t *micro_in, *micro_out;   /* QVX_IMG_MAX_IFS tables of QVX_MT_SIZE each */

	/* string pool */
	char *pool; uint32_t pool_len, pool_cap;

	/* code tables (payload rules; preload copies; see the rule Parts) */
	struct qvc_vec insn;      /* struct qvx_insn */
	struct qvc_vec lex;       /* lex instructions */
	uint32_t lex_room;        /* lexer table capacity kept 16 ahead */
	struct qvc_vec munch;     /* munch sets */
	struct qvc_vec regex;     /* bit-parallel expressions */
	struct qvc_vec horspool;  /* Horspool tables */
	struct qvc_vec events;    /* event records */
	struct qvc_vec event_index; /* u32 per event name */
	struct qvc_vec pfilters;  /* payload filter records, entry 0 reserved */
	struct qvc_vec tags[QVX_IMG_MAX_TAGS];   /* rule entries (QVX_RR_SIZE) per pattern tag, in reading order */
	uint16_t tag_counter[QVX_IMG_MAX_TAGS];  /* per tag: its last counter number given while reading */
	struct qvc_automaton automata[QVX_IMG_MAX_TAGS];   /* built from `tags` */
	uint32_t ct_first_filter[QVC_MAX_CTYPES];  /* per internal type: first payload filter */
	uint32_t ct_filter_count[QVC_MAX_CTYPES];  /* its payload filter count */
	uint32_t ct_nwords[QVC_MAX_CTYPES];        /* its per-connection variable words */
	uint32_t gvars;           /* global-scope variables */
	struct fltmap fltmap;

	/* instruction assembler and lexer program builder */
	struct qvc_asm asm_st;
	struct qvc_lexb lexb;

	/* interface stateful configurations */
	struct qvc_vec ifcfg;     /* struct qvc_ifs, in document order */
	struct imap ifcfg_map;    /* interface id -> ifcfg index */
	int32_t ifcfg_max;        /* highest interface id seen, -1 none */
	struct qvc_vec ifvec;     /* final vector indexed by interface id */

	/* contexts */
	struct qvc_vec contexts;  /* struct qvc_ctx, entry 0 unused */
	struct imap ctx_ids;
	struct smap ctx_names;
	uint32_t ctx_open;        /* index of the context being read */

	/* connection types */
	struct qvc_vec contypes;  /* struct qvc_contype */
	uint32_t ct_first[QVC_MAX_CTYPES];   /* first record per internal type */
	uint32_t ct_count;        /* internal types in use, type 0 included */
	struct imap ct_map;       /* manager ctype -> internal type */
	uint32_t ct_group;        /* first record of the open group */
	int ct_more;              /* the open element said more="1" */
	int64_t ct_qvm;           /* manager number of the open group (-1 none) */
	int ct_ssl;               /* the open group is an SSL configuration */
	struct qvc_ctgroup *ct_groups;   /* completed groups (equal-group search) */
	uint32_t ct_ngroups, ct_groups_cap;
	int64_t ct_qvm_of[QVC_MAX_CTYPES];   /* manager number per internal type */
	void *port_events, *port_counts;     /* buffers of analyze_contypes */

	/* dynamic ports */
	struct smap dport_def;    /* defined name -> virtual port */
	struct smap dport_ref;    /* referenced before definition -> reserved port */
	struct imap dport_owner;  /* virtual port -> manager ctype of its definer */
	uint32_t dport_next;
	struct qvc_vec dports;    /* u32 words, pairs {qvm id, virtual port} */

	/* settings that set no variable */
	char *manager_port, *agent_port;
	int32_t log_rules;
	int32_t ignore_status[3];

	/* filter set words */
	uint32_t log_bands[QVX_FS_NERRCLASS];
	unsigned char uri_options[QVX_OPTION_DATA_LEN];
	uint8_t engine_flags;
	uint32_t tag_count;

	/* packet engine records */
	struct qvc_vec prules, sched, maclist, portrange, iprange, ipmask, logpol;
	int debug_filter_seen;    /* some payload filter has the log option debug */

	/* packet engine lists by document id */
	struct imap mac_lists;    /* id -> first MAC record << 32 | count */
	struct imap port_lists;   /* id -> first port record << 32 | count */
	struct imap sched_ids;    /* id -> schedule record index */
	struct imap ip_lists;     /* id -> index into iplists */
	struct qvc_vec iplists;   /* struct qvc_iplist */

	/* the PacketFilter and LoggingPolicy being read */
	uint32_t rule_open;       /* prules index */
	int rule_solicited_icmp;  /* its name asks to drop the ICMP test */
	uint32_t lp_open;         /* logpol index */
	int lp_valid;             /* lp_open names a policy */

	/* a document rule keeps the agent's / manager's ports open */
	int agent_covered, manager_covered;
	int port_setting_bad;     /* "error in agent port list" was reported */

	/* payload filters and patterns (qvc_payload*.c, qvc_pattern*.c) */
	struct qvc_pfopen pf;     /* the payload filter being read */
	struct qvc_code code;     /* the open code block */
	uint32_t ct_nseq[QVC_MAX_CTYPES];   /* payload filters read per internal type */
	char tag_names[QVX_IMG_MAX_TAGS][QVC_TAG_NAME_MAX + 1];   /* "" = no name */
	uint32_t cur_tag;         /* set by the tag pragmas, 0 after each filter */
	struct smap event_names;  /* event name -> number (order of declaration) */
	struct smap subs;         /* sub name -> first instruction (for call) */
	struct smap var_words;    /* per-connection variables: name -> (set << 16) | word */
	struct smap var_globals;  /* global variables: name -> index */
	struct qvc_ctbody ctb;    /* the connection type body being read */
};

/* Log options of a packet rule (QVX_PR_LOGOPT) that only the compiler
 * sets; the driver's are QVX_PRL_* of qvx_image.h. */
#define QVC_PRL_ACTION5    0x01   /* document action 5 */
#define QVC_PRL_PCAPHDR    0x02   /* packet-capture header rule */

/* Where an IP list's entries are: {first mask, mask count, first range,
 * range count} in the packet engine's IP vectors. */
struct qvc_iplist { uint32_t mask_first, mask_count, range_first, range_count; };

/* The address attributes of a rule part (or a log policy field). */
struct qvc_ipattrs { const char *ip, *mask, *from, *to, *list; };


/* ---- input (qvc_input.c) ---- */
BIO *qvc_crypto_setup(FILE *in, int use_bio);
void qvc_crypto_cleanup(BIO *chain);
void qvc_parse_loop(struct qvc_parse *pinfo, BIO *chain);
/* An input limit was passed: the error, and the parser reads no more. */
void qvc_input_limit(struct qvc_parse *pinfo, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- reader (qvc_reader.c, qvc_contype.c) ---- */
/* Gives the parser the state as its user data and the reader's handlers. */
void qvc_reader_attach(struct qvc_parse *pinfo, XML_Parser parser);
void qvc_ifstate_defaults(struct qvc_ifs *r);
void qvc_contype_start(struct qvc_parse *pinfo, const char *name, const char **atts);
void qvc_contype_end(struct qvc_parse *pinfo);
void analyze_contypes(struct qvc_parse *pinfo);
uint32_t qvc_dport_reference(struct qvc_parse *pinfo, const char *name);

/* ---- settings and assembly (qvc_settings.c, qvc_assemble.c, qvc_preload.c) ---- */
void qvc_default_settings(struct qvc_parse *pinfo);
void parse_system_setting(struct qvc_parse *pinfo, const char **atts);
void override_system_settings(struct qvc_parse *pinfo);
/* The whole compilation: 0 when the document compiled, 1 after the
 * messages of a failed one (its caller exits with 1). */
int parsefilters(struct qvc_parse *pinfo, BIO *chain, const struct qvc_config *cfg);
/* The set-up part of parsefilters: zeroed parse state, defaults, reserved
 * entries (also used by unit tests that drive the reader directly). */
void qvc_parse_setup(struct qvc_parse *pinfo, const struct qvc_config *cfg);
/* The steps of parsefilters after the document was read (2 to 17); for
 * unit tests that fill the state directly and then write the image. */
void qvc_assemble_steps(struct qvc_parse *pinfo);
/* Frees everything the state holds; it may be set up again afterwards. */
void qvc_parse_release(struct qvc_parse *pinfo);
void preload(struct qvc_parse *pinfo);

/* ---- packet engine: lists and schedules (qvc_lists.c) ---- */
/* Appends MAC / port records for a comma-separated item list; 0 when the
 * list read without error. */
int parseMacList(struct qvc_parse *pinfo, const char *items, uint32_t *first, uint32_t *count);
int parsePortList(struct qvc_parse *pinfo, const char *items, uint32_t *first, uint32_t *count);
/* One port range record from two port texts. */
int qvc_port_range(struct qvc_parse *pinfo, const char *from, const char *to, uint32_t *first, uint32_t *count);
void qvc_maclist_element(struct qvc_parse *pinfo, const char **atts);
void qvc_portlist_element(struct qvc_parse *pinfo, const char **atts);
void qvc_schedule_element(struct qvc_parse *pinfo, const char **atts);
/* 168 characters "0" or "1" into bits (bit i for character i); the
 * number of ones, or -1 after an error. */
int qvc_hour_bits(struct qvc_parse *pinfo, const char *v, uint8_t bits[21]);
/* List references by id; 0 when the id is not defined. */
int qvc_mac_list_ref(const struct qvc_parse *pinfo, const char *id, uint32_t *first, uint32_t *count);
int qvc_port_list_ref(const struct qvc_parse *pinfo, const char *id, uint32_t *first, uint32_t *count);
/* The next port of a setting's list ("4122, 4118"): 1 and the port, 0 at
 * its end, -1 at text that is not a port. */
int qvc_port_setting_next(const char **p, uint16_t *port);

/* ---- packet engine: IP items (qvc_ip.c) ---- */
int parseIp(struct qvc_parse *pinfo, const char *text, uint8_t addr[16], uint8_t mask[16], int *v6);
int parseIpv4List(struct qvc_parse *pinfo, const char *items, struct qvc_iplist *out);
int parseEmbeddedIpList(struct qvc_parse *pinfo, const struct qvc_ipattrs *a, struct qvc_iplist *out);
void qvc_iplist_element(struct qvc_parse *pinfo, const char **atts);

/* ---- packet engine: filters (qvc_pfilter.c) ---- */
void parsePacketFilter(struct qvc_parse *pinfo, const char *name, const char **atts);
void parsePacketRule(struct qvc_parse *pinfo, const char *name, const char **atts);
void qvc_packet_filter_end(struct qvc_parse *pinfo);
/* 1 when the port list text names a port in the rule's destination ports
 * (-1 when the text is not a port list). */
int ruleFiltersZqPortList(struct qvc_parse *pinfo, const uint8_t *rule, const char *ports);

/* ---- packet engine: log policies (qvc_logpol.c) ---- */
void qvc_logpolicy_start(struct qvc_parse *pinfo, const char **atts);
void parseLoggingPolicy(struct qvc_parse *pinfo, const char *name, const char **atts);
void qvc_logpolicy_end(struct qvc_parse *pinfo);
void buildSimpleLoggingPolicy(struct qvc_parse *pinfo, uint16_t id, uint16_t priority, uint8_t protocol,
			      int32_t direction, uint32_t status_lo, uint32_t status_hi, uint32_t flags);
void qvc_packet_engine_end(struct qvc_parse *pinfo);

/* ---- packet engine: generated rules, order, micro tables (qvc_micro.c) ---- */
void qvc_port_rules(struct qvc_parse *pinfo);
void build_microtables(struct qvc_parse *pinfo);
void qvc_packet_final(struct qvc_parse *pinfo);

/* ---- payload filters and patterns (qvc_payload*.c, qvc_pattern.c) ---- */
/* Elements inside filters (state 3) and contexts (state 2). */
void parsePayloadFilter(struct qvc_parse *pinfo, const char *name, const char **atts);
/* Elements inside conType and sslConfig (state 6). */
void parseConType(struct qvc_parse *pinfo, const char *name, const char **atts);
/* Pattern syntax into the current rule entry and the string pool. */
int parsepat(struct qvc_parse *pinfo, const char *s, int len, int off, int cont);
/* An edit string into the pool as a length byte and the bytes; its offset. */
uint32_t addprocstr(struct qvc_parse *pinfo, const char *s);
int hexpipe(const char *s, int len, uint8_t *out, int *count);
int get_tag(struct qvc_parse *pinfo, const char *s);
int get_state(const char *s);
int getclass(int letter);
/* A filter or payloadfilter element at top level (state 3), its end. */
void qvc_pfilter_start(struct qvc_parse *pinfo, const char **atts);
void qvc_pfilter_end(struct qvc_parse *pinfo);
/* End tags inside filters and contexts (states 2 and 3) other than the
 * filter's own, and inside connection types (state 6). */
void qvc_payload_end(struct qvc_parse *pinfo, const char *name);
void qvc_ctbody_end(struct qvc_parse *pinfo, const char *name);
/* A connection type group is complete (qvm: its manager number, ssl: it
 * is an SSL configuration): its variables and init blocks get their type. */
void qvc_ctbody_group_done(struct qvc_parse *pinfo, int64_t qvm, int ssl);
/* Code blocks: opened by the reader for a context, by the rule and
 * connection type elements for theirs. */
void qvc_code_open(struct qvc_parse *pinfo, enum qvc_code_kind kind);
void qvc_code_close(struct qvc_parse *pinfo);
/* The tag of a rule element (before its attributes). */
uint32_t qvc_rule_tag(struct qvc_parse *pinfo, const char *element);
/* Tag names and the tag pragmas; the tag of reverse rules (the tag
 * named "bwd", or 1). */
void qvc_tags_filter_end(struct qvc_parse *pinfo);
uint32_t qvc_bwd_tag(struct qvc_parse *pinfo);
/* A var element in a filter, a context or sub, or a connection type. */
enum qvc_var_where { QVC_VAR_FILTER, QVC_VAR_SUB, QVC_VAR_CONTYPE };
void qvc_var_element(struct qvc_parse *pinfo, const char **atts, enum qvc_var_where where);
/* The connection variables of a complete group get the words of filter
 * set `set` (-1: dropped). */
void qvc_ctbody_vars_done(struct qvc_parse *pinfo, int64_t set);
void qvc_log_options(struct qvc_parse *pinfo, const char **atts);
void qvc_uri_options(struct qvc_parse *pinfo, const char **atts);
void qvc_filter_options(struct qvc_parse *pinfo, const char **atts);
/* A rule element (rule, fwd, bwd, uri, uriquery, rev, init, counter). */
int qvc_is_rule_element(const char *name);
void qvc_rule_start(struct qvc_parse *pinfo, const char *name, const char **atts);
void qvc_rule_end(struct qvc_parse *pinfo);
/* The fixed-string syntax of patterns (escapes, hexpipes) decoded into
 * out (room for cap bytes); the byte count, or -1 after an error. */
int qvc_decode_fixed(struct qvc_parse *pinfo, const char *s, size_t len, uint8_t *out, size_t cap);

/* ---- instruction assembler (qvc_asm*.c) ---- */
/* The code lines of the open code block (the reader's character-data
 * handler `text` hands them over). */
void qvc_asm_text(struct qvc_parse *pinfo, const char *s, int len);
/* Register tokens: r0-r7 and b0-b7 (0-7), c0-c7 (8-15), t0-t7 (table
 * registers 0-7). Returns QVC_REG for a register and QVC_TREG for a table
 * register, with the number in *num; 0 for a token that is no register;
 * QVC_REG_BADNUM for a letter and a digit above 7, QVC_REG_BADTEXT for a
 * letter and a digit followed by more text. */
#define QVC_REG 1
#define QVC_TREG 2
#define QVC_REG_BADNUM (-1)
#define QVC_REG_BADTEXT (-2)
int isreg(const char *tok, int *num);
/* One code line (no line separators in it): its instructions. */
void qvc_asm_line(struct qvc_parse *pinfo, const char *s, size_t len);

/* A line split into its mnemonic and operand tokens (qvc_asm.c), encoded
 * by qvc_asm_encode (qvc_asm_ops.c). */
#define QVC_ASM_MAXTOK 16
#define QVC_TK_NUM 1      /* a word: a number, or a name */
#define QVC_TK_STR 2      /* a quoted string: value = its pool offset */
#define QVC_TK_REG 4      /* r, b or c register: value = its number */
#define QVC_TK_TREG 8     /* table register: value = its number */
struct qvc_tok { int kind; int32_t val; const char *text; };
struct qvc_asm_line {
	const char *mnem;
	int neg;                  /* "!" before the mnemonic */
	int ntok;
	struct qvc_tok tok[QVC_ASM_MAXTOK];
};
void qvc_asm_encode(struct qvc_parse *pinfo, const struct qvc_asm_line *ln);
/* A qvx instruction appended by the assembler. */
struct qvx_insn *qvc_asm_emit(struct qvc_parse *pinfo, uint16_t op, uint8_t flags, int32_t op1, int32_t op2);
/* The next zeroed instruction slot. */
struct qvx_insn *growops(struct qvc_parse *pinfo);
/* The structured elements (if, then, else, elseif, for, break, continue):
 * 1 when name is one of them and was handled. */
int qvc_asm_struct_start(struct qvc_parse *pinfo, const char *name, const char **atts);
int qvc_asm_struct_end(struct qvc_parse *pinfo, const char *name);
/* Closes a code block with its two opcode-1 instructions. */
void qvc_asm_block_close(struct qvc_parse *pinfo);
void qvc_asm_release(struct qvc_parse *pinfo);

/* ---- lexer program builder (qvc_lexb*.c) ---- */
/* A type element inside conType: opens the type (state 1). */
void qvc_typedef_open(struct qvc_parse *pinfo, const char **atts);
/* One element of a type, and end tags while a type is open (back to
 * state 6 at the end of the type). */
void parseTypedef(struct qvc_parse *pinfo, const char *name, const char **atts);
void qvc_typedef_end(struct qvc_parse *pinfo, const char *name);
/* A defined type: 1 and the index of its first lex instruction. */
int qvc_type_find(const struct qvc_parse *pinfo, const char *name, uint32_t *index);
void qvc_lexb_release(struct qvc_parse *pinfo);
/* Code lines inside a type (the reader's text in state 1). */
void qvc_lexb_text(struct qvc_parse *pinfo, const char *s, int len);

/* Shared by the builder's files (qvc_lexb.c, qvc_lexb_scope.c). */
#define QVC_LS_IF 1
#define QVC_LS_WHILE 2
#define QVC_LS_LIMIT 3
#define QVC_LS_TRY 4
#define QVC_LS_TOKBUF 5
#define QVC_LSF_THEN 0x01   /* if: a then was read */
#define QVC_LSF_ELSE 0x02   /* if: an else was read */
#define QVC_LSF_COND 0x04   /* if: reading a condition */
#define QVC_LSF_CATCH 0x08  /* try: its catch was read */
uint32_t qvc_lex_emit(struct qvc_parse *pinfo, uint32_t type, uint32_t arg);
void qvc_lex_patch(struct qvc_parse *pinfo, uint32_t at, uint32_t arg);
uint32_t qvc_lex_fixup(struct qvc_parse *pinfo, uint32_t label);
struct qvc_lexscope *qvc_lexscope_push(struct qvc_parse *pinfo, uint8_t kind);
struct qvc_lexscope *qvc_lexscope_top(struct qvc_parse *pinfo);
void qvc_lexb_flush_code(struct qvc_parse *pinfo);
void qvc_lexb_exec_open(struct qvc_parse *pinfo);
/* The handler entry of a try: FIXUP to the try's end, CATCH. */
void qvc_lexb_catch(struct qvc_parse *pinfo, struct qvc_lexscope *try_scope);

/* ---- Aho-Corasick automata (qvc_aho*.c) ---- */
/*
 * The trie of one pattern tag's searched bytes, in compiler memory only.
 * Nodes are numbered in creation order (the root is 0); children are found
 * through one hash of (parent, folded byte), so a node costs a few words
 * instead of a 256-entry table. Full nodes get a complete transition row
 * (`rows`, node ids, indexed by the folded byte) when they are completed.
 */
struct qvc_trie_node {
	uint32_t parent, fail;
	uint32_t entry;             /* tag rule entry whose pattern created it */
	uint32_t *rules;            /* rule list: tag entry indices, ascending */
	uint32_t nrules, caprules;
	uint32_t state;             /* final state number */
	uint32_t row;               /* full nodes: their row in `rows` */
	uint16_t depth;
	uint16_t nchild;            /* trie children (full: grows in completion) */
	uint16_t nkids;             /* trie children, before completion */
	uint8_t byte;               /* folded byte of the edge from the parent */
	uint8_t full;
};
struct qvc_trie {
	struct qvc_trie_node *node;
	uint32_t n, cap;
	uint64_t *hkey;             /* child map: parent << 8 | byte ... */
	uint32_t *hval;             /* ... -> child (0: empty slot) */
	uint32_t hmask, hused;
	uint32_t *order;            /* node ids by depth, creation order within */
	uint32_t *kstart, *kids;    /* node i's children in byte order: kids[kstart[i] ..< kstart[i + 1]] */
	uint32_t *rows;             /* nfull rows of 256 node ids */
	uint32_t nfull;
	uint64_t chars;             /* searched bytes inserted */
};
#define QVC_TRIE_NONE UINT32_MAX

void qvc_trie_init(struct qvc_trie *t);
void qvc_trie_free(struct qvc_trie *t);
/* The child of node p on byte c (folded), 0 when there is none. */
uint32_t qvc_trie_child(const struct qvc_trie *t, uint32_t p, uint8_t c);
/* Inserts bytes[0, len) for tag rule entry `entry` (ascending per tag). */
void addpattern1(struct qvc_trie *t, const uint8_t *bytes, uint32_t len, uint32_t entry);
void add_faillinks(struct qvc_trie *t);
/* Marks the full nodes and completes their transitions. */
void optimizepattern(struct qvc_trie *t);

/* Numbering and encoding of a completed trie into a (tag automaton),
 * with the counter slots of the tag's initial and counting rules. */
void compilepattern(struct qvc_parse *pinfo, uint32_t tag, struct qvc_trie *t,
		    struct qvc_automaton *a);
void qvc_automaton_free(struct qvc_automaton *a);
/* The automata of all tags with rule entries; sets the tag count. */
void qvc_build_automata(struct qvc_parse *pinfo);

/* ---- assembly steps of the assembler (qvc_asm_ops.c, qvc_asm_struct.c)
 *      and the lexer builder (qvc_lexb_scope.c) ---- */
/* Set-up: the instruction set and mnemonic tables. */
void qvc_opinit_check(struct qvc_parse *pinfo);
/* Step 4: FIXUP entries of the lexer programs to JUMP. */
void qvc_lexer_fixups(struct qvc_parse *pinfo);
/* Step 15: dynamic rule ports, label jumps, opcode check. */
void qvc_qvx_fixups(struct qvc_parse *pinfo);

/* ---- assembly steps of the payload filter reader (qvc_pattern_tags.c,
 *      qvc_payload_final.c) ---- */
void qvc_pragma_text(struct qvc_parse *pinfo, const char *s);
void qvc_sort_pfilters(struct qvc_parse *pinfo);
void qvc_event_index(struct qvc_parse *pinfo);

/* ---- services of the program that the shared image and matcher code
 *      calls (qvc_main.c); nothing in the compiler calls them ---- */
void zr_panic(void) __attribute__((noreturn));
void zr_warn(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ZR_Fingerprint_Debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void produce_output(void *ctx, const void *data, size_t len, const uint32_t *flag);

/* ---- image writer (qvc_write.c) ---- */
int qvx_write_filters(const struct qvc_parse *pinfo, FILE *out);

#endif
