/*
 * Test image builder: writes valid compiled filter images record by record,
 * in the format of qvx_image.h, so that reader and driver tests can load
 * real images.  C11; usable from C and C++.
 *
 * Use: qib_new() gives a builder holding the smallest valid image (one
 * micro table in and out, the filter set and packet engine records, the
 * default payload filter, the pool's first byte, one URI option and the
 * closing event record).  Add records with qib_add(), strings with
 * qib_pool_add(), automata with qib_set_automaton(); then qib_build()
 * gives the finished image (scrambled, with trailer).  The element
 * counts are filled in from what was added; qib_build_plain() and
 * qib_seal() let a test change any byte of the plain image (a count, a
 * mark, an opcode) before it is scrambled.
 */
#ifndef QVX_IMAGEBUILDER_H
#define QVX_IMAGEBUILDER_H

#include <stddef.h>
#include <stdint.h>

#include "qvx_image.h"

#ifdef __cplusplus
extern "C" {
#endif

struct qib;

/* A pattern-tag automaton: the eight areas and their counts. */
struct qib_automaton {
	uint32_t nstates, nfull, nctrans, ncounters;
	uint32_t nlistrules, ncntrules, lastnoninit;
	const uint32_t *full;       /* nfull x 256 */
	const uint32_t *cidx;       /* nstates */
	const uint32_t *ctrans;     /* nctrans */
	const uint32_t *fail;       /* nstates */
	const uint32_t *first;      /* nstates */
	const uint8_t *rules;       /* (nlistrules + ncntrules + 1) x 32 */
	const uint32_t *cntmap;     /* ncounters + 1 */
};

/* Where the sections landed in the last built image. */
struct qib_layout {
	size_t sec_at[QVX_TAG_LAST + 1];   /* offset of each tag's data */
	size_t pool_at, opt_at, optdata_at, automata_at, trailer_at;
	size_t tag_at[QVX_IMG_MAX_TAGS][8];
	size_t length;
};

struct qib *qib_new(void);
void qib_free(struct qib *b);

/* The 4328-byte header, the filter set and the packet engine records. */
uint8_t *qib_header(struct qib *b);
uint8_t *qib_fset(struct qib *b);
uint8_t *qib_pkteng(struct qib *b);
void qib_set_var(struct qib *b, uint32_t id, uint32_t value);

/*
 * Append one element to the section of `tag` (a vector tag, not 1, 5 or
 * 6); `elem` may be NULL for zeros.  Returns the element inside the
 * builder, valid until the next qib_add to that tag.
 */
uint8_t *qib_add(struct qib *b, unsigned tag, const void *elem);
uint8_t *qib_elem(struct qib *b, unsigned tag, uint32_t index);

uint32_t qib_count(struct qib *b, unsigned tag);
/* Drop every element of a section (e.g. the default payload filter). */
void qib_clear(struct qib *b, unsigned tag);

/*
 * Append n interface records (marker set) with connection tracking on
 * for the protocols in `track` (QIB_TRACK_* bits, 0 for none).
 */
#define QIB_TRACK_TCP  1u
#define QIB_TRACK_UDP  2u
#define QIB_TRACK_ICMP 4u
void qib_add_ifstates(struct qib *b, unsigned n, unsigned track);

/* Append a counted string (length byte, bytes, NUL); returns its offset. */
uint32_t qib_pool_add(struct qib *b, const void *s, size_t len);
uint32_t qib_pool_str(struct qib *b, const char *s);
/* Append raw option data; adds an option table entry {type, offset}. */
void qib_add_option(struct qib *b, uint32_t type, const void *data, size_t len);

/* Set the automaton of tag t (t < 16); the tag count follows. */
void qib_set_automaton(struct qib *b, unsigned t, const struct qib_automaton *a);

/* Convenience: a 12-byte instruction, an 8-byte lexer instruction. */
uint32_t qib_insn(struct qib *b, uint16_t op, uint8_t flags, int32_t op1,
    int32_t op2);
uint32_t qib_lex(struct qib *b, uint32_t type, uint32_t arg);

/*
 * Build the image: a malloc'ed block (free with qib_image_free) holding
 * the plain image (qib_build_plain) or the finished one (qib_build).
 * qib_seal scrambles a plain image in place.  0 or -1 (out of memory).
 */
int qib_build_plain(struct qib *b, uint8_t **out, size_t *len);
int qib_build(struct qib *b, uint8_t **out, size_t *len);
void qib_seal(uint8_t *img, size_t len);
void qib_image_free(uint8_t *img);
const struct qib_layout *qib_get_layout(struct qib *b);

/*
 * A richer image: two filter sets, packet rules with lists, log policies,
 * a connection type, contexts, programs that use every checked operand,
 * a lexer program, a Horspool record and a small automaton on tag 0 for
 * the pattern "ab" (plus an empty tag 1 and a second automaton on tag 2).
 */
void qib_sample(struct qib *b);

/*
 * Filter set 1 (one payload filter) whose connection type's forward init
 * program puts a lex module under a scan module, and the lexer's program:
 * HTTP request lines and headers, with the method, URI, header names and
 * values handed to the plugs of those names and a rule program that logs
 * "request" at the end of each request.  For an image from qib_new; returns the
 * grammar's first lexer instruction (the lexer's start).
 */
uint32_t qib_lex_http(struct qib *b);

/*
 * n deny rules (ids first_id, first_id + 1, ...) that no frame from the
 * 10.0.0.0/8 sources, the builder frames' MAC addresses and ports below
 * 60000 matches, so that such a frame walks all of them. All interfaces,
 * frame type 0x800, for incoming frames when `incoming`, else outgoing
 * ones, logged. Rule i tests, by i % 3: a source MAC list of two addresses
 * (any protocol); a source IP list of a mask and a range entry (any
 * protocol); UDP to a destination port list of two ranges (a rule for any
 * protocol matches before its ports). The lists are appended to the
 * engine's.
 */
void qib_add_rule_mix(struct qib *b, unsigned n, uint32_t first_id, int incoming);

/*
 * A payload filter set: set 1 (connection type 1) scans both directions
 * for "ab"; the rule of its payload filter `filter_id` stores 7 under
 * "seen" in the root run-time table and drops, logged with the note
 * "ab seen".
 */
void qib_payload_ab(struct qib *b, uint32_t filter_id);

/*
 * Filter set 0 empty and filter set 1 with `nfilters` payload filters (from
 * index 1 of the image's, to be added), no variable words, and connection
 * types 0 and 1 of the two sets without init programs.
 */
void qib_one_set(struct qib *b, uint32_t nfilters);

/*
 * Append a payload filter `id` with `flags` (QVX_PFF_*) on every interface
 * and without a schedule; returns its record.
 */
uint8_t *qib_payload_filter(struct qib *b, uint32_t id, uint8_t flags);

/*
 * The automaton on tag 0 for the pattern "ab" (root full, the other states
 * compressed), entered from the root on each byte of `starts`; its rule
 * record (set `setid`, filter 0) runs instruction `insn`.
 */
void qib_ab_automaton(struct qib *b, const char *starts, uint32_t setid, uint32_t insn);

/*
 * A full-state automaton on tag t for the single word `word` (at most 31
 * bytes), whose rule record (set 1, filter 0) runs instruction `insn`.
 */
void qib_word_automaton(struct qib *b, unsigned t, const char *word, uint32_t insn);

/*
 * The stream modules' image: filter set 1 (one payload filter, id 701,
 * logging drops) whose forward stream starts with a module of type
 * `module` created with r3 = `r3` below a scan module; "secret" on tag 0,
 * "/admin/" on tag 2 and "cmd=" on tag 3 drop.
 */
void qib_stream_modules(struct qib *b, unsigned module, uint32_t r3);

/*
 * Append a connection type record of internal type `set` for destination
 * ports lo..hi, with `flags` (QVX_CTF_TCP, QVX_CTF_INBOUND, ...), on all
 * interfaces.
 */
void qib_ctype_ports(struct qib *b, uint32_t set, uint32_t lo, uint32_t hi, uint8_t flags);

/*
 * Append a logged deny rule `id` for protocol `proto` to destination port
 * `port`, for incoming frames when `incoming`, else outgoing ones (all
 * interfaces, IPv4).
 */
void qib_add_port_deny(struct qib *b, uint32_t id, uint16_t proto, uint16_t port, int incoming);

/*
 * The fuzzer's seed images: 0 <= i < qib_seed_count(); plain (not
 * scrambled, as the fuzz entry point takes them) or finished; 0 or -1.
 */
unsigned qib_seed_count(void);
int qib_seed(unsigned i, int plain, uint8_t **img, size_t *len);
/* An image file read whole into *img (free it with qib_image_free); 0, or
 * -1 with the reason printed. */
int qib_seed_file(const char *path, uint8_t **img, size_t *len);

#ifdef __cplusplus
}
#endif

#endif /* QVX_IMAGEBUILDER_H */
