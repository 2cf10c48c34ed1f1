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
struct qvx_mchunk_hdr {
	void *mh_next;
	uint32_t mh_count;
};

struct qvx_mnode *
qvx_cq_extendfreelist(struct qvx_constate *cs)
{
	uint32_t n = cs->cs_mchunksz == 0 ? QVX_MCHUNK_FIRST : cs->cs_mchunksz * 2, i;
	struct qvx_mchunk_hdr *h;
	struct qvx_mnode *nodes;

	if (n > QVX_MCHUNK_MAX)
		n = QVX_MCHUNK_MAX;
	h = zr_zalloc(sizeof(*h) + sizeof(struct qvx_mnode) * n);
	if (h == NULL)
		return NULL;
	h->mh_next = cs->cs_mchunks;
	h->mh_count = n;
	cs->cs_mchunks = h;
	cs->cs_mchunksz = n;
	nodes = (struct qvx_mnode *)(h + 1);
	for (i = 0; i < n; i++) {
		nodes[i].mn_right = i + 1 < n ? &nodes[i + 1] : cs->cs_mfree;
		nodes[i].mn_left = NULL;
	}
	cs->cs_mfree = &nodes[0];
	return &nodes[0];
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
