/*
 * Test image builder (see qvx_imagebuilder.h).  Writes the sections in the
 * order and with the padding and marks of qvx_image.h, then scrambles
 * everything between the header's mark and the trailer.
 */
#include "qvx_imagebuilder.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

struct qib_vec {
	uint8_t *data;
	size_t len, cap;
};

struct qib {
	uint8_t hdr[QVX_IMG_HDR_SIZE];
	uint8_t fset[QVX_FS_SIZE];
	uint8_t pe[QVX_PE_SIZE];
	struct qib_vec sec[QVX_TAG_LAST + 1];
	struct qib_vec pool, opt, optdata;
	struct qib_vec ac[QVX_IMG_MAX_TAGS][8];
	struct qib_automaton acn[QVX_IMG_MAX_TAGS];
	int has_ac[QVX_IMG_MAX_TAGS];
	struct qib_layout lay;
};

static const uint32_t elsizes[QVX_TAG_LAST + 1] = {
#define ELSIZE(tag, size, co, cf, po, pf) [tag] = size,
	QVX_IMG_SECTION_LIST(ELSIZE)
#undef ELSIZE
};

static void *
xrealloc(void *p, size_t n)
{
	void *q = realloc(p, n ? n : 1);

	if (q == NULL)
		abort();
	return q;
}

static uint8_t *
vec_append(struct qib_vec *v, const void *p, size_t n)
{
	uint8_t *at;

	if (n == 0)
		return v->data != NULL ? v->data + v->len : NULL;
	if (v->len + n > v->cap) {
		v->cap = (v->len + n) * 2 + 64;
		v->data = xrealloc(v->data, v->cap);
	}
	at = v->data + v->len;
	if (p != NULL)
		memcpy(at, p, n);
	else
		memset(at, 0, n);
	v->len += n;
	return at;
}

struct qib *
qib_new(void)
{
	struct qib *b = calloc(1, sizeof(*b));
	uint8_t uri[QVX_URI_SIZE];
	uint8_t closing[QVX_RR_SIZE];
	uint8_t micro[QVX_MT_SIZE];

	if (b == NULL)
		abort();
	qvx_put_u32(b->hdr, QVX_HDR_REVISION, QVX_IMG_REVISION);
	qvx_put_u32(b->hdr, QVX_HDR_VMAJOR, QVX_IMG_VERSION_MAJOR);
	qvx_put_u32(b->hdr, QVX_HDR_VMINOR, QVX_IMG_VERSION_MINOR);
	qvx_put_u32(b->hdr, QVX_HDR_VPATCH, QVX_IMG_VERSION_PATCH);
	qvx_put_u32(b->hdr, QVX_HDR_BUILD, QVX_IMG_BUILD);
	qvx_put_u32(b->hdr, QVX_HDR_NVARS, QVX_IMG_NVARS);
	qvx_put_u32(b->fset, QVX_FS_GEN, QVX_IMG_MAGIC);
	memset(micro, 0, sizeof(micro));
	qib_add(b, QVX_TAG_MICRO_IN, micro);
	qib_add(b, QVX_TAG_MICRO_OUT, micro);
	qib_add(b, QVX_TAG_PFILTERS, NULL);    /* entry 0, the default filter */
	{
		uint8_t first = QVX_POOL_FIRST_BYTE;
		vec_append(&b->pool, &first, 1);
	}
	memset(uri, 0, sizeof(uri));
	qib_add_option(b, QVX_OPTTYPE_URI, uri, sizeof(uri));
	memset(closing, 0, sizeof(closing));   /* event number 0 == no names */
	qib_add(b, QVX_TAG_EVRULES, closing);
	return b;
}

void
qib_free(struct qib *b)
{
	if (b == NULL)
		return;
	for (int t = 0; t <= QVX_TAG_LAST; t++)
		free(b->sec[t].data);
	free(b->pool.data);
	free(b->opt.data);
	free(b->optdata.data);
	for (int t = 0; t < QVX_IMG_MAX_TAGS; t++)
		for (int a = 0; a < 8; a++)
			free(b->ac[t][a].data);
	free(b);
}

uint8_t *qib_header(struct qib *b) { return b->hdr; }
uint8_t *qib_fset(struct qib *b) { return b->fset; }
uint8_t *qib_pkteng(struct qib *b) { return b->pe; }

void
qib_set_var(struct qib *b, uint32_t id, uint32_t value)
{
	assert(id < QVX_IMG_NVARS);
	qvx_put_u32(b->hdr, QVX_HDR_VAR(id), value);
}

uint8_t *
qib_add(struct qib *b, unsigned tag, const void *elem)
{
	assert(tag >= QVX_TAG_MICRO_IN && tag <= QVX_TAG_LAST);
	assert(tag != QVX_TAG_FSET && tag != QVX_TAG_PKTENG);
	return vec_append(&b->sec[tag], elem, elsizes[tag]);
}

void
qib_add_ifstates(struct qib *b, unsigned n, unsigned track)
{
	for (unsigned i = 0; i < n; i++) {
		uint8_t *r = qib_add(b, QVX_TAG_IFSTATE, NULL);

		qvx_put_u32(r, QVX_IFS_MARKER, QVX_IFS_MARKER_VALUE);
		if (track & QIB_TRACK_TCP)
			qvx_put_u32(r, QVX_IFS_TCP, 1);
		if (track & QIB_TRACK_UDP)
			qvx_put_u32(r, QVX_IFS_UDP, 1);
		if (track & QIB_TRACK_ICMP)
			qvx_put_u32(r, QVX_IFS_ICMP, 1);
	}
}

uint32_t
qib_count(struct qib *b, unsigned tag)
{
	return (uint32_t)(b->sec[tag].len / elsizes[tag]);
}

uint8_t *
qib_elem(struct qib *b, unsigned tag, uint32_t index)
{
	assert(index < qib_count(b, tag));
	return b->sec[tag].data + (size_t)index * elsizes[tag];
}

void
qib_clear(struct qib *b, unsigned tag)
{
	b->sec[tag].len = 0;
}

uint32_t
qib_pool_add(struct qib *b, const void *s, size_t len)
{
	uint32_t off = (uint32_t)b->pool.len;
	uint8_t l = (uint8_t)len, nul = 0;

	assert(len <= 255);
	vec_append(&b->pool, &l, 1);
	vec_append(&b->pool, s, len);
	vec_append(&b->pool, &nul, 1);
	return off;
}

uint32_t
qib_pool_str(struct qib *b, const char *s)
{
	return qib_pool_add(b, s, strlen(s));
}

void
qib_add_option(struct qib *b, uint32_t type, const void *data, size_t len)
{
	uint8_t ent[QVX_OPT_SIZE];

	qvx_put_u32(ent, QVX_OPT_TYPE, type);
	qvx_put_u32(ent, QVX_OPT_OFFSET, (uint32_t)b->optdata.len);
	vec_append(&b->opt, ent, sizeof(ent));
	vec_append(&b->optdata, data, len);
}

/* The byte sizes of the eight automaton areas, in image order. */
static void
ac_sizes(const struct qib_automaton *a, size_t sz[8])
{
	size_t nrules = (size_t)a->nlistrules + a->ncntrules + 1;

	sz[0] = (size_t)a->nfull * QVX_FULL_ROW_BYTES;
	sz[1] = (size_t)a->nstates * 4;
	sz[2] = (size_t)a->nctrans * 4;
	sz[3] = (size_t)a->nstates * 4;
	sz[4] = (size_t)a->nstates * 4;
	sz[5] = nrules * QVX_RR_SIZE;
	sz[6] = nrules * QVX_PC_SIZE;
	sz[7] = ((size_t)a->ncounters + 1) * 4;
}

void
qib_set_automaton(struct qib *b, unsigned t, const struct qib_automaton *a)
{
	const void *src[8] = { a->full, a->cidx, a->ctrans, a->fail,
	    a->first, a->rules, NULL, a->cntmap };
	size_t sz[8];

	assert(t < QVX_IMG_MAX_TAGS);
	ac_sizes(a, sz);
	for (int i = 0; i < 8; i++) {
		b->ac[t][i].len = 0;
		vec_append(&b->ac[t][i], src[i], sz[i]);
	}
	b->acn[t] = *a;
	b->has_ac[t] = a->nstates != 0;
}

uint32_t
qib_insn(struct qib *b, uint16_t op, uint8_t flags, int32_t op1, int32_t op2)
{
	uint8_t in[QVX_INSN_SIZE] = { 0 };

	qvx_put_u16(in, 0, op);
	in[2] = flags;
	qvx_put_u32(in, 4, (uint32_t)op1);
	qvx_put_u32(in, 8, (uint32_t)op2);
	qib_add(b, QVX_TAG_INSNS, in);
	return qib_count(b, QVX_TAG_INSNS) - 1;
}

uint32_t
qib_lex(struct qib *b, uint32_t type, uint32_t arg)
{
	uint8_t li[QVX_LI_SIZE];

	qvx_put_u32(li, QVX_LI_TYPE, type);
	qvx_put_u32(li, QVX_LI_ARG, arg);
	qib_add(b, QVX_TAG_LEXINSNS, li);
	return qib_count(b, QVX_TAG_LEXINSNS) - 1;
}

/* Count fields follow what was added. */
static void
fill_counts(struct qib *b)
{
	static const struct { uint8_t tag; uint16_t off; } fs[] = {
		{ QVX_TAG_SET_FIRSTPF, QVX_FS_NSETS }, { QVX_TAG_GVARS, QVX_FS_NGVARS },
		{ QVX_TAG_CTYPES, QVX_FS_NCTYPES }, { QVX_TAG_DYNPORTS, QVX_FS_NDYNPORT },
		{ QVX_TAG_CONTEXTS, QVX_FS_NCTX }, { QVX_TAG_EVINDEX, QVX_FS_NEVNAMES },
		{ QVX_TAG_EVRULES, QVX_FS_NEVRULES }, { QVX_TAG_INSNS, QVX_FS_NINSN },
		{ QVX_TAG_LEXINSNS, QVX_FS_NLEX }, { QVX_TAG_MUNCH, QVX_FS_NMUNCH },
		{ QVX_TAG_BPREG, QVX_FS_NBPREG }, { QVX_TAG_HORSPOOL, QVX_FS_NHORSP },
		{ QVX_TAG_PFILTERS, QVX_FS_NPF },
	};
	uint32_t ntags = 0;

	assert(qib_count(b, QVX_TAG_MICRO_IN) == qib_count(b, QVX_TAG_MICRO_OUT));
	assert(qib_count(b, QVX_TAG_SET_FIRSTPF) == qib_count(b, QVX_TAG_SET_NPF));
	assert(qib_count(b, QVX_TAG_SET_FIRSTPF) == qib_count(b, QVX_TAG_SET_NWORDS));
	qvx_put_u32(b->hdr, QVX_HDR_NMICRO, qib_count(b, QVX_TAG_MICRO_IN));
	qvx_put_u32(b->hdr, QVX_HDR_NLOGPOL, qib_count(b, QVX_TAG_LOGPOL));
	for (size_t i = 0; i < sizeof(fs) / sizeof(fs[0]); i++)
		qvx_put_u32(b->fset, fs[i].off, qib_count(b, fs[i].tag));
	for (unsigned t = QVX_TAG_IFSTATE; t <= QVX_TAG_IPMASK; t++)
		qvx_put_u32(b->pe, QVX_PE_COUNT(16 * (t - QVX_TAG_IFSTATE)),
		    qib_count(b, t));
	qvx_put_u32(b->fset, QVX_FS_POOLLEN, (uint32_t)b->pool.len);
	qvx_put_u16(b->fset, QVX_FS_NOPT, (uint16_t)(b->opt.len / QVX_OPT_SIZE));
	qvx_put_u32(b->fset, QVX_FS_OPTDATALEN, (uint32_t)b->optdata.len);
	for (unsigned t = 0; t < QVX_IMG_MAX_TAGS; t++) {
		uint8_t *ta = b->fset + QVX_FS_TAG(t);
		const struct qib_automaton *a = &b->acn[t];

		if (!b->has_ac[t])
			continue;
		ntags = t + 1;
		qvx_put_u32(ta, QVX_TA_NSTATES, a->nstates);
		qvx_put_u32(ta, QVX_TA_NCTRANS, a->nctrans);
		qvx_put_u32(ta, QVX_TA_NCOUNTERS, a->ncounters);
		qvx_put_u32(ta, QVX_TA_NLISTRULES, a->nlistrules);
		qvx_put_u32(ta, QVX_TA_NCNTRULES, a->ncntrules);
		qvx_put_u32(ta, QVX_TA_LASTNONINIT, a->lastnoninit);
		qvx_put_u32(ta, QVX_TA_NCIDX, a->nstates);
		qvx_put_u32(ta, QVX_TA_NFULL_STAT1, a->nfull);
		qvx_put_u32(ta, QVX_TA_NFULL_STAT2, a->nfull);
		qvx_put_u32(ta, QVX_TA_NFULL, a->nfull);
	}
	if (ntags > qvx_get_u32(b->fset, QVX_FS_NTAGS))
		qvx_put_u32(b->fset, QVX_FS_NTAGS, ntags);
}

/* Output cursor over a block sized in advance (pass 1 counts only). */
struct out {
	uint8_t *p;
	size_t pos;
};

static void
put(struct out *o, const void *src, size_t n)
{
	if (o->p != NULL && n != 0)
		memcpy(o->p + o->pos, src, n);
	o->pos += n;
}

static void
put_pad(struct out *o)
{
	while (o->pos % QVX_IMG_ALIGN != 0) {
		if (o->p != NULL)
			o->p[o->pos] = 0;
		o->pos++;
	}
}

static void
put_mark(struct out *o, unsigned tag)
{
	uint8_t m[QVX_IMG_MARK_SIZE];

	put_pad(o);
	qvx_put_u32(m, 0, QVX_IMG_MAGIC);
	qvx_put_u32(m, 4, tag);
	put(o, m, sizeof(m));
}

static void
put_section(struct qib *b, struct out *o, unsigned tag)
{
	b->lay.sec_at[tag] = o->pos;
	if (tag == QVX_TAG_FSET)
		put(o, b->fset, sizeof(b->fset));
	else if (tag == QVX_TAG_PKTENG)
		put(o, b->pe, sizeof(b->pe));
	else
		put(o, b->sec[tag].data, b->sec[tag].len);
	put_mark(o, tag);
}

static void
emit(struct qib *b, struct out *o)
{
	uint32_t magic = QVX_IMG_MAGIC;

	b->lay.sec_at[QVX_TAG_HEADER] = 0;
	put(o, b->hdr, sizeof(b->hdr));
	put_mark(o, QVX_TAG_HEADER);
	for (unsigned t = QVX_TAG_MICRO_IN; t <= QVX_TAG_CONTEXTS; t++)
		put_section(b, o, t);
	put(o, &magic, 4);           /* mini end word */
	b->lay.pool_at = o->pos;
	put(o, b->pool.data, b->pool.len);
	put_pad(o);
	b->lay.opt_at = o->pos;
	put(o, b->opt.data, b->opt.len);
	b->lay.optdata_at = o->pos;
	put(o, b->optdata.data, b->optdata.len);
	put_pad(o);
	for (unsigned t = QVX_TAG_EVINDEX; t <= QVX_TAG_LAST; t++)
		put_section(b, o, t);
	b->lay.automata_at = o->pos;
	for (unsigned t = 0; t < QVX_IMG_MAX_TAGS; t++) {
		if (!b->has_ac[t])
			continue;
		for (int a = 0; a < 8; a++) {
			b->lay.tag_at[t][a] = o->pos;
			put(o, b->ac[t][a].data, b->ac[t][a].len);
		}
	}
	b->lay.trailer_at = o->pos;
	put(o, &magic, 4);
	b->lay.length = o->pos;
}

int
qib_build_plain(struct qib *b, uint8_t **out, size_t *len)
{
	struct out o = { NULL, 0 };
	uint8_t *img;

	fill_counts(b);
	emit(b, &o);
	/* 8-aligned, as the reader requires */
	img = aligned_alloc(8, (o.pos + 7) & ~(size_t)7);
	if (img == NULL)
		return -1;
	o.p = img;
	o.pos = 0;
	emit(b, &o);
	*out = img;
	*len = o.pos;
	return 0;
}

void
qib_seal(uint8_t *img, size_t len)
{
	struct qvx_scrambler s;

	assert(len >= QVX_IMG_SCRAMBLE_AT + 4);
	qvx_scrambler_init(&s);
	qvx_scramble(&s, img + QVX_IMG_SCRAMBLE_AT, len - QVX_IMG_SCRAMBLE_AT - 4);
}

int
qib_build(struct qib *b, uint8_t **out, size_t *len)
{
	if (qib_build_plain(b, out, len) != 0)
		return -1;
	qib_seal(*out, *len);
	return 0;
}

void
qib_image_free(uint8_t *img)
{
	free(img);
}

const struct qib_layout *
qib_get_layout(struct qib *b)
{
	return &b->lay;
}
