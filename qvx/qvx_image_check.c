/*
 * Content checks of a converted image: every count, index and offset that
 * names another record must fit what it names.  They run once the walk has
 * placed every section (qvx_image_read.c) and refuse with QVX_READ_EINVAL.
 * Shared by the driver and qvc.
 *
 * This file: the header, the packet engine vectors and log policies, the
 * filter set's per-set vectors, connection types, contexts, payload
 * filters, options and events.  Programs: qvx_image_check_prog.c;
 * automata: qvx_image_check_ac.c.
 */
#include "qvx_image_int.h"

#define PE_COUNT(pe, vec) qvx_get_u32((pe), QVX_PE_COUNT(vec))

/* first + count lies within a vector of `n` elements */
static int
span_ok(uint64_t first, uint64_t count, uint64_t n)
{
	return first <= n && count <= n - first;
}

int
qvx_img_pool_string_ok(const uint8_t *fset, uint64_t off)
{
	int32_t len = qvx_get_i32(fset, QVX_FS_POOLLEN);
	const uint8_t *pool = qvx_get_ptr(fset, QVX_FS_POOL);

	if (pool == NULL || len <= 0 || off >= (uint64_t)len)
		return 0;
	return off + 1 + pool[off] <= (uint64_t)len;
}

static int
check_header(const uint8_t *hdr)
{
	uint32_t nmicro = qvx_get_u32(hdr, QVX_HDR_NMICRO);

	if (nmicro == 0)
		return qvx_img_bad("no micro filter table", 0);
	for (int i = 0; i < QVX_IMG_MAX_IFS; i++) {
		int32_t idx = qvx_get_i32(hdr, QVX_HDR_MICRO_IDX + 4 * (size_t)i);

		if (idx < 0 || (uint32_t)idx >= nmicro)
			return qvx_img_bad("micro table index", (uint32_t)idx);
	}
	return 0;
}

/* A source or destination part of a packet rule. */
static int
check_rule_part(const uint8_t *part, const uint8_t *pe)
{
	if (!span_ok(qvx_get_u32(part, QVX_PRP_MASK_FIRST),
	    qvx_get_u32(part, QVX_PRP_MASK_COUNT), PE_COUNT(pe, QVX_PE_IPMASK)))
		return qvx_img_bad("rule IP mask list", 0);
	if (!span_ok(qvx_get_u32(part, QVX_PRP_RANGE_FIRST),
	    qvx_get_u32(part, QVX_PRP_RANGE_COUNT), PE_COUNT(pe, QVX_PE_IPRANGE)))
		return qvx_img_bad("rule IP range list", 0);
	if (!span_ok(qvx_get_u32(part, QVX_PRP_PORT_FIRST),
	    qvx_get_u32(part, QVX_PRP_PORT_COUNT), PE_COUNT(pe, QVX_PE_PORT)))
		return qvx_img_bad("rule port list", 0);
	if (!span_ok(qvx_get_u32(part, QVX_PRP_MAC_FIRST),
	    qvx_get_u32(part, QVX_PRP_MAC_COUNT), PE_COUNT(pe, QVX_PE_MAC)))
		return qvx_img_bad("rule MAC list", 0);
	return 0;
}

static int
check_packet_rules(const uint8_t *pe, const uint8_t *fset)
{
	const uint8_t *rules = qvx_get_ptr(pe, QVX_PE_RULES);
	uint32_t n = PE_COUNT(pe, QVX_PE_RULES);
	uint32_t nsched = PE_COUNT(pe, QVX_PE_SCHED);
	uint32_t nctx = qvx_get_u32(fset, QVX_FS_NCTX);

	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *r = rules + (size_t)i * QVX_PR_SIZE;
		uint32_t sched = qvx_get_u32(r, QVX_PR_SCHED);
		uint32_t ctx = qvx_get_u32(r, QVX_PR_CONTEXT);
		int rc;

		if (sched != 0 && sched >= nsched)
			return qvx_img_bad("packet rule schedule", sched);
		if (ctx != 0 && ctx >= nctx)
			return qvx_img_bad("packet rule context", ctx);
		if ((rc = check_rule_part(r + QVX_PR_SRC, pe)) != 0 ||
		    (rc = check_rule_part(r + QVX_PR_DST, pe)) != 0)
			return rc;
	}
	return 0;
}

/* One key field of a log policy; its lists name packet engine records. */
static int
check_log_field(const uint8_t *kf, const uint8_t *pe)
{
	uint8_t kind = qvx_get_u8(kf, QVX_KF_KIND);
	uint32_t lo = qvx_get_u32(kf, QVX_KF_LO), hi = qvx_get_u32(kf, QVX_KF_HI);

	if (kind >= QVX_LK_COUNT)
		return qvx_img_bad("log field kind", kind);
	switch (kind) {
	case QVX_LK_INTERFACE:
	case QVX_LK_DESTMAC:
	case QVX_LK_SOURCEMAC:
		if (!span_ok(lo, hi, PE_COUNT(pe, QVX_PE_MAC)))
			return qvx_img_bad("log field MAC list", lo);
		break;
	case QVX_LK_DESTPORT:
	case QVX_LK_SOURCEPORT:
		if (!span_ok(lo, hi, PE_COUNT(pe, QVX_PE_PORT)))
			return qvx_img_bad("log field port list", lo);
		break;
	case QVX_LK_DESTIP:
	case QVX_LK_SOURCEIP:
		if (!span_ok(qvx_get_u16(kf, QVX_KF_IP_MASK_FIRST),
		    qvx_get_u16(kf, QVX_KF_IP_MASK_COUNT), PE_COUNT(pe, QVX_PE_IPMASK)) ||
		    !span_ok(qvx_get_u16(kf, QVX_KF_IP_RANGE_FIRST),
		    qvx_get_u16(kf, QVX_KF_IP_RANGE_COUNT), PE_COUNT(pe, QVX_PE_IPRANGE)))
			return qvx_img_bad("log field IP list", lo);
		break;
	default:
		break;
	}
	return 0;
}

static int
check_log_policies(const uint8_t *hdr, const uint8_t *pe)
{
	const uint8_t *lp = qvx_get_ptr(hdr, QVX_HDR_LOGPOL);
	uint32_t n = qvx_get_u32(hdr, QVX_HDR_NLOGPOL);

	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *p = lp + (size_t)i * QVX_LP_SIZE;
		uint32_t nf = qvx_get_u32(p, QVX_LP_NFIELDS);
		int rc;

		if (nf > QVX_IMG_MAX_LOGFIELDS)
			return qvx_img_bad("log policy field count", nf);
		for (uint32_t f = 0; f < nf; f++)
			if ((rc = check_log_field(p + QVX_LP_FIELD(f), pe)) != 0)
				return rc;
	}
	return 0;
}

/*
 * The per-set vectors (tags 7, 8, 9) and the set-to-connection-type
 * index.  The payload filter count is only known in full mode
 * (npf == UINT64_MAX skips that check).
 */
static int
check_sets(const uint8_t *fset, uint64_t npf)
{
	uint32_t nsets = qvx_get_u32(fset, QVX_FS_NSETS);
	uint32_t nct = qvx_get_u32(fset, QVX_FS_NCTYPES);
	const uint8_t *first = qvx_get_ptr(fset, QVX_FS_SET_FIRSTPF);
	const uint8_t *count = qvx_get_ptr(fset, QVX_FS_SET_NPF);
	const uint8_t *words = qvx_get_ptr(fset, QVX_FS_SET_NWORDS);

	if (nsets > QVX_IMG_MAX_SETS)
		return qvx_img_bad("filter set count", nsets);
	for (uint32_t s = 0; s < nsets; s++) {
		uint32_t ct = qvx_get_u32(fset, QVX_FS_SET_CTYPE_AT(s));

		if (npf != UINT64_MAX && !span_ok(qvx_get_u32(first, 4 * (size_t)s),
		    qvx_get_u32(count, 4 * (size_t)s), npf))
			return qvx_img_bad("filter set payload filters", s);
		/* a word index is 16 bits wide */
		if (qvx_get_u32(words, 4 * (size_t)s) > 0x10000)
			return qvx_img_bad("filter set variable words", s);
		if (ct != 0 && ct >= nct)
			return qvx_img_bad("filter set connection type", ct);
	}
	if (qvx_get_u32(fset, QVX_FS_NDYNPORT) % 2 != 0)
		return qvx_img_bad("dynamic port vector not in pairs",
		    qvx_get_u32(fset, QVX_FS_NDYNPORT));
	return 0;
}

static int
check_ctypes(const uint8_t *fset)
{
	const uint8_t *ct = qvx_get_ptr(fset, QVX_FS_CTYPES);
	uint32_t n = qvx_get_u32(fset, QVX_FS_NCTYPES);
	uint32_t nsets = qvx_get_u32(fset, QVX_FS_NSETS);

	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *c = ct + (size_t)i * QVX_CT_SIZE;

		if (qvx_get_u32(c, QVX_CT_SETID) >= nsets)
			return qvx_img_bad("connection type filter set", i);
	}
	return 0;
}

int
qvx_img_check_prefix(const uint8_t *hdr, const uint8_t *fset,
    const uint8_t *pe)
{
	int rc;

	if ((rc = check_header(hdr)) != 0 ||
	    (rc = check_packet_rules(pe, fset)) != 0 ||
	    (rc = check_log_policies(hdr, pe)) != 0 ||
	    (rc = check_sets(fset, UINT64_MAX)) != 0 ||
	    (rc = check_ctypes(fset)) != 0)
		return rc;
	return 0;
}

/* An instruction index that may be 0 for "none". */
static int
insn_ok(const uint8_t *fset, uint32_t idx)
{
	return idx == 0 || idx < qvx_get_u32(fset, QVX_FS_NINSN);
}

static int
check_ctype_programs(const uint8_t *fset)
{
	const uint8_t *ct = qvx_get_ptr(fset, QVX_FS_CTYPES);
	uint32_t n = qvx_get_u32(fset, QVX_FS_NCTYPES);

	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *c = ct + (size_t)i * QVX_CT_SIZE;

		if (!insn_ok(fset, qvx_get_u32(c, QVX_CT_FWD)) ||
		    !insn_ok(fset, qvx_get_u32(c, QVX_CT_BWD)))
			return qvx_img_bad("connection type init program", i);
	}
	return 0;
}

static int
check_contexts(const uint8_t *fset)
{
	const uint8_t *cx = qvx_get_ptr(fset, QVX_FS_CTX);
	uint32_t n = qvx_get_u32(fset, QVX_FS_NCTX);

	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *c = cx + (size_t)i * QVX_CX_SIZE;
		int32_t table = qvx_get_i32(c, QVX_CX_TABLE);
		uint32_t key = qvx_get_u32(c, QVX_CX_KEY);

		if (table < 0 || (table != 0 && !qvx_img_pool_string_ok(fset,
		    (uint32_t)table)))
			return qvx_img_bad("context table name", i);
		if (key != 0 && !qvx_img_pool_string_ok(fset, key))
			return qvx_img_bad("context key name", i);
		if (!insn_ok(fset, qvx_get_u32(c, QVX_CX_INSN)))
			return qvx_img_bad("context program", i);
	}
	return 0;
}

static int
check_pfilters(const uint8_t *fset)
{
	const uint8_t *pf = qvx_get_ptr(fset, QVX_FS_PF);
	uint32_t n = qvx_get_u32(fset, QVX_FS_NPF);
	uint32_t nctx = qvx_get_u32(fset, QVX_FS_NCTX);
	int32_t poollen = qvx_get_i32(fset, QVX_FS_POOLLEN);

	/* entry 0 is the engine's default filter */
	if (n == 0)
		return qvx_img_bad("no default payload filter", 0);
	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *p = pf + (size_t)i * QVX_PF_SIZE;
		uint32_t ctx = qvx_get_u32(p, QVX_PF_CONTEXT);

		if (ctx != 0 && ctx >= nctx)
			return qvx_img_bad("payload filter context", i);
		if (qvx_get_u32(p, QVX_PF_STRBASE) > (uint32_t)poollen)
			return qvx_img_bad("payload filter string base", i);
	}
	return 0;
}

static int
check_options(const uint8_t *fset)
{
	const uint8_t *opt = qvx_get_ptr(fset, QVX_FS_OPT);
	int16_t n = qvx_get_i16(fset, QVX_FS_NOPT);
	uint64_t datalen = qvx_get_u32(fset, QVX_FS_OPTDATALEN);

	for (int16_t i = 0; i < n; i++) {
		uint32_t type = qvx_get_u32(opt, (size_t)i * QVX_OPT_SIZE + QVX_OPT_TYPE);
		uint64_t off = qvx_get_u32(opt, (size_t)i * QVX_OPT_SIZE + QVX_OPT_OFFSET);

		if (type != QVX_OPTTYPE_URI)
			return qvx_img_bad("option type", type);
		if (off > datalen || datalen - off < QVX_URI_SIZE)
			return qvx_img_bad("option offset", off);
	}
	return 0;
}

/* Fields of a rule record that name other records. */
int
qvx_img_check_rule_record(const uint8_t *fset, const uint8_t *r)
{
	uint32_t nsets = qvx_get_u32(fset, QVX_FS_NSETS);
	uint8_t set = qvx_get_u8(r, QVX_RR_SETID);
	const uint8_t *count = qvx_get_ptr(fset, QVX_FS_SET_NPF);

	if (set >= nsets)
		return qvx_img_bad("rule filter set", set);
	if (qvx_get_u16(r, QVX_RR_PFIDX) >= qvx_get_u32(count, 4 * (size_t)set))
		return qvx_img_bad("rule payload filter", qvx_get_u16(r, QVX_RR_PFIDX));
	if (qvx_get_u32(r, QVX_RR_INSN) >= qvx_get_u32(fset, QVX_FS_NINSN))
		return qvx_img_bad("rule program", qvx_get_u32(r, QVX_RR_INSN));
	if (qvx_get_u8(r, QVX_RR_PGSLOT) >= QVX_PG_SLOTS)
		return qvx_img_bad("rule history slot", qvx_get_u8(r, QVX_RR_PGSLOT));
	return 0;
}

static int
check_events(const uint8_t *fset)
{
	const uint8_t *idx = qvx_get_ptr(fset, QVX_FS_EVIDX);
	const uint8_t *rec = qvx_get_ptr(fset, QVX_FS_EVRULES);
	uint32_t nnames = qvx_get_u32(fset, QVX_FS_NEVNAMES);
	uint32_t nrec = qvx_get_u32(fset, QVX_FS_NEVRULES);
	int rc;

	for (uint32_t i = 0; i < nnames; i++)
		if (qvx_get_u32(idx, 4 * (size_t)i) >= nrec)
			return qvx_img_bad("event index", i);
	/* the closing record bounds every scan of the table */
	if (nnames != 0 && qvx_get_u32(rec, (size_t)(nrec - 1) * QVX_RR_SIZE +
	    QVX_RR_SIGNAL) != nnames)
		return qvx_img_bad("event table not closed", nnames);
	for (uint32_t i = 0; i < nrec; i++) {
		const uint8_t *r = rec + (size_t)i * QVX_RR_SIZE;

		if (qvx_get_u32(r, QVX_RR_SIGNAL) > nnames)
			return qvx_img_bad("event record number", i);
		if (qvx_get_u32(r, QVX_RR_SIGNAL) == nnames)
			continue;  /* the closing record names no filter */
		if ((rc = qvx_img_check_rule_record(fset, r)) != 0)
			return rc;
	}
	return 0;
}

int
qvx_img_check_full(const uint8_t *hdr, const uint8_t *fset)
{
	int rc;

	(void)hdr;
	if ((rc = check_sets(fset, qvx_get_u32(fset, QVX_FS_NPF))) != 0 ||
	    (rc = check_ctype_programs(fset)) != 0 ||
	    (rc = check_contexts(fset)) != 0 ||
	    (rc = check_pfilters(fset)) != 0 ||
	    (rc = check_options(fset)) != 0 ||
	    (rc = check_events(fset)) != 0 ||
	    (rc = qvx_img_check_programs(fset)) != 0 ||
	    (rc = qvx_img_check_automata(fset)) != 0)
		return rc;
	return 0;
}
