/*
 * Stream modules: the module table, building and dismantling a
 * direction's stack, and the scan module that searches a direction's
 * stream with the filter set's pattern automaton (the base64, uri and
 * zed modules are qvx_base64.c, qvx_uri.c and qvx_zed.c).
 *
 * Stack of one direction (bottom first receives the data):
 *
 *   qd_bottom -> m0 -> m1 -> ... -> qd_top (type 0, qvx_fntop)
 *
 * An empty stack is the top record alone (qd_bottom == &qd_top).
 */
#include "qvx_int.h"

#define QVX_SCAN_BLOCK 2048

static int scan_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len);
static struct qvx_module *create_scan(struct qvx_bag *bag);

struct qvx_modrow {
	const char *mr_name;
	struct qvx_module *(*mr_create)(struct qvx_bag *);
	int (*mr_destroy)(struct qvx_bag *, struct qvx_module *);
};

/*
 * Module table, indexed by type.
 */
static const struct qvx_modrow qvx_mod_tab[QVX_MOD_NTYPES + 1] = {
	{ "top", NULL, NULL },
	{ "scan", create_scan, destroy_scan },
	{ "lex", create_lex, destroy_lex },
	{ "base64", create_base64, destroy_base64 },
	{ "uri", create_uri, destroy_uri },
	{ "zed", zedmod_create, zedmod_destroy },
	{ NULL, NULL, NULL },
};

#define QVX_MODNAME_ROW(id, name, num) name,
const char *const qvx_mod_names[QVX_MOD_NTYPES] = { QVX_MODULE_LIST(QVX_MODNAME_ROW) };
#undef QVX_MODNAME_ROW

void
qvx_modinit(void)
{
	b64_init();
}

void
qvx_dir_reset(struct qvx_dirstate *dir, const struct qvx_dirstate *settings)
{
	memset(&dir->qd_top, 0, sizeof(dir->qd_top));
	dir->qd_top.qm_type = QVX_MOD_TOP;
	dir->qd_top.qm_process = settings ? settings->qd_top.qm_process : qvx_fntop;
	dir->qd_bottom = &dir->qd_top;
}

struct qvx_module *
qvx_mod_create(struct qvx_bag *bag, unsigned type)
{
	if (type < 1 || type >= QVX_MOD_NTYPES || qvx_mod_tab[type].mr_create == NULL)
		return NULL;
	return qvx_mod_tab[type].mr_create(bag);
}

int
qvx_mod_destroy(struct qvx_bag *bag, struct qvx_module *m)
{
	if (m->qm_type < 1 || m->qm_type >= QVX_MOD_NTYPES || qvx_mod_tab[m->qm_type].mr_destroy == NULL)
		return -1;
	return qvx_mod_tab[m->qm_type].mr_destroy(bag, m);
}

static void
qvx_renumber(struct qvx_dirstate *dir)
{
	struct qvx_module *m;
	uint32_t i = 0;

	for (m = dir->qd_bottom; m != NULL; m = m->qm_next)
		m->qm_pos = i++;
}

static struct qvx_module *
qvx_mod_walk(struct qvx_module *m, int rel)
{
	for (; m != NULL && rel > 0; rel--)
		m = m->qm_next;
	for (; m != NULL && rel < 0; rel++)
		m = m->qm_prev;
	return m;
}

int
qvx_modinsertX(struct qvx_bag *bag, unsigned type, int rel, uint32_t arg)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *anchor, *m;

	if (type < 1 || type >= QVX_MOD_NTYPES || qvx_mod_tab[type].mr_create == NULL)
		return -1;
	anchor = qvx_mod_walk(bag->qb_cur ? bag->qb_cur : dir->qd_bottom, rel);
	if (anchor == NULL)
		return -1;
	m = qvx_mod_create(bag, type);
	if (m == NULL)
		return QVX_ERR_NOMEM;
	ZR_ASSERT(m->qm_type == type);
	m->qm_arg = arg;
	if (anchor != dir->qd_bottom) {
		m->qm_prev = anchor->qm_prev;
		m->qm_next = anchor;
		anchor->qm_prev->qm_next = m;
		anchor->qm_prev = m;
		m->qm_start = m->qm_end = m->qm_prev->qm_start;
	} else {
		m->qm_prev = NULL;
		m->qm_next = anchor;
		anchor->qm_prev = m;
		dir->qd_bottom = m;
		m->qm_start = 0;
		m->qm_end = (uint32_t)dir->qd_pos;
	}
	if (anchor == bag->qb_cur)
		bag->qb_cur = m;
	qvx_renumber(dir);
	return 0;
}

int
qvx_modinsert(struct qvx_bag *bag, unsigned type, int rel)
{
	return qvx_modinsertX(bag, type, rel, 0);
}

int
qvx_modremove(struct qvx_bag *bag, int rel)
{
	struct qvx_dirstate *dir = bag->qb_dir;
	struct qvx_module *m;
	int rc;

	if (rel < 0)
		return -1;
	m = qvx_mod_walk(bag->qb_cur, rel);
	if (m == NULL)
		return -1;
	if (m == &dir->qd_top) {
		QVX_STAT(RUNTIME_ERRS, 1);
		return -1;
	}
	if (m->qm_prev != NULL)
		m->qm_prev->qm_next = m->qm_next;
	else
		dir->qd_bottom = m->qm_next;
	m->qm_next->qm_prev = m->qm_prev;
	m->qm_flags |= QVX_MODF_REMOVED;
	rc = qvx_mod_destroy(bag, m);
	if (rc != 0)
		qvx_log_err(bag, rc, (uint32_t)dir->qd_pos, NULL, "mod-close");
	qvx_renumber(dir);
	return rc;
}

void
qvx_modcleanup(struct qvx_constate *cs, struct qvx_dirstate *dir)
{
	struct qvx_module *m, *next;

	(void)cs;
	for (m = dir->qd_bottom; m != NULL && m != &dir->qd_top; m = next) {
		next = m->qm_next;
		qvx_mod_destroy(NULL, m);
	}
	dir->qd_bottom = &dir->qd_top;
	dir->qd_top.qm_prev = NULL;
}

/* ---- scan module ---- */

static struct qvx_module *
create_scan(struct qvx_bag *bag)
{
	struct qvx_scanmod *m = qvx_modalloc(bag, sizeof(*m));

	if (m == NULL)
		return NULL;
	m->sm_head.qm_type = QVX_MOD_SCAN;
	m->sm_head.qm_process = scan_process;
	m->sm_tag = bag->qb_dir == &bag->qb_cs->cs_bwd ? 1 : 0;
	return &m->sm_head;
}

int
destroy_scan(struct qvx_bag *bag, struct qvx_module *m)
{
	struct qvx_scanmod *sm = (struct qvx_scanmod *)m;

	if (bag != NULL)
		qvx_mnodes_release(bag->qb_cs, sm->sm_tree);
	sm->sm_tree = NULL;
	sm->sm_nextnode = NULL;
	qvx_cleanup(m);
	return 0;
}

const uint8_t *
qvx_tag_automaton(const uint8_t *fs, uint32_t tag)
{
	const uint8_t *ta;

	if (tag >= qvx_fs_u32(fs, QVX_FS_NTAGS) || tag >= QVX_IMG_MAX_TAGS)
		return NULL;
	ta = fs + QVX_FS_TAG(tag);
	return qvx_get_u32(ta, QVX_TA_NSTATES) != 0 ? ta : NULL;
}

static int
scan_process(struct qvx_bag *bag, const uint8_t *data, uint32_t len)
{
	struct qvx_module *head = bag->qb_cur;
	struct qvx_scanmod *m = (struct qvx_scanmod *)head;
	const uint8_t *ta = qvx_tag_automaton(bag->qb_fs, m->sm_tag), *from = data;
	struct qvx_tally own = { 0 }, *tally = qvx_bag_tally(bag, &own);
	uint32_t n = len, *box;
	int rc;

	if (ta == NULL)
		return qvx_pushup_async(bag, data, len);
	if (len > QVX_SCAN_BLOCK) {
		QVX_TRACE(3, "scan: blocking %d of %d @ %d\n", QVX_SCAN_BLOCK, (int)len,
		    (int)head->qm_start);
		head->qm_pendlink = bag->qb_pending;
		bag->qb_pending = head;
		head->qm_end = head->qm_start + QVX_SCAN_BLOCK;
		n = QVX_SCAN_BLOCK;
	}
	box = qvx_matchbox_alloc(tally);
	if (box == NULL)
		return qvx_log_err(bag, QVX_ERR_NOMEM, head->qm_start, NULL, "mbox-alloc");
	tally->tl_scan_bytes += n;
	rc = qvx_match(n, data, ta, m, box);
	if (rc >= 0)
		rc = qvx_processmatch(bag, box, data, n, tally);
	qvx_matchbox_free(box, tally);
	if (tally == &own)
		qvx_tally_flush(&own);
	if (rc != 0 || (head->qm_flags & QVX_MODF_REMOVED))
		return rc;
	/* region operations may have handed the front of the block up
	 * already (the window starts behind it); the rest goes up now */
	if (head->qm_data >= data && head->qm_data <= data + n)
		from = head->qm_data;
	bag->qb_cur = head;
	rc = qvx_pushup_async(bag, from, (uint32_t)(data + n - from));
	if (len > QVX_SCAN_BLOCK) {
		head->qm_data = data + QVX_SCAN_BLOCK;
		head->qm_len = len - QVX_SCAN_BLOCK;
	}
	return rc;
}
