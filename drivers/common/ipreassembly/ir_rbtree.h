/*
 * An intrusive red-black tree: the caller embeds a node in its object,
 * searches with its own comparison and links a new node where the search
 * ended; the tree keeps itself balanced on insertion and removal. No
 * locking of its own.
 */
#ifndef IR_RBTREE_H
#define IR_RBTREE_H

#include <stddef.h>

struct ir_rb_node {
	struct ir_rb_node *parent;
	struct ir_rb_node *child[2]; /* 0 left (smaller), 1 right (greater) */
	int red;
};

struct ir_rb_tree {
	struct ir_rb_node *root;
};

/* Links node as child `side` of parent (NULL parent: the empty tree's root)
 * and rebalances. */
void ir_rb_insert(struct ir_rb_tree *tree, struct ir_rb_node *parent, int side,
    struct ir_rb_node *node);
void ir_rb_erase(struct ir_rb_tree *tree, struct ir_rb_node *node);
/* Black height of the tree, or -1 when a red-black rule is broken. */
int ir_rb_check(const struct ir_rb_tree *tree);

#endif
