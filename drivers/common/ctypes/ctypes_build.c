/*
 * The connection type lookup of an image: the ICMP pair index (once, at
 * start), and per image the skip list of port bounds with the records'
 * interval markers, the ICMP table and the SSL host tree.
 *
 * Records of the filter set (36 bytes each, qvx_image.h) are read in two
 * passes: the first adds every port bound to the skip list and every SSL
 * host record (an SSL configuration and a specific address) to the tree;
 * the second marks every port record's interval and files every ICMP
 * record under its type's pair. ICMP records take no part in the first.
 */
#include "core_dom.h"
#include "ctypes.h"
#include "ctypes_int.h"
#include "qva_stats.h"
#include "zr_trace.h"

/* Each further level of a new node has probability one half: the driver's
 * generator gives values below 2^31, half of them at most this. */
#define CTYPES_SL_COIN 0x3FFFFFFFu

const int16_t ctypes_icmp_pairs[CTYPES_ICMP_PAIRS + 1][2] = {
	{ 8, 0 }, { 13, 14 }, { 15, 16 }, { 17, 18 }, { 35, 36 }, { 37, 38 }, { -1, -1 },
};
uint8_t ctypes_icmp_index[CTYPES_ICMP_TYPES];

void
ctypes_init(void)
{
	zr_memset(ctypes_icmp_index, 0, sizeof(ctypes_icmp_index));
	for (int i = 0; ctypes_icmp_pairs[i][0] != -1; i++) {
		ctypes_icmp_index[ctypes_icmp_pairs[i][0]] = (uint8_t)(i + 1);
		ctypes_icmp_index[ctypes_icmp_pairs[i][1]] = (uint8_t)(i + 1);
	}
}

/* ---- Skip list ------------------------------------------------------------ */

static struct ctypes_sl_node *
node_alloc(int32_t key, uint32_t level)
{
	struct ctypes_sl_node *n;

	n = zr_zalloc(sizeof(*n) + level * sizeof(struct ctypes_sl_level));
	if (n == NULL)
		return NULL;
	n->sn_key = key;
	n->sn_level = level;
	return n;
}

static struct ctypes_sl_node *
nn(int32_t key)
{
	uint32_t level = 1;

	while (level < CTYPES_SL_LEVELS && zr_pseudo_random_u32() <= CTYPES_SL_COIN)
		level++;
	return node_alloc(key, level);
}

/* The last node of each level whose key is below key: update[i], i >= 1. */
static struct ctypes_sl_node *
search(struct ctypes_sl_node *head, int32_t key, struct ctypes_sl_node **update)
{
	struct ctypes_sl_node *x = head;

	for (uint32_t i = head->sn_level; i >= 1; i--) {
		while (ctypes_next(x, i)->sn_key < key)
			x = ctypes_next(x, i);
		if (update != NULL)
			update[i] = x;
	}
	return ctypes_next(x, 1);
}

static int
add(struct ctypes_sl_node *head, int32_t key)
{
	struct ctypes_sl_node *update[CTYPES_SL_LEVELS + 1], *n;

	if (search(head, key, update)->sn_key == key)
		return 0;
	if ((n = nn(key)) == NULL)
		return -1;
	for (uint32_t i = head->sn_level + 1; i <= n->sn_level; i++)
		update[i] = head;
	if (n->sn_level > head->sn_level)
		head->sn_level = n->sn_level;
	for (uint32_t i = 1; i <= n->sn_level; i++) {
		ctypes_lv(n, i)->sv_next = ctypes_next(update[i], i);
		ctypes_lv(update[i], i)->sv_next = n;
	}
	return 0;
}

static void
mset_add(struct ctypes_mset *s, uint16_t m)
{
	if (s->ms_n < CTYPES_MSET_MAX)
		s->ms_idx[s->ms_n++] = m;
}

static int
within(const struct ctypes_sl_node *n, int32_t lo, int32_t hi)
{
	return n->sn_key >= lo && n->sn_key <= hi;
}

/* Takes the edge of x at level i, marking it and the node it leads to. */
static struct ctypes_sl_node *
mark_edge(struct ctypes_sl_node *x, uint32_t i, uint16_t m)
{
	mset_add(&ctypes_lv(x, i)->sv_edge, m);
	x = ctypes_next(x, i);
	mset_add(&x->sn_node, m);
	return x;
}

/*
 * Marks record m over [lo, hi]: up from lo's node, taking at each step the
 * highest edge that stays inside the interval, then down to hi's node.
 * Both bounds must be keys (a bound whose node could not be added leaves
 * the record unmarked).
 */
static void
place(struct ctypes_sl_node *head, uint16_t m, int32_t lo, int32_t hi)
{
	struct ctypes_sl_node *x = search(head, lo, NULL);
	uint32_t i = 1;

	if (x->sn_key != lo || search(head, hi, NULL)->sn_key != hi)
		return;
	mset_add(&x->sn_node, m);
	while (within(ctypes_next(x, i), lo, hi)) {
		while (i < x->sn_level && within(ctypes_next(x, i + 1), lo, hi))
			i++;
		x = mark_edge(x, i, m);
	}
	while (x->sn_key != hi) {
		/* hi is a key above x's: some level down to 1 stays inside */
		while (i > 1 && !within(ctypes_next(x, i), lo, hi))
			i--;
		x = mark_edge(x, i, m);
	}
}

static int
make_list(struct ctypes_lookup *lk)
{
	struct ctypes_sl_node *head, *tail;

	head = node_alloc(CTYPES_SL_HEAD_KEY, CTYPES_SL_LEVELS);
	tail = node_alloc(CTYPES_SL_TAIL_KEY, CTYPES_SL_LEVELS);
	if (head == NULL || tail == NULL) {
		zr_free(head);
		zr_free(tail);
		return -1;
	}
	for (uint32_t i = 1; i <= CTYPES_SL_LEVELS; i++)
		ctypes_lv(head, i)->sv_next = tail;
	head->sn_level = 1;
	lk->lk_head = head;
	return 0;
}

/* ---- SSL host tree -------------------------------------------------------- */

static int
host_cmp(uint32_t addr, uint32_t port, const struct ctypes_ssl_host *h)
{
	if (addr != h->sh_addr)
		return addr < h->sh_addr ? -1 : 1;
	if (port != h->sh_port)
		return port < h->sh_port ? -1 : 1;
	return 0;
}

static void
host_insert(struct ctypes_lookup *lk, struct ctypes_ssl_host *h)
{
	struct ir_rb_node *parent = NULL, *at = lk->lk_ssl.root;
	int side = 0;

	while (at != NULL) {
		struct ctypes_ssl_host *e = (struct ctypes_ssl_host *)(void *)at;
		int c = host_cmp(h->sh_addr, h->sh_port, e);

		if (c == 0) {
			h->sh_same = e->sh_same;
			e->sh_same = h;
			return;
		}
		parent = at;
		side = c > 0;
		at = at->child[side];
	}
	ir_rb_insert(&lk->lk_ssl, parent, side, &h->sh_rb);
}

const struct ctypes_ssl_host *
ctypes_ssl_find(const struct ctypes_lookup *lk, uint32_t addr, uint32_t port)
{
	const struct ir_rb_node *at = lk->lk_ssl.root;

	while (at != NULL) {
		const struct ctypes_ssl_host *e = (const struct ctypes_ssl_host *)(const void *)at;
		int c = host_cmp(addr, port, e);

		if (c == 0)
			return e;
		at = at->child[c > 0];
	}
	return NULL;
}

/* ---- Records --------------------------------------------------------------- */

static int
is_icmp(const uint8_t *rec)
{
	return (qvx_get_u8(rec, QVX_CT_FLAGS) & QVX_CTF_ICMPTYPE) != 0;
}

static int
is_ssl_host(const uint8_t *rec)
{
	return !is_icmp(rec) && qvx_get_u32(rec, QVX_CT_SSLID) != 0 &&
	    qvx_get_u32(rec, QVX_CT_ADDR) != 0;
}

/* The record's port interval as skip-list keys; 0 when it has none that
 * the list can hold (the image reader lets no such record through). */
static int
port_range(const uint8_t *rec, int32_t *lo, int32_t *hi)
{
	uint32_t l = qvx_get_u32(rec, QVX_CT_LOPORT), h = qvx_get_u32(rec, QVX_CT_HIPORT);

	if (l > h || h >= CTYPES_SL_TAIL_KEY)
		return 0;
	*lo = (int32_t)l;
	*hi = (int32_t)h;
	return 1;
}

static void
add_ssl_host(struct ctypes_lookup *lk, const uint8_t *rec, struct ctypes_ssl_host *h)
{
	if (qvx_get_u32(rec, QVX_CT_LOPORT) != qvx_get_u32(rec, QVX_CT_HIPORT))
		QVA_STAT_INC(QVA_STAT_PAYLOAD_RUNTIME_ERRS);
	h->sh_addr = qvx_get_u32(rec, QVX_CT_ADDR);
	h->sh_port = qvx_get_u32(rec, QVX_CT_LOPORT);
	h->sh_ssl = qvx_get_u32(rec, QVX_CT_SSLID);
	h->sh_ifmask = qvx_get_u32(rec, QVX_CT_IFMASK);
	host_insert(lk, h);
}

static void
add_icmp(struct ctypes_lookup *lk, const uint8_t *rec)
{
	uint32_t type = qvx_get_u16(rec, QVX_CT_ICMPTYPE);
	int inbound = (qvx_get_u8(rec, QVX_CT_FLAGS) & QVX_CTF_INBOUND) != 0;
	struct ctypes_icmp_half *h = NULL;

	if (type < CTYPES_ICMP_TYPES && ctypes_icmp_index[type] != 0)
		h = &lk->lk_icmp[ctypes_icmp_index[type] - 1][inbound];
	if (h == NULL || h->ih_n >= QVX_MAXSETS) {
		ZR_TRACE(2, "net.qvx", "attempt to add invalid icmp type %d", (int)type);
		return;
	}
	h->ih_ids[h->ih_n++] = (uint8_t)qvx_get_u32(rec, QVX_CT_SETID);
}

static void
fill(struct ctypes_lookup *lk, const void *fset, uint32_t n)
{
	int32_t lo, hi;

	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *rec = ctypes_record(fset, i);

		if (is_icmp(rec))
			continue;
		if (is_ssl_host(rec))
			add_ssl_host(lk, rec, &lk->lk_hosts[i]);
		else if (port_range(rec, &lo, &hi)) {
			(void)add(lk->lk_head, lo);
			(void)add(lk->lk_head, hi);
		}
	}
	for (uint32_t i = 0; i < n; i++) {
		const uint8_t *rec = ctypes_record(fset, i);

		if (is_icmp(rec))
			add_icmp(lk, rec);
		else if (!is_ssl_host(rec) && port_range(rec, &lo, &hi))
			place(lk->lk_head, (uint16_t)i, lo, hi);
	}
}

void
ctypes_build(void *fset)
{
	struct ctypes_lookup *lk;
	uint32_t n;

	if (fset == NULL)
		return;
	n = qvx_get_u32(fset, QVX_FS_NCTYPES);
	if (n > CTYPES_MAX_RECORDS)
		n = CTYPES_MAX_RECORDS;
	if ((lk = zr_zalloc(sizeof(*lk))) == NULL)
		return;
	qvx_put_ptr(fset, QVX_FS_RUNTIME, lk);
	if (n == 0 || qvx_get_ptr(fset, QVX_FS_CTYPES) == NULL)
		return;
	if ((lk->lk_hosts = zr_zalloc((size_t)n * sizeof(*lk->lk_hosts))) == NULL ||
	    make_list(lk) != 0)
		return;
	fill(lk, fset, n);
}

void
ctypes_cleanup(void *fset)
{
	struct ctypes_lookup *lk;
	struct ctypes_sl_node *x, *next;

	if (fset == NULL || (lk = qvx_get_ptr(fset, QVX_FS_RUNTIME)) == NULL)
		return;
	for (x = lk->lk_head; x != NULL; x = next) {
		next = x->sn_lv[0].sv_next;
		zr_free(x);
	}
	zr_free(lk->lk_hosts);
	zr_free(lk);
	qvx_put_ptr(fset, QVX_FS_RUNTIME, NULL);
}
