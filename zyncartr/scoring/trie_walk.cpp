/*
** The traversal shared by both scorers for the baskets whose order the item indexes
** cannot tell (item_find.cpp, assoc_find.cpp): a depth-first walk of one hash trie,
** entered only through child slots that the basket's own items select. A child is
** stacked with the position of the item that selected it (not the next one), so the
** walk below it still sees every later item. A node's keys are tested in chain order.
** A node is reached only from its parent, so it is stacked at most once when each
** expansion takes each child slot once: two basket items can share a slot (item mod
** fanout), and slot_marks keeps the second out. The walk reads the trie as it was
** built; no copy of it is laid out for scoring, as the item indexes serve almost every
** basket.
*/
#include "score_work.h"

/* Tests the keys of one trie node; returns the new number of matches. */
static inline int32_t test_chain(const trie_node *n, score_work *w, int32_t found, itemset_test_fn test,
                                 void *arg)
{
    for (itemset_node *node = n->entries; node != nullptr; node = node->next) {
        if (node->next != nullptr) __builtin_prefetch(node->next);
        if (!test(arg, node, found)) continue;
        /* Where the node's rules begin is read next, when its rows are written. */
        __builtin_prefetch(&w->rule_start[node->number]);
        w->matches[found++] = node;
    }
    return found;
}

int32_t trie_walk(itemset_table *t, score_work *w, const int32_t *items, int32_t count,
                  itemset_test_fn test, void *arg)
{
    int32_t found = 0;
    if (t == nullptr || t->root == nullptr) {
        w->match_count = 0;
        return 0;
    }
    /* Each item's child slot, once per walk rather than once per node expanded. */
    uint8_t *slot_marks = w->slot_marks;
    uint32_t *slots = w->item_slots;
    uint64_t fanout_inverse = w->fanout_inverse;
    for (int32_t k = 0; k < count; k++) slots[k] = slot_of((uint32_t)items[k], fanout_inverse, t->fanout);

    const trie_node **stack = w->node_stack;
    int32_t sp = 0;
    stack[sp] = t->root;
    w->pos_stack[sp++] = 0;
    while (sp > 0) {
        sp--;
        const trie_node *n = stack[sp];
        int32_t p = w->pos_stack[sp];
        found = test_chain(n, w, found, test, arg);
        if (n->children == nullptr) continue;
        int32_t first = sp;
        for (int32_t k = p; k < count; k++) {
            uint32_t h = slots[k];
            if (slot_marks[h] != 0) continue;
            const trie_node *child = trie_child(n, h);
            if (child == nullptr) continue;
            slot_marks[h] = 1;
            __builtin_prefetch(child);
            stack[sp] = child;
            w->pos_stack[sp++] = k;
        }
        for (int32_t i = first; i < sp; i++) slot_marks[slots[w->pos_stack[i]]] = 0;
    }
    w->match_count = found;
    return found;
}
