/*
 * qvc_write.c - qvx_write_filters: the compiled filter image from the parse
 * state. The layout (framing, section order and tags, record offsets, the
 * scrambler) is the shared definition in qvx_image.h; this file only walks
 * it in writing order:
 *
 *   header (plain), pad, mark 1 (plain)
 *   tags 2..20, each: data, pad, mark            - scrambled from here on
 *   mini end word, string pool, pad, option table, option data, pad
 *   tags 21..28, each: data, pad, mark
 *   automaton data of each tag with states (no pads, no marks)
 *   trailer word (plain)
 *
 * Every write is checked: the result is 0, or -1 after the first failed
 * write (the caller then removes the partial file).
 */
#include "qvc.h"

#include <assert.h>
#include <string.h>

struct qvc_out {
	FILE *fp;
	uint64_t pos;             /* bytes written so far */
	int scramble;
	struct qvx_scrambler s;
	int err;
	int tag;                  /* next mark tag */
};

static void obfwrite(const void *data, size_t elsize, size_t count, struct qvc_out *o)
{
	const uint8_t *p = data;
	size_t n = elsize * count;
	uint8_t buf[4096];

	while (n > 0 && !o->err) {
		size_t k = n < sizeof(buf) ? n : sizeof(buf);
		memcpy(buf, p, k);
		if (o->scramble)
			qvx_scramble(&o->s, buf, k);
		if (fwrite(buf, 1, k, o->fp) != k)
			o->err = 1;
		o->pos += k;
		p += k;
		n -= k;
	}
}

static void pad(struct qvc_out *o)
{
	static const uint8_t zeros[QVX_IMG_ALIGN];
	size_t n = (size_t)((QVX_IMG_ALIGN - o->pos % QVX_IMG_ALIGN) % QVX_IMG_ALIGN);

	obfwrite(zeros, 1, n, o);
}

static void mark(struct qvc_out *o, int tag)
{
	uint8_t m[QVX_IMG_MARK_SIZE];

	qvx_put_u32(m, 0, QVX_IMG_MAGIC);
	qvx_put_u32(m, 4, (uint32_t)tag);
	obfwrite(m, 1, sizeof(m), o);
}

static void vecwrite(const void *data, size_t elsize, size_t count, struct qvc_out *o)
{
	if (count > 0)
		obfwrite(data, elsize, count, o);
	pad(o);
	mark(o, o->tag++);
}

static void ptrwrite(const void *data, size_t size, struct qvc_out *o)
{
	vecwrite(data, size, 1, o);
}

static void qvc_vecwrite(const struct qvc_vec *v, struct qvc_out *o)
{
	vecwrite(v->v, v->elsize, v->n, o);
}

static void qvc_build_header(const struct qvc_parse *pinfo, uint8_t *hdr)
{
	memset(hdr, 0, QVX_IMG_HDR_SIZE);
	qvx_put_u32(hdr, QVX_HDR_REVISION, QVX_IMG_REVISION);
	qvx_put_u32(hdr, QVX_HDR_VMAJOR, QVX_IMG_VERSION_MAJOR);
	qvx_put_u32(hdr, QVX_HDR_VMINOR, QVX_IMG_VERSION_MINOR);
	qvx_put_u32(hdr, QVX_HDR_VPATCH, QVX_IMG_VERSION_PATCH);
	qvx_put_u32(hdr, QVX_HDR_BUILD, QVX_IMG_BUILD);
	qvx_put_u32(hdr, QVX_HDR_NVARS, QVX_IMG_NVARS);
	for (uint32_t k = 0; k < QVX_IMG_NVARS; k++)
		qvx_put_u32(hdr, QVX_HDR_VAR(k), pinfo->vars[k]);
	qvx_put_u32(hdr, QVX_HDR_NMICRO, pinfo->micro_count);
	for (int i = 0; i < QVX_IMG_MAX_IFS; i++)
		qvx_put_u32(hdr, QVX_HDR_MICRO_IDX + 4 * (size_t)i, pinfo->ifmap[i]);
	qvx_put_u32(hdr, QVX_HDR_NLOGPOL, pinfo->logpol.n);
}

static void qvc_build_fset(const struct qvc_parse *pinfo, uint8_t *fs)
{
	memset(fs, 0, QVX_FS_SIZE);
	qvx_put_u32(fs, QVX_FS_GEN, QVX_IMG_MAGIC);
	qvx_put_u32(fs, QVX_FS_NTAGS, pinfo->tag_count);
	qvx_put_u32(fs, QVX_FS_NSETS, pinfo->ct_count);
	qvx_put_u32(fs, QVX_FS_NGVARS, pinfo->gvars);
	qvx_put_u32(fs, QVX_FS_NCTYPES, pinfo->contypes.n);
	for (uint32_t s = 0; s < QVC_MAX_CTYPES; s++)
		qvx_put_u32(fs, QVX_FS_SET_CTYPE_AT(s), pinfo->ct_first[s]);
	qvx_put_u32(fs, QVX_FS_NDYNPORT, pinfo->dports.n);
	qvx_put_u32(fs, QVX_FS_NPF, pinfo->pfilters.n);
	qvx_put_u32(fs, QVX_FS_POOLLEN, pinfo->pool_len);
	for (int k = 0; k < QVX_FS_NERRCLASS; k++)
		qvx_put_u32(fs, QVX_FS_ERRCLASS + 4 * (size_t)k, pinfo->log_bands[k]);
	qvx_put_u16(fs, QVX_FS_NOPT, 1);
	qvx_put_u32(fs, QVX_FS_OPTDATALEN, QVX_URI_SIZE);
	qvx_put_u32(fs, QVX_FS_NEVNAMES, pinfo->event_index.n);
	qvx_put_u32(fs, QVX_FS_NEVRULES, pinfo->events.n);
	qvx_put_u32(fs, QVX_FS_NLEX, pinfo->lex.n);
	qvx_put_u32(fs, QVX_FS_NINSN, pinfo->insn.n);
	qvx_put_u32(fs, QVX_FS_NMUNCH, pinfo->munch.n);
	qvx_put_u32(fs, QVX_FS_NBPREG, pinfo->regex.n);
	qvx_put_u32(fs, QVX_FS_NHORSP, pinfo->horspool.n);
	qvx_put_u32(fs, QVX_FS_NCTX, pinfo->contexts.n);
	fs[QVX_FS_DEBUG] = pinfo->engine_flags;
	for (uint32_t t = 0; t < pinfo->tag_count && t < QVX_IMG_MAX_TAGS; t++)
		memcpy(fs + QVX_FS_TAG(t), pinfo->automata[t].rec, QVX_TA_SIZE);
}

static void qvc_build_pkteng(const struct qvc_parse *pinfo, uint8_t *pe)
{
	memset(pe, 0, QVX_PE_SIZE);
	qvx_put_u32(pe, QVX_PE_COUNT(QVX_PE_IFSTATE), pinfo->ifvec.n);
	qvx_put_u32(pe, QVX_PE_COUNT(QVX_PE_RULES), pinfo->prules.n);
	qvx_put_u32(pe, QVX_PE_COUNT(QVX_PE_SCHED), pinfo->sched.n);
	qvx_put_u32(pe, QVX_PE_COUNT(QVX_PE_MAC), pinfo->maclist.n);
	qvx_put_u32(pe, QVX_PE_COUNT(QVX_PE_PORT), pinfo->portrange.n);
	qvx_put_u32(pe, QVX_PE_COUNT(QVX_PE_IPRANGE), pinfo->iprange.n);
	qvx_put_u32(pe, QVX_PE_COUNT(QVX_PE_IPMASK), pinfo->ipmask.n);
}

static void qvc_write_contypes(const struct qvc_parse *pinfo, struct qvc_out *o)
{
	for (uint32_t i = 0; i < pinfo->contypes.n; i++) {
		uint8_t rec[QVX_CT_SIZE];
		qvc_contype_pack(qvc_vec_at(&pinfo->contypes, i), rec);
		obfwrite(rec, 1, sizeof(rec), o);
	}
	pad(o);
	mark(o, o->tag++);
}

/* Tags 2..20 (the mini prefix up to its end word). */
static void qvc_write_prefix(const struct qvc_parse *pinfo, struct qvc_out *o, const uint8_t *fs, const uint8_t *pe)
{
	vecwrite(pinfo->micro_in, QVX_MT_SIZE, pinfo->micro_count, o);      /* 2 */
	vecwrite(pinfo->micro_out, QVX_MT_SIZE, pinfo->micro_count, o);     /* 3 */
	qvc_vecwrite(&pinfo->logpol, o);                                   /* 4 */
	ptrwrite(fs, QVX_FS_SIZE, o);                                     /* 5 */
	ptrwrite(pe, QVX_PE_SIZE, o);                                     /* 6 */
	vecwrite(pinfo->ct_first_filter, 4, pinfo->ct_count, o);            /* 7 */
	vecwrite(pinfo->ct_filter_count, 4, pinfo->ct_count, o);            /* 8 */
	vecwrite(pinfo->ct_nwords, 4, pinfo->ct_count, o);                  /* 9 */
	{
		static const uint32_t zero;
		for (uint32_t i = 0; i < pinfo->gvars; i++)                /* 10 */
			obfwrite(&zero, 4, 1, o);
		vecwrite(NULL, 4, 0, o);
	}
	qvc_write_contypes(pinfo, o);                                            /* 11 */
	qvc_vecwrite(&pinfo->dports, o);                                   /* 12 */
	qvc_vecwrite(&pinfo->ifvec, o);                                    /* 13 */
	qvc_vecwrite(&pinfo->prules, o);                                   /* 14 */
	qvc_vecwrite(&pinfo->sched, o);                                    /* 15 */
	qvc_vecwrite(&pinfo->maclist, o);                                  /* 16 */
	qvc_vecwrite(&pinfo->portrange, o);                                /* 17 */
	qvc_vecwrite(&pinfo->iprange, o);                                  /* 18 */
	qvc_vecwrite(&pinfo->ipmask, o);                                   /* 19 */
	qvc_vecwrite(&pinfo->contexts, o);                                 /* 20 */
}

/* Mini end word, string pool, options. */
static void qvc_write_pool(const struct qvc_parse *pinfo, struct qvc_out *o)
{
	uint8_t w[4], opt[QVX_OPT_SIZE];

	qvx_put_u32(w, 0, QVX_IMG_MAGIC);
	obfwrite(w, 1, sizeof(w), o);
	obfwrite(pinfo->pool, 1, pinfo->pool_len, o);
	pad(o);
	qvx_put_u32(opt, QVX_OPT_TYPE, QVX_OPTTYPE_URI);
	qvx_put_u32(opt, QVX_OPT_OFFSET, 0);
	obfwrite(opt, 1, sizeof(opt), o);
	obfwrite(pinfo->uri_options, 1, QVX_URI_SIZE, o);
	pad(o);
}

/* The arrays of each tag automaton with states, in the reader's order;
 * the 16-byte per-entry area is written as zeros. */
static void qvc_write_automata(const struct qvc_parse *pinfo, struct qvc_out *o)
{
	static const uint8_t zeros[QVX_PC_SIZE * 64];

	for (uint32_t t = 0; t < pinfo->tag_count && t < QVX_IMG_MAX_TAGS; t++) {
		const struct qvc_automaton *a = &pinfo->automata[t];
		uint32_t nstates = qvx_get_u32(a->rec, QVX_TA_NSTATES);
		uint32_t nrules = qvx_get_u32(a->rec, QVX_TA_NLISTRULES) + qvx_get_u32(a->rec, QVX_TA_NCNTRULES) + 1;

		if (nstates == 0)
			continue;
		obfwrite(a->full, QVX_FULL_ROW_BYTES, qvx_get_u32(a->rec, QVX_TA_NFULL), o);
		obfwrite(a->cidx, 4, qvx_get_u32(a->rec, QVX_TA_NCIDX), o);
		obfwrite(a->ctrans, 4, qvx_get_u32(a->rec, QVX_TA_NCTRANS), o);
		obfwrite(a->fail, 4, nstates, o);
		obfwrite(a->first, 4, nstates, o);
		obfwrite(a->rules, QVX_RR_SIZE, nrules, o);
		for (uint32_t left = nrules; left > 0;) {
			uint32_t k = left < 64 ? left : 64;
			obfwrite(zeros, QVX_PC_SIZE, k, o);
			left -= k;
		}
		obfwrite(a->cntmap, 4, qvx_get_u32(a->rec, QVX_TA_NCOUNTERS) + 1, o);
	}
}

int qvx_write_filters(const struct qvc_parse *pinfo, FILE *fp)
{
	uint8_t hdr[QVX_IMG_HDR_SIZE], fs[QVX_FS_SIZE], pe[QVX_PE_SIZE], w[4];
	struct qvc_out o = {.fp = fp, .tag = QVX_TAG_HEADER};

	qvc_build_header(pinfo, hdr);
	qvc_build_fset(pinfo, fs);
	qvc_build_pkteng(pinfo, pe);
	qvx_scrambler_init(&o.s);
	ptrwrite(hdr, sizeof(hdr), &o);                                   /* 1, plain */
	o.scramble = 1;
	qvc_write_prefix(pinfo, &o, fs, pe);
	assert(o.tag == QVX_TAG_EVINDEX);
	qvc_write_pool(pinfo, &o);
	qvc_vecwrite(&pinfo->event_index, &o);                             /* 21 */
	qvc_vecwrite(&pinfo->events, &o);                                  /* 22 */
	qvc_vecwrite(&pinfo->insn, &o);                                    /* 23 */
	qvc_vecwrite(&pinfo->lex, &o);                                     /* 24 */
	qvc_vecwrite(&pinfo->munch, &o);                                   /* 25 */
	qvc_vecwrite(&pinfo->regex, &o);                                   /* 26 */
	qvc_vecwrite(&pinfo->horspool, &o);                                /* 27 */
	qvc_vecwrite(&pinfo->pfilters, &o);                                /* 28 */
	assert(o.tag == QVX_TAG_LAST + 1);
	qvc_write_automata(pinfo, &o);
	o.scramble = 0;
	qvx_put_u32(w, 0, QVX_IMG_MAGIC);
	obfwrite(w, 1, sizeof(w), &o);
	return o.err ? -1 : 0;
}
