/*
 * Run-time tables: a tree of named tables of 32-byte keys and u32 values,
 * shared by the rule programs (TABLE_ operations), the firewall's rule
 * contexts and the agent (driver commands 46-48).
 *
 * A table head holds its change counts and an ordered tree (AVL) of
 * nodes; a node is a value node or names a sub-table.  Tables and nodes
 * are never removed before engine stop, so a node pointer taken under the
 * lock stays valid afterwards.  Keys and paths can come from traffic, so
 * the number of tables and nodes is capped; a refused creation is counted
 * (qvx_table_refusals) and the operation does nothing.  A key or path
 * component longer than 32 bytes is refused, not cut.  Keys are bytes with
 * their length (a key of 32 bytes has no room for a NUL); the path is a
 * NUL-terminated string.
 *
 * Lock: qvx_table_mx guards every head and node field below ([T]).
 */
#include "qvx_int.h"
#include "qvx_ops.h"

#define QVX_TKEY          32
#define QVX_TMAX_NODES    65536
#define QVX_TMAX_TABLES   4096
#define QVX_TKIND_HEAD    0x54484541u
#define QVX_TKIND_NODE    0x544e4f44u

struct qvx_thead {
	uint32_t th_kind;
	struct qvx_thead *th_next;      /* list of all tables [T] */
	struct qvx_tnode *th_owner;     /* node naming this table; NULL: root */
	uint32_t th_changes;            /* [T] */
	uint32_t th_changetime;         /* [T] */
	uint32_t th_subchanges;         /* [T] */
	uint32_t th_subtime;            /* [T] */
	struct qvx_tnode *th_root;      /* [T] */
};

struct qvx_tnode {
	uint32_t tn_kind;
	char tn_key[QVX_TKEY];
	uint32_t tn_value;              /* [T] */
	struct qvx_thead *tn_sub;       /* sub-table, or NULL for a value */
	struct qvx_thead *tn_table;     /* the table the node belongs to */
	struct qvx_tnode *tn_left;      /* [T] */
	struct qvx_tnode *tn_right;     /* [T] */
	int tn_height;                  /* [T] */
};

static zr_spinlock qvx_table_mx;
static int qvx_table_mx_ready;
static struct qvx_thead tabletop = { QVX_TKIND_HEAD, NULL, NULL, 0, 0, 0, 0, NULL };
static uint32_t qvx_table_nnodes;     /* [T] */
static uint32_t qvx_table_ntables;    /* [T] */
static uint32_t qvx_table_refused;    /* [T] */

int
qvx_table_init(void)
{
	if (qvx_table_mx_ready)
		return 0;
	if (zr_spinlock_init(&qvx_table_mx, 0) != 0)
		return -1;
	qvx_table_mx_ready = 1;
	return 0;
}

uint32_t
qvx_table_refusals(void)
{
	uint32_t n;

	zr_spin_lock(&qvx_table_mx);
	n = qvx_table_refused;
	zr_spin_unlock(&qvx_table_mx);
	return n;
}

static uint32_t
qvx_table_now(void)
{
	zr_time t;

	zr_get_utc_time(&t);
	return t.sec;
}

/* A zero-padded key from bytes; -1 when longer than 32 or empty. */
static int
qvx_tkey(char *key, const char *s, size_t len)
{
	if (len == 0 || len > QVX_TKEY)
		return -1;
	memset(key, 0, QVX_TKEY);
	memcpy(key, s, len);
	return 0;
}

static int
qvx_tcmp(const char *a, const char *b)
{
	return memcmp(a, b, QVX_TKEY);  /* unsigned bytes */
}

static int
qvx_theight(const struct qvx_tnode *n)
{
	return n ? n->tn_height : 0;
}

static void
qvx_tfix(struct qvx_tnode *n)
{
	int l = qvx_theight(n->tn_left), r = qvx_theight(n->tn_right);

	n->tn_height = (l > r ? l : r) + 1;
}

static struct qvx_tnode *
qvx_trotate(struct qvx_tnode *n, int left)
{
	struct qvx_tnode *c = left ? n->tn_right : n->tn_left;

	if (left) {
		n->tn_right = c->tn_left;
		c->tn_left = n;
	} else {
		n->tn_left = c->tn_right;
		c->tn_right = n;
	}
	qvx_tfix(n);
	qvx_tfix(c);
	return c;
}

static struct qvx_tnode *
qvx_tbalance(struct qvx_tnode *n)
{
	int b;

	qvx_tfix(n);
	b = qvx_theight(n->tn_left) - qvx_theight(n->tn_right);
	if (b > 1) {
		if (qvx_theight(n->tn_left->tn_left) < qvx_theight(n->tn_left->tn_right))
			n->tn_left = qvx_trotate(n->tn_left, 1);
		return qvx_trotate(n, 0);
	}
	if (b < -1) {
		if (qvx_theight(n->tn_right->tn_right) < qvx_theight(n->tn_right->tn_left))
			n->tn_right = qvx_trotate(n->tn_right, 0);
		return qvx_trotate(n, 1);
	}
	return n;
}

/* Inserts a node whose key is known to be absent. */
static struct qvx_tnode *
qvx_tinsert(struct qvx_tnode *root, struct qvx_tnode *n)
{
	if (root == NULL)
		return n;
	if (qvx_tcmp(n->tn_key, root->tn_key) < 0)
		root->tn_left = qvx_tinsert(root->tn_left, n);
	else
		root->tn_right = qvx_tinsert(root->tn_right, n);
	return qvx_tbalance(root);
}

static struct qvx_tnode *
qvx_tlookup(const struct qvx_thead *t, const char *key)
{
	struct qvx_tnode *n = t->th_root;

	ZR_ASSERT(zr_spin_is_held(&qvx_table_mx));
	while (n != NULL) {
		int c = qvx_tcmp(key, n->tn_key);

		if (c == 0)
			return n;
		n = c < 0 ? n->tn_left : n->tn_right;
	}
	return NULL;
}

static struct qvx_tnode *
qvx_tfirst(const struct qvx_thead *t)
{
	struct qvx_tnode *n = t->th_root;

	ZR_ASSERT(zr_spin_is_held(&qvx_table_mx));
	while (n != NULL && n->tn_left != NULL)
		n = n->tn_left;
	return n;
}

static struct qvx_tnode *
qvx_tsucc(const struct qvx_thead *t, const char *key)
{
	struct qvx_tnode *n = t->th_root, *succ = NULL;

	ZR_ASSERT(zr_spin_is_held(&qvx_table_mx));
	while (n != NULL) {
		if (qvx_tcmp(key, n->tn_key) < 0) {
			succ = n;
			n = n->tn_left;
		} else {
			n = n->tn_right;
		}
	}
	return succ;
}

/* After an insertion or a value change. */
static void
qvx_tstamp(struct qvx_thead *t)
{
	uint32_t now = qvx_table_now();

	ZR_ASSERT(zr_spin_is_held(&qvx_table_mx));
	t->th_changes++;
	t->th_changetime = now;
	for (; t != NULL; t = t->th_owner ? t->th_owner->tn_table : NULL) {
		t->th_subchanges++;
		t->th_subtime = now;
	}
}

static struct qvx_tnode *
qvx_tnode_new(struct qvx_thead *t, const char *key, int with_table)
{
	struct qvx_tnode *n;
	struct qvx_thead *sub = NULL;

	ZR_ASSERT(zr_spin_is_held(&qvx_table_mx));
	if (qvx_table_nnodes >= QVX_TMAX_NODES ||
	    (with_table && qvx_table_ntables >= QVX_TMAX_TABLES)) {
		qvx_table_refused++;
		QVX_TRACE(2, "table limit reached, refused\n");
		return NULL;
	}
	n = zr_zalloc(sizeof(*n));
	if (n == NULL)
		return NULL;
	if (with_table) {
		sub = zr_zalloc(sizeof(*sub));
		if (sub == NULL) {
			zr_free(n);
			return NULL;
		}
		sub->th_kind = QVX_TKIND_HEAD;
		sub->th_owner = n;
		sub->th_next = tabletop.th_next;
		tabletop.th_next = sub;
		qvx_table_ntables++;
	}
	n->tn_kind = QVX_TKIND_NODE;
	memcpy(n->tn_key, key, QVX_TKEY);
	n->tn_sub = sub;
	n->tn_table = t;
	n->tn_height = 1;
	t->th_root = qvx_tinsert(t->th_root, n);
	qvx_table_nnodes++;
	qvx_tstamp(t);
	return n;
}

/* The table a handle register names: root, a table, or a node's table. */
static struct qvx_thead *
qvx_thandle_table(void *h)
{
	if (h == NULL)
		return &tabletop;
	if (*(uint32_t *)h == QVX_TKIND_NODE)
		return ((struct qvx_tnode *)h)->tn_table;
	return (struct qvx_thead *)h;
}

/* Walks the path from `t`, creating tables; called with the lock. */
static struct qvx_thead *
qvx_table_find_locked(struct qvx_thead *t, const char *path, size_t len)
{
	size_t i = 0;

	ZR_ASSERT(zr_spin_is_held(&qvx_table_mx));
	while (i < len && path[i] == '/')
		i++;
	while (i < len) {
		size_t j = i;
		char key[QVX_TKEY];
		struct qvx_tnode *n;

		while (j < len && path[j] != '/' && path[j] != '\0')
			j++;
		if (j == i)
			break;  /* an empty component ends the walk */
		if (qvx_tkey(key, path + i, j - i) != 0)
			return NULL;
		n = qvx_tlookup(t, key);
		if (n == NULL)
			n = qvx_tnode_new(t, key, 1);
		if (n == NULL || n->tn_sub == NULL)
			return NULL;  /* no memory, or a value node on the path */
		t = n->tn_sub;
		if (j < len && path[j] == '\0')
			break;
		i = j + 1;
	}
	return t;
}

struct qvx_thead *
qvx_table_find(struct qvx_thead *t, const char *path, size_t len)
{
	struct qvx_thead *r;

	zr_spin_lock(&qvx_table_mx);
	r = qvx_table_find_locked(t ? t : &tabletop, path, len);
	zr_spin_unlock(&qvx_table_mx);
	return r;
}

/* Sets key in t, creating the node; called with the lock. */
static void
qvx_table_put_locked(struct qvx_thead *t, const char *key, uint32_t value)
{
	struct qvx_tnode *n;

	ZR_ASSERT(zr_spin_is_held(&qvx_table_mx));
	n = qvx_tlookup(t, key);
	if (n == NULL) {
		n = qvx_tnode_new(t, key, 0);
		if (n != NULL)
			n->tn_value = value;
		return;
	}
	if (n->tn_sub == NULL) {
		n->tn_value = value;
		qvx_tstamp(t);
	}
}

uint32_t
qvx_table_get(const char *path, const char *key, size_t key_len)
{
	struct qvx_thead *t;
	struct qvx_tnode *n;
	char k[QVX_TKEY];
	uint32_t v = 0;

	t = qvx_table_find(NULL, path, strlen(path));
	if (t == NULL) {
		QVX_TRACE(3, "table find failed\n");
		return 0;
	}
	if (qvx_tkey(k, key, key_len) != 0)
		return 0;
	zr_spin_lock(&qvx_table_mx);
	n = qvx_tlookup(t, k);
	if (n != NULL && n->tn_sub == NULL)
		v = n->tn_value;
	zr_spin_unlock(&qvx_table_mx);
	return v;
}

int
qvx_table_set(const char *path, const char *key, size_t key_len, uint32_t value)
{
	struct qvx_thead *t;
	char k[QVX_TKEY];

	if (qvx_tkey(k, key, key_len) != 0)
		return 0;
	zr_spin_lock(&qvx_table_mx);
	t = qvx_table_find_locked(&tabletop, path, strlen(path));
	if (t != NULL)
		qvx_table_put_locked(t, k, value);
	zr_spin_unlock(&qvx_table_mx);
	return 0;
}

const struct qvx_tnode *
qvx_table_walk(const char *path, const char *key, size_t key_len)
{
	struct qvx_thead *t = qvx_table_find(NULL, path, strlen(path));
	struct qvx_tnode *n = NULL;
	char k[QVX_TKEY];

	if (t == NULL)
		return NULL;
	if (key != NULL && qvx_tkey(k, key, key_len) != 0)
		return NULL;
	zr_spin_lock(&qvx_table_mx);
	if (key == NULL)
		n = qvx_tfirst(t);
	else if (qvx_tlookup(t, k) != NULL)
		n = qvx_tsucc(t, k);
	zr_spin_unlock(&qvx_table_mx);
	return n;
}

const char *qvx_tnode_key(const struct qvx_tnode *n) { return n->tn_key; }

uint32_t
qvx_tnode_value(const struct qvx_tnode *n)
{
	uint32_t v;

	zr_spin_lock(&qvx_table_mx);
	v = n->tn_value;
	zr_spin_unlock(&qvx_table_mx);
	return v;
}

uint32_t
qvx_table_generation(void)
{
	uint32_t g;

	zr_spin_lock(&qvx_table_mx);
	g = tabletop.th_subchanges;
	zr_spin_unlock(&qvx_table_mx);
	return g;
}

static void
qvx_tfree_nodes(struct qvx_tnode *n)
{
	if (n == NULL)
		return;
	qvx_tfree_nodes(n->tn_left);
	qvx_tfree_nodes(n->tn_right);
	zr_free(n);
}

void
qvx_table_cleanup(void)
{
	struct qvx_thead *t, *next;

	if (!qvx_table_mx_ready)
		return;
	for (t = &tabletop; t != NULL; t = next) {
		next = t->th_next;
		qvx_tfree_nodes(t->th_root);
		if (t != &tabletop)
			zr_free(t);
	}
	memset(&tabletop, 0, sizeof(tabletop));
	tabletop.th_kind = QVX_TKIND_HEAD;
	qvx_table_nnodes = qvx_table_ntables = qvx_table_refused = 0;
	zr_spinlock_clear(&qvx_table_mx);
	qvx_table_mx_ready = 0;
}

/* ---- TABLE_ operations ---- */

/* The key: the string register V (flag 0x10) or the pool string at V. */
static int
qvx_top_key(struct qvx_bag *bag, const struct qvx_insn *in, const uint8_t **s, uint32_t *len)
{
	uint32_t v = qvx_v(bag, in);

	if (in->qi_flags & QVX_INSN_OP1_REG) {
		int invalid;
		struct qvx_strslot *ss = qvx_str_slot(bag, v, &invalid);

		if (ss == NULL)
			return -1;
		*s = (const uint8_t *)ss->u.ss_text;
		*len = ss->ss_len;
		return 0;
	}
	return qvx_pool_str(bag->qb_fs, v, s, len) == 0 ? 0 : -2;
}

/* Delivers a node's value to r(operand 2); the other form would write
 * into the shared instruction and is refused as an image error. */
static int
qvx_top_deliver(struct qvx_bag *bag, const struct qvx_insn *in, const struct qvx_tnode *n)
{
	bag->qb_regs->rb_r[in->qi_op2 & 7] = n->tn_value;
	return QVX_ST_NEXT;
}

static int
qvx_top_iter(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op, struct qvx_thead *t)
{
	void **h = &bag->qb_cs->cs_treg[in->qi_op1 & 7];
	struct qvx_tnode *n;

	zr_spin_lock(&qvx_table_mx);
	if (op == QVX_OP_TABLE_FIRST) {
		n = qvx_tfirst(t);
	} else {
		struct qvx_tnode *cur = *h;

		if (cur == NULL || cur->tn_kind != QVX_TKIND_NODE) {
			zr_spin_unlock(&qvx_table_mx);
			return QVX_ST_NEXT;
		}
		n = qvx_tsucc(cur->tn_table, cur->tn_key);
	}
	*h = n;
	if (n == NULL) {
		zr_spin_unlock(&qvx_table_mx);
		qvx_set_cond(bag, 1);
		return QVX_ST_NEXT;
	}
	qvx_top_deliver(bag, in, n);
	zr_spin_unlock(&qvx_table_mx);
	qvx_set_cond(bag, 0);
	return QVX_ST_NEXT;
}

int
qvx_op_table(struct qvx_bag *bag, const struct qvx_insn *in, unsigned op)
{
	unsigned td = in->qi_flags & QVX_INSN_RD_MASK;
	struct qvx_thead *t;
	const uint8_t *key;
	uint32_t klen;
	char k[QVX_TKEY];
	struct qvx_tnode *n;
	int rc;

	/* Handle registers are t0-t7; operand 2 names r0-r7. */
	if (td > 7)
		return qvx_rterr(bag);
	if ((op == QVX_OP_TABLE_GET || op == QVX_OP_TABLE_FIRST || op == QVX_OP_TABLE_NEXT) &&
	    (!(in->qi_flags & QVX_INSN_OP2_REG) || (uint32_t)in->qi_op2 > 7))
		return qvx_rterr(bag);
	if ((op == QVX_OP_TABLE_FIRST || op == QVX_OP_TABLE_NEXT) && (uint32_t)in->qi_op1 > 7)
		return qvx_rterr(bag);
	if (op == QVX_OP_TABLE_FIND && (uint32_t)in->qi_op2 > 7)
		return qvx_rterr(bag);
	if (op == QVX_OP_TABLE_SET && (in->qi_flags & QVX_INSN_OP2_REG) && (uint32_t)in->qi_op2 > 7)
		return qvx_rterr(bag);

	zr_spin_lock(&qvx_table_mx);
	t = qvx_thandle_table(bag->qb_cs->cs_treg[td]);
	zr_spin_unlock(&qvx_table_mx);
	if (op == QVX_OP_TABLE_FIRST || op == QVX_OP_TABLE_NEXT)
		return qvx_top_iter(bag, in, op, t);

	rc = qvx_top_key(bag, in, &key, &klen);
	if (rc == -2)
		return qvx_rterr(bag);  /* a pool offset outside the pool */
	if (rc != 0 || klen == 0)
		return QVX_ST_NEXT;
	if (op == QVX_OP_TABLE_FIND) {
		bag->qb_cs->cs_treg[in->qi_op2] = qvx_table_find(t, (const char *)key, klen);
		return QVX_ST_NEXT;
	}
	if (qvx_tkey(k, (const char *)key, klen) != 0)
		return QVX_ST_NEXT;
	zr_spin_lock(&qvx_table_mx);
	if (op == QVX_OP_TABLE_GET) {
		n = qvx_tlookup(t, k);
		if (n != NULL && n->tn_sub == NULL)
			qvx_top_deliver(bag, in, n);
	} else {
		uint32_t value = (in->qi_flags & QVX_INSN_OP2_REG) ?
		    bag->qb_regs->rb_r[in->qi_op2] : (uint32_t)in->qi_op2;

		qvx_table_put_locked(t, k, value);
	}
	zr_spin_unlock(&qvx_table_mx);
	return QVX_ST_NEXT;
}
