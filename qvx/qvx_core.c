/*
 * Payload engine core: engine start and stop, the per-chunk driving loop
 * with the lazy rebuild of a connection's filters, load-time options and
 * rule-context evaluation for the firewall.
 *
 * Connection filter state:
 *
 *   fresh (cs_built 0) --qvx_process, generation differs--> rebuild:
 *     arrays allocated, stacks reset, init programs run, scan modules
 *   built (cs_gen = image generation) --new image--> rebuild again
 *   qvx_constate_reset forgets the generation (next chunk rebuilds).
 */
#include "qvx_int.h"
#include "qvx_walkform.h"

/* Options of the loaded image for the URI module (102-byte record). */
const uint8_t *qvx_uri_options;

int
qvx_init(void)
{
	/* The character tables are constant data (qvx_chartab.c). */
	qvx_modinit();
	qvx_uri_init();
	return qvx_op_init();
}

void
qvx_exit(void)
{
	qvx_table_cleanup();
	qvx_wform_release(NULL);
}

int
qvx_process_options(uint8_t *fs)
{
	int16_t n = qvx_get_i16(fs, QVX_FS_NOPT);
	const uint8_t *opt = (const uint8_t *)qvx_fs_ptr(fs, QVX_FS_OPT);
	const uint8_t *data = (const uint8_t *)qvx_fs_ptr(fs, QVX_FS_OPTDATA);
	uint32_t dlen = qvx_fs_u32(fs, QVX_FS_OPTDATALEN);
	const uint8_t *uri = NULL;
	int16_t i;

	for (i = 0; i < n && opt != NULL; i++) {
		uint32_t type = qvx_get_u32(opt, (size_t)i * QVX_OPT_SIZE + QVX_OPT_TYPE);
		uint32_t off = qvx_get_u32(opt, (size_t)i * QVX_OPT_SIZE + QVX_OPT_OFFSET);

		if (type != QVX_OPTTYPE_URI)
			return -1;
		if (data == NULL || (uint64_t)off + QVX_URI_SIZE > dlen)
			return -1;  /* the record must lie inside the option data */
		uri = data + off;
	}
	/* an image without the record brings the default URI options back */
	qvx_uri_options = uri;
	qvx_uri_set_options(uri);
	qvx_op_set_options(fs);
	qvx_wform_load(fs);
	return 0;
}

void
qvx_release_options(const uint8_t *fs)
{
	if (fs != NULL)
		qvx_wform_release(fs);
}

/*
 * After a failed hand-over, modules may still hold pending data that
 * points into this chunk's buffers; nothing of it may survive the chunk.
 */
static void
qvx_drop_pending(struct qvx_bag *bag, struct qvx_dirstate *dir)
{
	struct qvx_module *m;

	for (m = dir->qd_bottom; m != NULL; m = m->qm_next) {
		m->qm_data = NULL;
		m->qm_len = 0;
		m->qm_pendlink = NULL;
	}
	bag->qb_pending = NULL;
}

static void
qvx_release_tagbuf(struct qvx_dirstate *dir)
{
	if (dir->qd_tagbuf != NULL) {
		qvx_tagbuf_free(dir->qd_tagbuf);
		dir->qd_tagbuf = NULL;
		dir->qd_taglen = 0;
	}
}

/* Lays out the connection's filter sets; the number of filter slots, or
 * -1 when it does not fit the 16-bit slot numbers. */
static int32_t
qvx_layout_sets(struct qvx_constate *cs, const uint8_t *fs, uint32_t *nvars)
{
	uint32_t nsets = qvx_fs_u32(fs, QVX_FS_NSETS), k, slot = 1, var = 0;
	const uint32_t *npf = qvx_fs_ptr(fs, QVX_FS_SET_NPF);
	const uint32_t *nwords = qvx_fs_ptr(fs, QVX_FS_SET_NWORDS);

	for (k = 0; k < QVX_MAXSETS; k++) {
		uint8_t id = cs->cs_desc.cd_sets[k];

		if (id == 0 || id >= nsets || npf == NULL || nwords == NULL)
			break;
		cs->cs_setslot[k] = (uint16_t)slot;
		cs->cs_setvar[k] = (uint16_t)var;
		cs->cs_setnvar[k] = (uint16_t)nwords[id];
		slot += npf[id];
		var += nwords[id];
		if (slot > 0xffff || var > 0xffff || nwords[id] > 0xffff)
			return -1;
	}
	cs->cs_nsets = k;
	*nvars = var;
	return (int32_t)slot;
}

static int
qvx_alloc_arrays(struct qvx_constate *cs, uint32_t nslots, uint32_t nvars)
{
	size_t rsz = sizeof(struct qvx_regblock) * nslots;
	size_t hsz = sizeof(struct qvx_pghist) * nslots;
	size_t vsz = sizeof(uint32_t) * (nvars ? nvars : 1);
	uint8_t *one = zr_zalloc(rsz + hsz + vsz);

	if (one != NULL) {
		cs->cs_regs = (struct qvx_regblock *)one;
		cs->cs_hist = (struct qvx_pghist *)(one + rsz);
		cs->cs_vars = (uint32_t *)(one + rsz + hsz);
	} else {
		cs->cs_regs = zr_zalloc(rsz);
		cs->cs_hist = zr_zalloc(hsz);
		cs->cs_vars = zr_zalloc(vsz);
		cs->cs_flags |= QVX_CSF_SPLIT;
		if (cs->cs_regs == NULL || cs->cs_hist == NULL || cs->cs_vars == NULL) {
			zr_free(cs->cs_regs);
			zr_free(cs->cs_hist);
			zr_free(cs->cs_vars);
			cs->cs_regs = NULL;
			cs->cs_hist = NULL;
			cs->cs_vars = NULL;
			cs->cs_flags &= (uint8_t)~QVX_CSF_SPLIT;
			return -1;
		}
	}
	cs->cs_nslots = nslots;
	cs->cs_nvars = nvars;
	return 0;
}

/* Runs an init program with the given direction, position 0, payload
 * filter 0 and register block 0 current. */
static int
qvx_run_init(struct qvx_bag *bag, struct qvx_dirstate *dir, uint32_t prog, const char *note)
{
	struct qvx_dirstate *saved = bag->qb_dir;
	struct qvx_module *cur = bag->qb_cur;
	int st;

	bag->qb_dir = dir;
	bag->qb_cur = NULL;
	bag->qb_pos = 0;
	bag->qb_rule = NULL;
	bag->qb_filter = qvx_pfilter(bag->qb_fs, 0);
	bag->qb_regs = &bag->qb_cs->cs_regs[0];
	st = execblock(bag, prog);
	bag->qb_dir = saved;
	bag->qb_cur = cur;
	if (st != 0)
		return qvx_log_err(bag, QVX_ERR_NOMEM, 0, NULL, note);
	return 0;
}

static int
qvx_run_inits(struct qvx_bag *bag)
{
	const uint8_t *fs = bag->qb_fs;
	struct qvx_constate *cs = bag->qb_cs;
	const uint8_t *ct = qvx_fs_ptr(fs, QVX_FS_CTYPES);
	uint32_t nct = qvx_fs_u32(fs, QVX_FS_NCTYPES), k;
	int rc;

	for (k = 0; k < cs->cs_nsets; k++) {
		uint8_t id = cs->cs_desc.cd_sets[k];
		uint32_t idx = qvx_fs_u32(fs, QVX_FS_SET_CTYPE_AT(id));
		const uint8_t *rec;
		uint32_t fwd, bwd;

		if (ct == NULL || idx >= nct)
			continue;
		rec = ct + (size_t)idx * QVX_CT_SIZE;
		if (qvx_get_u16(rec, QVX_CT_SETID) != id)
			continue;
		fwd = qvx_get_u32(rec, QVX_CT_FWD);
		bwd = qvx_get_u32(rec, QVX_CT_BWD);
		if (fwd != 0 && (rc = qvx_run_init(bag, &cs->cs_fwd, fwd, "fwd-init")) != 0)
			return rc;
		if (bwd != 0 && (rc = qvx_run_init(bag, &cs->cs_bwd, bwd, "bwd-init")) != 0)
			return rc;
	}
	return 0;
}

/* Gives an empty stack its scan module. */
static int
qvx_default_scan(struct qvx_bag *bag, struct qvx_dirstate *dir, const char *note)
{
	struct qvx_dirstate *saved = bag->qb_dir;
	struct qvx_module *cur = bag->qb_cur;
	int rc = 0;

	if (dir->qd_bottom != &dir->qd_top)
		return 0;
	bag->qb_dir = dir;
	bag->qb_cur = dir->qd_bottom;
	if (qvx_modinsert(bag, QVX_MOD_SCAN, 0) != 0)
		rc = qvx_log_err(bag, QVX_ERR_NOMEM, 0, NULL, note);
	bag->qb_dir = saved;
	bag->qb_cur = cur;
	return rc;
}

static int
qvx_rebuild(struct qvx_bag *bag)
{
	struct qvx_constate *cs = bag->qb_cs;
	const uint8_t *fs = bag->qb_fs;
	uint32_t nvars = 0;
	int32_t nslots;
	int rc;

	if (cs->cs_built)
		qvx_constate_cleanup(cs);
	nslots = qvx_layout_sets(cs, fs, &nvars);
	if (nslots < 0 || qvx_alloc_arrays(cs, (uint32_t)nslots, nvars) != 0) {
		cs->cs_nsets = 0;
		return qvx_log_err(bag, QVX_ERR_NOMEM, 0, NULL, "fs-alloc");
	}
	qvx_dir_reset(&cs->cs_fwd, NULL);
	qvx_dir_reset(&cs->cs_bwd, &cs->cs_fwd);
	cs->cs_gen = qvx_fs_u32(fs, QVX_FS_GEN);
	cs->cs_built = 1;
	bag->qb_cur = NULL;
	if ((rc = qvx_run_inits(bag)) != 0)
		return rc;
	if (nslots > 1) {
		if ((rc = qvx_default_scan(bag, &cs->cs_fwd, "fwd-definit")) != 0)
			return rc;
		if ((rc = qvx_default_scan(bag, &cs->cs_bwd, "bwd-definit")) != 0)
			return rc;
	}
	bag->qb_dir->qd_nedits = 0;
	return 0;
}

static int
process_chunk(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_constate *cs = bag->qb_cs;
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *bottom;
	int rc;

	ZR_ASSERT(cs != NULL && dir != NULL && bag->qb_fs != NULL);
	bag->qb_tally->tl_bytes_in += len;
	if (bag->qb_firstdata == NULL) {
		bag->qb_pact = 0;
		bag->qb_outbytes = 0;
		bag->qb_out0.or_next = NULL;
		bag->qb_out0.or_len = 0;
		bag->qb_out0.or_data = data;
		bag->qb_outhead = bag->qb_outtail = &bag->qb_out0;
		bag->qb_firstdata = data;
	}
	bag->qb_flags |= QVX_BAGF_NEWCHUNK;
	bag->qb_chunk = data;
	bag->qb_chunkpos = dir->qd_pos;
	if (!cs->cs_built || qvx_fs_u32(bag->qb_fs, QVX_FS_GEN) != cs->cs_gen) {
		rc = qvx_rebuild(bag);
		if (rc != 0)
			return rc;
	}
	cs->cs_creg[1] = bag->qb_time;  /* r9 */
	cs->cs_creg[2]++;               /* r10 */
	bottom = dir->qd_bottom;
	bottom->qm_data = data;
	bottom->qm_len = len;
	bag->qb_cur = bottom;
	bag->qb_pending = NULL;
	bag->qb_rule = NULL;
	bag->qb_filter = NULL;
	bag->qb_regs = &cs->cs_regs[0];
	rc = data != NULL ? qvx_push_sync(bag) : 0;
	bottom->qm_data = NULL;
	bottom->qm_len = 0;
	if (rc != 0) {
		qvx_drop_pending(bag, dir);
		qvx_release_tagbuf(dir);
		return rc;
	}
	if (bag->qb_pact != 0) {
		const uint8_t *pf = bag->qb_pactfilter;
		const uint8_t *note = NULL;
		uint32_t nlen = 0;

		qvx_pool_str(bag->qb_fs, bag->qb_pactnote, &note, &nlen);
		qvx_log_action_chk(bag, (int)bag->qb_pact, pf, bag->qb_pactpos,
		    (const char *)note, (int)nlen);
		bag->qb_pact = 0;
		if (!bag->qb_passive && !(qvx_pf_flags(pf) & QVX_PFF_PASSIVE)) {
			qvx_release_tagbuf(dir);
			return 1;
		}
	}
	dir->qd_pos += len;
	return 0;
}

/* The call's stats additions are tallied and go to the stats at its end. */
int
qvx_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_tally tally = { 0 };
	int rc;

	if (bag->qb_flags & QVX_BAGF_TALLY)
		return process_chunk(bag, data, len);
	bag->qb_tally = &tally;
	bag->qb_flags |= QVX_BAGF_TALLY;
	rc = process_chunk(bag, data, len);
	bag->qb_flags &= (uint8_t)~QVX_BAGF_TALLY;
	bag->qb_tally = NULL;
	qvx_tally_flush(&tally);
	return rc;
}

/* ---- rule context evaluation for the firewall ---- */

/* The IPv6 warning is printed at most once per this many seconds of uptime. */
#define QVX_IPV6_WARN_SEC 60

/* 1 when the IPv6 warning may be printed now; claims the next window. */
static int
qvx_ipv6_warning_due(void)
{
	static uint32_t quiet_until; /* uptime s; 0: never printed */
	uint32_t now = zr_system_uptime_sec();
	uint32_t until = __atomic_load_n(&quiet_until, __ATOMIC_RELAXED);
	uint32_t next = now + QVX_IPV6_WARN_SEC;

	if (until != 0 && (int32_t)(now - until) < 0)
		return 0;
	return __atomic_compare_exchange_n(&quiet_until, &until, next != 0 ? next : 1, 0,
	    __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

static struct qvx_constate *
qvx_reval_state(const struct qvx_ctxpkt *p)
{
	struct qvx_conndesc d;

	memset(&d, 0, sizeof(d));
	if (p->cp_ipv6) {
		if (qvx_ipv6_warning_due())
			zr_warn("Wouldn't it be nice if we did IPv6!\n");
	} else {
		d.cd_saddr = p->cp_saddr;
		d.cd_daddr = p->cp_daddr;
		d.cd_proto = p->cp_proto;
		if (p->cp_hasports) {
			d.cd_sport = p->cp_sport;
			d.cd_dport = p->cp_dport;
		}
	}
	d.cd_incoming = (uint16_t)(p->cp_dir & 1);
	return qvx_constate_alloc(&d);
}

int
qvx_context_reval(const uint8_t *fs, uint8_t *ctx, struct qvx_constate *cs,
    const struct qvx_ctxpkt *p)
{
	struct qvx_bag bag;
	struct qvx_constate *tmp = NULL;
	int result = 0;

	memset(&bag, 0, sizeof(bag));
	bag.qb_time = p->cp_time;
	bag.qb_ifindex = p->cp_ifindex;
	bag.qb_tzadj = p->cp_tzadj;
	bag.qb_passive = p->cp_passive;
	bag.qb_pkt = p->cp_pkt;
	bag.qb_fs = fs;
	if (cs == NULL) {
		tmp = cs = qvx_reval_state(p);
		if (cs == NULL)
			return 0;
	}
	bag.qb_cs = cs;
	bag.qb_dir = &cs->cs_fwd;
	if (qvx_process(&bag, NULL, 0) == 0) {
		uint32_t prog = qvx_get_u32(ctx, QVX_CX_INSN);

		if (prog != 0) {
			bag.qb_filter = qvx_pfilter(fs, 0);
			bag.qb_regs = &cs->cs_regs[0];
			bag.qb_pos = 0;
			bag.qb_cur = NULL;
			execblock(&bag, prog);
		}
		result = cs->cs_regs[0].rb_r[3] != 0;
	}
	if (result)
		ctx[QVX_CX_FLAGS] |= QVX_CXF_CACHED;
	else
		ctx[QVX_CX_FLAGS] &= (uint8_t)~QVX_CXF_CACHED;
	qvx_docleanup(&bag);
	if (tmp != NULL)
		qvx_constate_free(tmp);
	return result;
}
