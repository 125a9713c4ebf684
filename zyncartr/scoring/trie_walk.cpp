/*
** The traversal shared by both scorers: a depth-first walk of one hash trie, entered
** only through child slots that the basket's own items select. A child is stacked with
** the position of the item that selected it (not the next one), so the walk below it
** still sees every later item. The walk goes over the trie's packed blocks (see
** packed_chain): each block has its keys' signatures, the bits of its child slots in
** use and its children's blocks, so empty slots are skipped without a read and trie
** nodes and child arrays are not read at all. A key whose signature has a bit outside
** the basket's cannot be contained and is not tested; its itemset node is not read.
** A block is reached only from its parent's, so it is stacked at most once when each
** expansion takes each child slot once: two basket items can share a slot (item mod
** fanout), and slot_marks keeps the second out. Stacked blocks are fetched ahead while
** the walk works on others.
*/
#include "score_work.h"

#define KEY_BATCH 32              /* keys let through by signature, fetched together */

/* Tests the keys of one block; returns the new number of matches. The keys that pass
   the signature test are gathered a batch at a time and their itemset nodes fetched
   together, so their cache misses overlap. */
static inline int32_t test_chain(const packed_chain *c, uint64_t basket_signature,
                                 score_work *w, int32_t found, itemset_test_fn test, void *arg)
{
    itemset_node *const *keys = packed_chain_keys(c);
    int32_t passed[KEY_BATCH];
    for (int32_t i = 0; i < c->count;) {
        int32_t n = 0;
        for (; i < c->count && n < KEY_BATCH; i++)
            if ((c->signatures[i] & ~basket_signature) == 0) {
                __builtin_prefetch(keys[i]);
                passed[n++] = i;
            }
        for (int32_t j = 0; j < n; j++) {
            itemset_node *node = keys[passed[j]];
            if (!test(arg, node, found)) continue;
            /* Where the node's rules begin is read next, when its rows are written. */
            __builtin_prefetch(&w->rule_start[node->number]);
            w->matches[found++] = node;
        }
    }
    return found;
}

int32_t trie_walk(itemset_table *t, score_work *w, const int32_t *items, int32_t count,
                  itemset_test_fn test, void *arg)
{
    int32_t found = 0;
    if (t == nullptr || t->root == nullptr || t->root->packed == nullptr) {
        w->match_count = 0;
        return 0;
    }
    uint64_t basket_signature = 0;
    for (int32_t k = 0; k < count; k++) basket_signature |= item_signature(items[k]);
    /* Each item's child slot, once per walk rather than once per node expanded. */
    uint8_t *slot_marks = w->slot_marks;
    uint32_t *slots = w->item_slots;
    uint64_t fanout_inverse = w->fanout_inverse;
    for (int32_t k = 0; k < count; k++) slots[k] = slot_of((uint32_t)items[k], fanout_inverse, t->fanout);

    const packed_chain **stack = w->chain_stack;
    int32_t sp = 0;
    stack[sp] = t->root->packed;
    w->pos_stack[sp++] = 0;
    while (sp > 0) {
        sp--;
        const packed_chain *c = stack[sp];
        int32_t p = w->pos_stack[sp];
        found = test_chain(c, basket_signature, w, found, test, arg);
        if (c->child_words == 0) continue;
        int32_t first = sp;
        for (int32_t k = p; k < count; k++) {
            uint32_t h = slots[k];
            if (slot_marks[h] != 0) continue;
            const packed_chain *child = packed_child(c, h);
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
