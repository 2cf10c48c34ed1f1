/*
 * Match-node trees: the pending counters and delayed rules of a scan
 * module, ordered by stream position and then by key, and the
 * connection's free list of nodes, which grows in chunks of 4, 8, 16, 32,
 * 64 and then 128 nodes.
 */
#include "qvx_int.h"

#define QVX_MCHUNK_FIRST 4
#define QVX_MCHUNK_MAX   128

/* A chunk of nodes; the chunk list is freed with the connection. */
struct qvx_mchunk {
	struct qvx_mchunk *mc_next;
	uint32_t mc_count;
	struct qvx_mnode mc_nodes[];
};

/*
 * Adds a chunk of match nodes to the connection's free list: 4 nodes the
 * first time, then twice the last chunk's size up to 128.  The first free
 * node, or NULL when memory is short.
 */
struct qvx_mnode *
qvx_cq_extendfreelist(struct qvx_constate *cs)
{
	uint32_t n = cs->cs_mchunksz == 0 ? QVX_MCHUNK_FIRST : cs->cs_mchunksz * 2, i;
	struct qvx_mchunk *c;

	if (n > QVX_MCHUNK_MAX)
		n = QVX_MCHUNK_MAX;
	c = zr_zalloc(sizeof(*c) + n * sizeof(c->mc_nodes[0]));
	if (c == NULL)
		return NULL;
	c->mc_next = cs->cs_mchunks;
	c->mc_count = n;
	cs->cs_mchunks = c;
	cs->cs_mchunksz = n;
	for (i = 0; i < n; i++) {
		c->mc_nodes[i].mn_right = i + 1 < n ? &c->mc_nodes[i + 1] : cs->cs_mfree;
		c->mc_nodes[i].mn_left = NULL;
	}
	cs->cs_mfree = &c->mc_nodes[0];
	return cs->cs_mfree;
}

struct qvx_mnode *
qvx_mnode_take(struct qvx_constate *cs)
{
	struct qvx_mnode *n = cs->cs_mfree;

	if (n == NULL && (n = qvx_cq_extendfreelist(cs)) == NULL)
		return NULL;
	cs->cs_mfree = n->mn_right;
	n->mn_left = n->mn_right = NULL;
	return n;
}

void
qvx_mnode_give(struct qvx_constate *cs, struct qvx_mnode *n)
{
	n->mn_left = NULL;
	n->mn_right = cs->cs_mfree;
	cs->cs_mfree = n;
}

static int
qvx_mnode_before(uint32_t pos, uint32_t key, const struct qvx_mnode *n)
{
	return pos != n->mn_pos ? pos < n->mn_pos : key < n->mn_key;
}

void
qvx_mtree_insert(struct qvx_mnode **root, struct qvx_mnode *n)
{
	n->mn_left = n->mn_right = NULL;
	while (*root != NULL)
		root = qvx_mnode_before(n->mn_pos, n->mn_key, *root) ? &(*root)->mn_left :
		    &(*root)->mn_right;
	*root = n;
}

/* Takes node (pos, key) out of the tree; NULL when it is not there. */
struct qvx_mnode *
qvx_mtree_unlink(struct qvx_mnode **root, uint32_t pos, uint32_t key)
{
	struct qvx_mnode *n, **succ;

	while (*root != NULL && ((*root)->mn_pos != pos || (*root)->mn_key != key))
		root = qvx_mnode_before(pos, key, *root) ? &(*root)->mn_left : &(*root)->mn_right;
	n = *root;
	if (n == NULL)
		return NULL;
	if (n->mn_left == NULL) {
		*root = n->mn_right;
	} else if (n->mn_right == NULL) {
		*root = n->mn_left;
	} else {
		struct qvx_mnode *s;

		for (succ = &n->mn_right; (*succ)->mn_left != NULL; succ = &(*succ)->mn_left)
			;
		s = *succ;
		*succ = s->mn_right;
		s->mn_left = n->mn_left;
		s->mn_right = n->mn_right;
		*root = s;
	}
	n->mn_left = n->mn_right = NULL;
	return n;
}

struct qvx_mnode *
qvx_mtree_first(struct qvx_mnode *root)
{
	if (root == NULL)
		return NULL;
	while (root->mn_left != NULL)
		root = root->mn_left;
	return root;
}

struct qvx_mnode *
qvx_cq_add(struct qvx_constate *cs, struct qvx_scanmod *m, uint32_t pos, uint32_t key)
{
	struct qvx_mnode *n = qvx_mnode_take(cs), *first = m->sm_nextnode;

	if (n == NULL)
		return NULL;
	n->mn_pos = pos;
	n->mn_key = key;
	qvx_mtree_insert(&m->sm_tree, n);
	if (first == NULL || qvx_mnode_before(pos, key, first))
		m->sm_nextnode = n;
	return n;
}

int
qvx_cq_del(struct qvx_constate *cs, struct qvx_scanmod *m, uint32_t pos, uint32_t key)
{
	struct qvx_mnode *n = qvx_mtree_unlink(&m->sm_tree, pos, key);

	if (n == NULL)
		return 0;
	if (m->sm_nextnode == n)
		m->sm_nextnode = qvx_mtree_first(m->sm_tree);
	qvx_mnode_give(cs, n);
	return 1;
}

/* Moves every node of a tree to the connection's free list. */
void
qvx_mnodes_release(struct qvx_constate *cs, struct qvx_mnode *tree)
{
	while (tree != NULL) {
		struct qvx_mnode *l = tree->mn_left, *r = tree->mn_right;

		qvx_mnodes_release(cs, l);
		qvx_mnode_give(cs, tree);
		tree = r;
	}
}

void
qvx_mnodes_freeall(struct qvx_constate *cs)
{
	struct qvx_mchunk *c = cs->cs_mchunks, *next;

	for (; c != NULL; c = next) {
		next = c->mc_next;
		zr_free(c);
	}
	cs->cs_mchunks = NULL;
	cs->cs_mfree = NULL;
	cs->cs_mchunksz = 0;
}
