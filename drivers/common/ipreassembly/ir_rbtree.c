/*
 * Red-black tree balancing (insertion and removal fix-ups with rotations).
 * Empty children are NULL and count as black.
 */
#include "ir_rbtree.h"

static int
is_red(const struct ir_rb_node *n)
{
	return n != NULL && n->red;
}

static int
side_of(const struct ir_rb_node *n)
{
	return n->parent->child[1] == n;
}

static void
replace_child(struct ir_rb_tree *t, struct ir_rb_node *old, struct ir_rb_node *new)
{
	struct ir_rb_node *p = old->parent;

	if (p == NULL)
		t->root = new;
	else
		p->child[side_of(old)] = new;
	if (new != NULL)
		new->parent = p;
}

/* Rotates n's child on side `dir` ^ 1 up into n's place. */
static void
rotate(struct ir_rb_tree *t, struct ir_rb_node *n, int dir)
{
	struct ir_rb_node *c = n->child[dir ^ 1];

	n->child[dir ^ 1] = c->child[dir];
	if (c->child[dir] != NULL)
		c->child[dir]->parent = n;
	replace_child(t, n, c);
	c->child[dir] = n;
	n->parent = c;
}

void
ir_rb_insert(struct ir_rb_tree *t, struct ir_rb_node *parent, int side, struct ir_rb_node *n)
{
	n->parent = parent;
	n->child[0] = n->child[1] = NULL;
	n->red = 1;
	if (parent == NULL)
		t->root = n;
	else
		parent->child[side] = n;
	while (is_red(n->parent)) {
		struct ir_rb_node *p = n->parent, *g = p->parent;
		int ps = side_of(p);
		struct ir_rb_node *u = g->child[ps ^ 1];

		if (is_red(u)) {
			p->red = u->red = 0;
			g->red = 1;
			n = g;
			continue;
		}
		if (side_of(n) != ps) {
			rotate(t, p, ps);
			n = p;
			p = n->parent;
		}
		p->red = 0;
		g->red = 1;
		rotate(t, g, ps ^ 1);
		break;
	}
	t->root->red = 0;
}

/* Restores the black height after a black node left the subtree at
 * parent->child[side] (now x, possibly NULL). */
static void
erase_fixup(struct ir_rb_tree *t, struct ir_rb_node *x, struct ir_rb_node *parent, int side)
{
	while (x != t->root && !is_red(x)) {
		struct ir_rb_node *s = parent->child[side ^ 1];

		if (is_red(s)) {
			s->red = 0;
			parent->red = 1;
			rotate(t, parent, side);
			s = parent->child[side ^ 1];
		}
		if (!is_red(s->child[0]) && !is_red(s->child[1])) {
			s->red = 1;
			x = parent;
			parent = x->parent;
			if (parent != NULL)
				side = side_of(x);
			continue;
		}
		if (!is_red(s->child[side ^ 1])) {
			s->child[side]->red = 0;
			s->red = 1;
			rotate(t, s, side ^ 1);
			s = parent->child[side ^ 1];
		}
		s->red = parent->red;
		parent->red = 0;
		s->child[side ^ 1]->red = 0;
		rotate(t, parent, side);
		x = t->root;
		break;
	}
	if (x != NULL)
		x->red = 0;
}

void
ir_rb_erase(struct ir_rb_tree *t, struct ir_rb_node *n)
{
	struct ir_rb_node *x, *parent;
	int side, was_red;

	if (n->child[0] == NULL || n->child[1] == NULL) {
		x = n->child[n->child[0] == NULL];
		parent = n->parent;
		side = parent != NULL ? side_of(n) : 0;
		was_red = n->red;
		replace_child(t, n, x);
	} else {
		struct ir_rb_node *y = n->child[1];

		while (y->child[0] != NULL)
			y = y->child[0];
		was_red = y->red;
		x = y->child[1];
		if (y->parent == n) {
			parent = y;
			side = 1;
		} else {
			parent = y->parent;
			side = 0;
			replace_child(t, y, x);
			y->child[1] = n->child[1];
			y->child[1]->parent = y;
		}
		replace_child(t, n, y);
		y->child[0] = n->child[0];
		y->child[0]->parent = y;
		y->red = n->red;
	}
	if (!was_red && t->root != NULL)
		erase_fixup(t, x, parent, side);
}

static int
check_node(const struct ir_rb_node *n)
{
	int l, r;

	if (n == NULL)
		return 1;
	if (n->red && (is_red(n->child[0]) || is_red(n->child[1])))
		return -1;
	for (int i = 0; i < 2; i++)
		if (n->child[i] != NULL && n->child[i]->parent != n)
			return -1;
	l = check_node(n->child[0]);
	r = check_node(n->child[1]);
	if (l < 0 || r < 0 || l != r)
		return -1;
	return l + !n->red;
}

int
ir_rb_check(const struct ir_rb_tree *t)
{
	if (t->root != NULL && (t->root->red || t->root->parent != NULL))
		return -1;
	return check_node(t->root);
}
