/*
 * qvc_contype.c - connection types (conType) and SSL configurations
 * (sslConfig), their grouping into internal connection types, dynamic
 * ports, and the per-port check after the parse (analyze_contypes).
 *
 * A connection type is a group of one or more records (elements with
 * more="1" continue the group). When the group is complete its records are
 * sorted by port; a group equal to an earlier one is dropped and its
 * manager number mapped to the earlier internal type, otherwise it gets the
 * next internal number (1..254). SSL configurations carry internal type 0.
 */
#include "qvc.h"

#include <stdlib.h>
#include <string.h>

/* The attributes of one conType/sslConfig element. */
struct qvc_ctattrs {
	const char *port, *ip, *dport;
	int64_t qvm_ctype;   /* ctype, -1 when not given */
	int64_t qvm_id;      /* qvm_id, -1 when not given */
	int more;
	int have_port;       /* a port or range was read */
};

/* Exact dotted IPv4 in host order; 0 on success, else an error was reported. */
static int qvc_parse_exact_ip(struct qvc_parse *pinfo, const char *s, uint32_t *out)
{
	uint32_t v = 0;
	const char *p = s;

	for (int i = 0; i < 4; i++) {
		char *e;
		unsigned long f;
		if (*p == '*' || strchr(p, '/') != NULL) {
			errf(pinfo, "mask not allowed, exact ip address is required");
			return -1;
		}
		if (*p < '0' || *p > '9')
			break;
		f = strtoul(p, &e, 10);
		if (f > 255 || e == p)
			break;
		v = v << 8 | (uint32_t)f;
		p = e;
		if (i < 3) {
			if (*p != '.')
				break;
			p++;
		} else if (*p == '\0') {
			*out = v;
			return 0;
		}
	}
	errf(pinfo, "unexpected ip format, expected xx.xx.xx.xx or xx.xx.xx.*");
	return -1;
}

static void qvc_parse_port(struct qvc_parse *pinfo, struct qvc_contype *r, struct qvc_ctattrs *a, const char *s)
{
	char *e;
	unsigned long lo, hi;

	if (!(r->flags & (QVX_CTF_TCP | QVX_CTF_UDP)) || (r->flags & QVX_CTF_ICMPTYPE)) {
		errf(pinfo, "tcp or udp required for port range");
		return;
	}
	lo = strtoul(s, &e, 10);
	hi = lo;
	if (e != s && *e == '-') {
		const char *h = e + 1;
		hi = strtoul(h, &e, 10);
		if (e == h)
			e = (char *)s;   /* no number after '-' */
	}
	if (e == s || *e != '\0' || lo > 65535 || hi > 65535) {
		errf(pinfo, "error parsing port/port range");
		return;
	}
	r->lo = (uint32_t)lo;
	r->hi = (uint32_t)hi;
	a->have_port = 1;
}

static void qvc_ct_read_attrs(struct qvc_parse *pinfo, struct qvc_contype *r, struct qvc_ctattrs *a, const char **atts)
{
	for (; atts[0] != NULL; atts += 2) {
		const char *n = atts[0], *v = atts[1];
		uint8_t bit = 0;
		if (strcmp(n, "inbound") == 0)
			bit = QVX_CTF_INBOUND;
		else if (strcmp(n, "tcp") == 0)
			bit = QVX_CTF_TCP;
		else if (strcmp(n, "udp") == 0)
			bit = QVX_CTF_UDP;
		if (bit != 0) {
			if (intattr(v) & 1)
				r->flags |= bit;
			else
				r->flags &= (uint8_t)~bit;
		} else if (strcmp(n, "more") == 0) {
			a->more = boolattr(v);
		} else if (strcmp(n, "id") == 0) {
			r->id = (uint32_t)intattr(v);
		} else if (strcmp(n, "interfaces") == 0) {
			r->ifmask = (uint32_t)intattr(v);
		} else if (strcmp(n, "specificIP") == 0) {
			a->ip = v;
		} else if (strcmp(n, "icmp_type") == 0) {
			r->flags |= QVX_CTF_ICMPTYPE;
			r->icmp_type = (uint16_t)intattr(v);
		} else if (strcmp(n, "ctype") == 0) {
			a->qvm_ctype = intattr(v);
		} else if (strcmp(n, "qvm_id") == 0) {
			a->qvm_id = intattr(v);
		} else if (strcmp(n, "name") == 0) {
			erfu_set(&pinfo->erfu.apptype, v);
			((struct qvx_insn *)qvc_vec_at(&pinfo->insn, pinfo->insn.n - 1))->qi_op1 = (int32_t)addstr_nt(pinfo, v);
		} else if (strcmp(n, "dynamic_port") == 0) {
			a->dport = v;
		} else if (strcmp(n, "port") == 0) {
			a->port = v;
		}
	}
}

/* Checks of one record; 0 when it may be added. */
static int qvc_ct_check(struct qvc_parse *pinfo, struct qvc_contype *r, struct qvc_ctattrs *a, int ssl)
{
	int ok = 1;

	if (a->ip != NULL && qvc_parse_exact_ip(pinfo, a->ip, &r->ip) != 0)
		ok = 0;
	if (a->port != NULL)
		qvc_parse_port(pinfo, r, a, a->port);
	if (!(r->flags & QVX_CTF_ICMPTYPE) && (!a->have_port || r->hi < r->lo)) {
		errf(pinfo, "invalid port range");
		ok = 0;
	}
	if (ssl) {
		if (a->ip != NULL && r->lo != r->hi) {
			errf(pinfo, "port range not supported for ssl config with specificip");
			ok = 0;
		}
		if (r->id == 0) {
			errf(pinfo, "ssl config id cannot be 0");
			ok = 0;
		}
		if (a->qvm_ctype >= 0) {
			errf(pinfo, "ssl config ctype should not be specified");
			ok = 0;
		}
	} else if (pinfo->ct_qvm < 0 && a->qvm_ctype < 0) {
		errf(pinfo, "no ctype specified");
		ok = 0;
	}
	return ok ? 0 : -1;
}

/* The virtual port of a dynamic port definition; -1 after an error. */
static int64_t qvc_dport_define(struct qvc_parse *pinfo, const char *name, const struct qvc_ctattrs *a)
{
	int64_t vport, owner;

	if (a->qvm_id < 0) {
		errf(pinfo, "dynamic port but no dport_id defined");
		return -1;
	}
	if (smap_find(&pinfo->dport_def, name, &vport)) {
		if (!imap_find(&pinfo->dport_owner, vport, &owner) || owner != pinfo->ct_qvm) {
			errf(pinfo, "duplicate dynamic port definition");
			return -1;
		}
		return vport;      /* the same connection type names it again */
	}
	if (smap_find(&pinfo->dport_ref, name, &vport))
		(void)smap_del(&pinfo->dport_ref, name);
	else
		vport = pinfo->dport_next++;
	(void)smap_add(&pinfo->dport_def, name, vport);
	(void)imap_add(&pinfo->dport_owner, vport, pinfo->ct_qvm);
	*(uint32_t *)qvc_vec_push(&pinfo->dports) = (uint32_t)a->qvm_id;
	*(uint32_t *)qvc_vec_push(&pinfo->dports) = (uint32_t)vport;
	return vport;
}

uint32_t qvc_dport_reference(struct qvc_parse *pinfo, const char *name)
{
	int64_t vport;

	if (smap_find(&pinfo->dport_def, name, &vport) || smap_find(&pinfo->dport_ref, name, &vport))
		return (uint32_t)vport;
	vport = pinfo->dport_next++;
	(void)smap_add(&pinfo->dport_ref, name, vport);
	return (uint32_t)vport;
}

static int cmp_contype(const void *a, const void *b)
{
	const struct qvc_contype *x = a, *y = b;

	if (x->lo != y->lo)
		return x->lo < y->lo ? -1 : 1;
	if (x->hi != y->hi)
		return x->hi < y->hi ? -1 : 1;
	return 0;
}

/*
 * Two groups are equal when they have the same count and, record by record,
 * the same protocol and direction flags and ports. The interface mask, the
 * specific address and the ICMP type are compared too: types that differ in
 * them classify different traffic and must not share an internal type.
 */
static int qvc_group_equal(struct qvc_parse *pinfo, uint32_t a, uint32_t b, uint32_t n)
{
	const uint8_t m = QVX_CTF_ICMPTYPE | QVX_CTF_TCP | QVX_CTF_UDP | QVX_CTF_INBOUND;

	for (uint32_t i = 0; i < n; i++) {
		const struct qvc_contype *x = qvc_vec_at(&pinfo->contypes, a + i), *y = qvc_vec_at(&pinfo->contypes, b + i);
		if ((x->flags & m) != (y->flags & m) || x->lo != y->lo || x->hi != y->hi ||
		    x->ifmask != y->ifmask || x->ip != y->ip || x->icmp_type != y->icmp_type)
			return 0;
	}
	return 1;
}

static void qvc_set_ictype(struct qvc_parse *pinfo, uint32_t first, uint32_t n, uint32_t ictype)
{
	for (uint32_t i = 0; i < n; i++)
		((struct qvc_contype *)qvc_vec_at(&pinfo->contypes, first + i))->ictype = ictype;
}

static void qvc_group_add(struct qvc_parse *pinfo, uint32_t first, uint32_t count, uint32_t ictype, int ssl)
{
	pinfo->ct_groups = grow(pinfo->ct_groups, &pinfo->ct_groups_cap, pinfo->ct_ngroups + 1, sizeof(*pinfo->ct_groups));
	pinfo->ct_groups[pinfo->ct_ngroups++] = (struct qvc_ctgroup){first, count, ictype, ssl};
}

/* Ends the open group: sort, then share an equal earlier type or number it. */
static void ctmap_group(struct qvc_parse *pinfo, uint32_t first, uint32_t n, int64_t qvm)
{
	qsort(qvc_vec_at(&pinfo->contypes, first), n, sizeof(struct qvc_contype), cmp_contype);
	if (pinfo->ct_ssl) {
		pinfo->ct_first[0] = first;      /* each SSL configuration replaces the last */
		qvc_set_ictype(pinfo, first, n, 0);
		qvc_group_add(pinfo, first, n, 0, 1);
		return;
	}
	for (uint32_t g = 0; g < pinfo->ct_ngroups; g++) {
		const struct qvc_ctgroup *e = &pinfo->ct_groups[g];
		if (e->ssl || e->count != n || !qvc_group_equal(pinfo, e->first, first, n))
			continue;
		pinfo->contypes.n = first;       /* drop the new records */
		if (pinfo->cfg.statsfp)
			fprintf(pinfo->cfg.statsfp, "compressing qvm_ctype %d to equivalent ctype %d (internal)\n", (int)qvm,
				(int)e->ictype);
		if (imap_add(&pinfo->ct_map, qvm, e->ictype) != 0)
			errf(pinfo, "duplicate or out of order contype definitions");
		if (pinfo->ct_qvm_of[e->ictype] < 0)
			pinfo->ct_qvm_of[e->ictype] = qvm;   /* a preload type gets a name */
		return;
	}
	if (pinfo->ct_count >= QVC_MAX_CTYPES - 1) {
		/* Internal number 255 and above do not fit the driver's table. */
		errf(pinfo, "too many application types");
		pinfo->contypes.n = first;
		return;
	}
	pinfo->ct_first[pinfo->ct_count] = first;
	qvc_set_ictype(pinfo, first, n, pinfo->ct_count);
	qvc_group_add(pinfo, first, n, pinfo->ct_count, 0);
	pinfo->ct_qvm_of[pinfo->ct_count] = qvm;
	if (pinfo->cfg.statsfp)
		fprintf(pinfo->cfg.statsfp, "mapping qvm_ctype %d to internal ctype %d (internal)\n", (int)qvm, (int)pinfo->ct_count);
	if (imap_add(&pinfo->ct_map, qvm, pinfo->ct_count) != 0)
		errf(pinfo, "duplicate or out of order contype definitions");
	pinfo->ct_count++;
}

/*
 * After the preload's records replaced the (empty) table: rebuild the
 * completed groups from them, so that a document type equal to a preload
 * type is compressed into it. A group is a run of records of one internal
 * type starting at that type's first record. The image does not carry the
 * manager numbers; a preload type is named by the first document type
 * compressed into it, or by its internal number until then.
 */
void qvc_contype_adopt(struct qvc_parse *pinfo)
{
	uint32_t i = 0, n = pinfo->contypes.n;

	pinfo->ct_ngroups = 0;
	for (uint32_t t = 0; t < QVC_MAX_CTYPES; t++)
		pinfo->ct_qvm_of[t] = -1;
	while (i < n) {
		const struct qvc_contype *r = qvc_vec_at(&pinfo->contypes, i);
		int ssl = (r->flags & QVX_CTF_SSL) != 0;
		uint32_t t = r->ictype, j = i + 1;

		while (j < n) {
			const struct qvc_contype *x = qvc_vec_at(&pinfo->contypes, j);
			if (x->ictype != t || ((x->flags & QVX_CTF_SSL) != 0) != ssl)
				break;
			j++;
		}
		if (ssl)
			qvc_group_add(pinfo, i, j - i, 0, 1);
		else if (t >= 1 && t < pinfo->ct_count && pinfo->ct_first[t] == i)
			qvc_group_add(pinfo, i, j - i, t, 0);
		i = j;
	}
}

static void ctmap_add(struct qvc_parse *pinfo)
{
	uint32_t first = pinfo->ct_group, n = pinfo->contypes.n - first;
	int64_t qvm = pinfo->ct_qvm;

	pinfo->ct_qvm = -1;
	if (n > 0)
		ctmap_group(pinfo, first, n, qvm);
	/* The next group starts after what this one kept. */
	pinfo->ct_group = pinfo->contypes.n;
}

void qvc_contype_start(struct qvc_parse *pinfo, const char *name, const char **atts)
{
	struct qvc_contype r;
	struct qvc_ctattrs a = {.qvm_ctype = -1, .qvm_id = -1};
	int ssl = strcmp(name, "sslConfig") == 0;

	memset(&r, 0, sizeof(r));
	r.ifmask = 0xffffffffu;
	if (ssl)
		r.flags = QVX_CTF_SSL | QVX_CTF_INBOUND | QVX_CTF_TCP;
	qvc_ct_read_attrs(pinfo, &r, &a, atts);
	if (pinfo->contypes.n == pinfo->ct_group) {     /* a new group starts */
		pinfo->ct_ssl = ssl;
		pinfo->ct_qvm = a.qvm_ctype;
	}
	pinfo->ct_more = a.more;
	if (qvc_ct_check(pinfo, &r, &a, ssl) != 0)
		return;
	if (a.dport != NULL) {
		int64_t vport = qvc_dport_define(pinfo, a.dport, &a);
		if (vport >= 0) {
			if (!(r.lo == 0 && r.hi == 65535)) {
				*(struct qvc_contype *)qvc_vec_push(&pinfo->contypes) = r;
			}
			r.lo = r.hi = (uint32_t)vport;
		}
	}
	*(struct qvc_contype *)qvc_vec_push(&pinfo->contypes) = r;
}

void qvc_contype_end(struct qvc_parse *pinfo)
{
	if (!pinfo->ct_more)
		ctmap_add(pinfo);
	erfu_set(&pinfo->erfu.apptype, NULL);
}

void qvc_contype_pack(const struct qvc_contype *c, uint8_t *out)
{
	memset(out, 0, QVX_CT_SIZE);
	qvx_put_u32(out, QVX_CT_LOPORT, c->lo);
	qvx_put_u32(out, QVX_CT_HIPORT, c->hi);
	qvx_put_u32(out, QVX_CT_IFMASK, c->ifmask);
	qvx_put_u32(out, QVX_CT_ADDR, c->ip);
	out[QVX_CT_FLAGS] = c->flags;
	qvx_put_u16(out, QVX_CT_ICMPTYPE, c->icmp_type);
	qvx_put_u32(out, QVX_CT_SSLID, c->id);
	qvx_put_u32(out, QVX_CT_SETID, c->ictype);
	qvx_put_u32(out, QVX_CT_FWD, c->fwd);
	qvx_put_u32(out, QVX_CT_BWD, c->bwd);
}

void qvc_contype_unpack(const uint8_t *in, struct qvc_contype *c)
{
	memset(c, 0, sizeof(*c));
	c->lo = qvx_get_u32(in, QVX_CT_LOPORT);
	c->hi = qvx_get_u32(in, QVX_CT_HIPORT);
	c->ifmask = qvx_get_u32(in, QVX_CT_IFMASK);
	c->ip = qvx_get_u32(in, QVX_CT_ADDR);
	c->flags = qvx_get_u8(in, QVX_CT_FLAGS);
	c->icmp_type = qvx_get_u16(in, QVX_CT_ICMPTYPE);
	c->id = qvx_get_u32(in, QVX_CT_SSLID);
	c->ictype = qvx_get_u32(in, QVX_CT_SETID);
	c->fwd = qvx_get_u32(in, QVX_CT_FWD);
	c->bwd = qvx_get_u32(in, QVX_CT_BWD);
}

/* ---- per-port check ---- */

struct qvc_ctev { uint32_t port; uint32_t rec; int add; };

static int qvc_cmp_ev(const void *a, const void *b)
{
	const struct qvc_ctev *x = a, *y = b;
	if (x->port != y->port)
		return x->port < y->port ? -1 : 1;
	/* Additions first at equal ports. The order does not change what is
	 * reported: a port's counts are read after all of its events. */
	return y->add - x->add;
}

struct qvc_portcount { uint32_t tcp[2], udp[2], ssl[2], total, dup_types; uint32_t per_type[QVC_MAX_CTYPES]; };

static void qvc_port_apply(struct qvc_portcount *pc, const struct qvc_contype *r, int d)
{
	int in = (r->flags & QVX_CTF_INBOUND) != 0;

	pc->total += (uint32_t)d;
	if (r->flags & QVX_CTF_SSL) {
		if (r->ip == 0)
			pc->ssl[in] += (uint32_t)d;
		return;
	}
	if (r->flags & QVX_CTF_TCP)
		pc->tcp[in] += (uint32_t)d;
	if (r->flags & QVX_CTF_UDP)
		pc->udp[in] += (uint32_t)d;
	if (d > 0 && ++pc->per_type[r->ictype] == 2)
		pc->dup_types++;
	if (d < 0 && pc->per_type[r->ictype]-- == 2)
		pc->dup_types--;
}

static void qvc_port_report(struct qvc_parse *pinfo, const struct qvc_portcount *pc, uint32_t port)
{
	if (pc->dup_types > 0) {
		for (uint32_t t = 0; t < QVC_MAX_CTYPES; t++)
			if (pc->per_type[t] >= 2)
				errf(pinfo, "application type %d has duplicate ports or overlapping port ranges for port %d",
				     (int)(pinfo->ct_qvm_of[t] >= 0 ? pinfo->ct_qvm_of[t] : (int64_t)t), (int)port);
	}
	if (pc->tcp[0] > 8 || pc->tcp[1] > 8 || pc->udp[0] > 8 || pc->udp[1] > 8)
		errf(pinfo, "too many application types apply to port %d", (int)port);
	if (pc->ssl[0] > 1 || pc->ssl[1] > 1)
		errf(pinfo, "ambiguous ssl config, multiple apply to %d", (int)port);
	if (pinfo->cfg.statsfp && pc->total > 1) {
		fprintf(pinfo->cfg.statsfp, "port %d IN has ctypes  %d (tcp) %d (udp) %d (ssl)\n", (int)port, (int)pc->tcp[1],
			(int)pc->udp[1], (int)pc->ssl[1]);
		fprintf(pinfo->cfg.statsfp, "port %d OUT has ctypes  %d (tcp) %d (udp) %d (ssl)\n", (int)port, (int)pc->tcp[0],
			(int)pc->udp[0], (int)pc->ssl[0]);
	}
}

/*
 * For every port 0..65534, the records whose range covers it. A sweep over
 * the range ends keeps the counts, so the cost is the number of records plus
 * the number of covered ports, not their product.
 */
void analyze_contypes(struct qvc_parse *pinfo)
{
	struct qvc_ctev *ev;
	struct qvc_portcount *pc;
	uint32_t nev = 0, e = 0;

	/* Held by the state while the check runs: an error limit reached here
	 * leaves it through qvc_fail, and qvc_parse_release frees them. */
	pinfo->port_counts = pc = qvc_xmalloc(sizeof(*pc));
	pinfo->port_events = ev = qvc_xmalloc(sizeof(*ev) * 2 * ((size_t)pinfo->contypes.n + 1));
	for (uint32_t i = 0; i < pinfo->contypes.n; i++) {
		const struct qvc_contype *r = qvc_vec_at(&pinfo->contypes, i);
		if ((r->flags & QVX_CTF_ICMPTYPE) || r->lo > 65534 || r->ictype >= QVC_MAX_CTYPES)
			continue;
		ev[nev++] = (struct qvc_ctev){r->lo, i, 1};
		ev[nev++] = (struct qvc_ctev){(r->hi > 65534 ? 65535 : r->hi + 1), i, 0};
	}
	qsort(ev, nev, sizeof(*ev), qvc_cmp_ev);
	for (uint32_t port = 0; port < 65535 && e < nev; port++) {
		while (e < nev && ev[e].port == port) {
			qvc_port_apply(pc, qvc_vec_at(&pinfo->contypes, ev[e].rec), ev[e].add ? 1 : -1);
			e++;
		}
		if (pc->total > 0)
			qvc_port_report(pinfo, pc, port);
	}
	free(ev);
	free(pc);
	pinfo->port_events = pinfo->port_counts = NULL;
}
