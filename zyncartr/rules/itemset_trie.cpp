/*
** The hash trie of one itemset table: itemset nodes are filed under int32 keys, one key
** item per trie level hashed as item number mod fanout. A trie node holds up to
** leaf_capacity itemset nodes; later keys descend into its children, and a key that has
** used all its items stays at the node it reached. Nodes are never split, moved or freed.
*/
#include "rule_index.h"
#include "../memory/work_arena.h"

/* Child slot of a key item. Keys hold item numbers, which are never negative; the
   unsigned view keeps the slot inside the child array whatever the caller passes. */
static inline uint32_t trie_slot(int32_t item, uint16_t fanout) { return (uint32_t)item % fanout; }

static trie_node *new_trie_node(itemset_table *t, work_arena *arena)
{
    int64_t bytes = arena_round(t->node_bytes);
    trie_node *n = (trie_node *)arena_alloc(arena, bytes);
    __builtin_memset(n, 0, (size_t)bytes);
    t->node_count++;
    return n;
}

int32_t itemset_insert(itemset_table *t, itemset_node *node, int32_t n, const int32_t *key,
                       work_arena *arena)
{
    if (n < 0) return -1;
    if (t->root == nullptr) t->root = new_trie_node(t, arena);

    trie_node *at = t->root;
    for (int32_t d = 0; d < n && at->entry_count >= t->leaf_capacity; d++) {
        if (at->children == nullptr) {
            int64_t bytes = arena_round(t->child_array_bytes);
            at->children = (trie_node **)arena_alloc(arena, bytes);
            __builtin_memset(at->children, 0, (size_t)bytes);
            t->child_array_count++;
        }
        uint32_t h = trie_slot(key[d], t->fanout);
        if (at->children[h] == nullptr) at->children[h] = new_trie_node(t, arena);
        at = at->children[h];
    }

    node->next = at->entries;
    at->entries = node;
    /* Only a chain at the depth of its keys grows past leaf_capacity; its count stops at
       the type's limit instead of wrapping (the chain itself is complete). */
    if (at->entry_count < INT16_MAX) at->entry_count++;
    return 0;
}

static int keys_equal(const int32_t *a, const int32_t *b, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (a[i] != b[i]) return 0;
    return 1;
}

itemset_node *itemset_find(itemset_table *t, int32_t n, const int32_t *key)
{
    trie_node *at = t->root;
    for (int32_t d = 0; at != nullptr; d++) {
        for (itemset_node *e = at->entries; e != nullptr; e = e->next)
            if (keys_equal(e->items, key, n)) return e;
        if (d >= n || at->children == nullptr) return nullptr;
        at = at->children[trie_slot(key[d], t->fanout)];
    }
    return nullptr;
}
