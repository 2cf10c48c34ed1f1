// The reassembly table's red-black tree: random insertions and removals
// keep it ordered and balanced.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

extern "C" {
#include "ir_rbtree.h"
}

namespace {

struct Item
{
    ir_rb_node node;
    int key;
};

Item *item_of(ir_rb_node *n)
{
    return reinterpret_cast<Item *>(n);
}

void insert(ir_rb_tree &t, Item &it)
{
    ir_rb_node *parent = nullptr, *n = t.root;
    int side = 0;
    while (n != nullptr) {
        parent = n;
        side = it.key > item_of(n)->key;
        n = n->child[side];
    }
    ir_rb_insert(&t, parent, side, &it.node);
}

void in_order(ir_rb_node *n, std::vector<int> &out)
{
    if (n == nullptr)
        return;
    in_order(n->child[0], out);
    out.push_back(item_of(n)->key);
    in_order(n->child[1], out);
}

TEST(RbTree, StaysOrderedAndBalancedThroughInsertsAndRemovals)
{
    std::mt19937 rng(20);
    std::vector<Item> items(2000);
    std::vector<int> keys(items.size());
    for (size_t i = 0; i < items.size(); i++)
        keys[i] = static_cast<int>(i);
    std::shuffle(keys.begin(), keys.end(), rng);
    ir_rb_tree t{nullptr};
    std::set<int> live;
    for (size_t i = 0; i < items.size(); i++) {
        items[i].key = keys[i];
        insert(t, items[i]);
        live.insert(keys[i]);
        ASSERT_GT(ir_rb_check(&t), 0) << "after inserting " << keys[i];
    }
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t n = 0; n < order.size(); n++) {
        Item &it = items[order[n]];
        ir_rb_erase(&t, &it.node);
        live.erase(it.key);
        ASSERT_GE(ir_rb_check(&t), live.empty() ? 1 : 1) << "after removing " << it.key;
        if (n % 97 == 0) {
            std::vector<int> seen;
            in_order(t.root, seen);
            ASSERT_EQ(seen, std::vector<int>(live.begin(), live.end()));
        }
    }
    EXPECT_EQ(t.root, nullptr);
}

} // namespace
