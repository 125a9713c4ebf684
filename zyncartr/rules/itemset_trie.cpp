/*
** The hash trie of one itemset table: itemset nodes are filed under int32 keys, one key
** item per trie level hashed as item number mod fanout. A trie node holds up to
** leaf_capacity itemset nodes; later keys descend into its children, and a key that has
** used all its items stays at the node it reached. Nodes are never split, moved or freed;
** a node's set of children (trie_children) is replaced by a larger copy as it fills.
*/
#include "rule_index.h"
#include "../memory/work_arena.h"

/* Child slot of a key item. Keys hold item numbers, which are never negative; the
   unsigned view keeps the slot inside the child array whatever the caller passes. */
static inline uint32_t trie_slot(int32_t item, uint16_t fanout) { return (uint32_t)item % fanout; }

#define TRIE_CHILDREN_FIRST 4      /* room of a node's first set of children            */

static trie_node *new_trie_node(itemset_table *t, work_arena *arena)
{
    int64_t bytes = arena_round(t->node_bytes);
    trie_node *n = (trie_node *)arena_alloc(arena, bytes);
    __builtin_memset(n, 0, (size_t)bytes);
    t->node_count++;
    return n;
}

/* The child of `at` in slot h, made when it does not exist yet. */
static trie_node *child_for(itemset_table *t, trie_node *at, uint32_t h, work_arena *arena)
{
    trie_children *c = at->children;
    int32_t i = c != nullptr ? trie_child_place(c, h) : 0;
    if (c != nullptr && i < c->count && c->slots[i] == h) return trie_children_nodes(c)[i];
    if (c == nullptr || c->count == c->capacity) {
        int32_t capacity = c == nullptr ? TRIE_CHILDREN_FIRST : 2 * (int32_t)c->capacity;
        if (capacity > (int32_t)t->fanout) capacity = t->fanout;
        int64_t bytes = trie_children_bytes(capacity);
        trie_children *grown = (trie_children *)arena_alloc(arena, bytes);
        __builtin_memset(grown, 0, (size_t)bytes);
        grown->capacity = (uint16_t)capacity;
        if (c != nullptr) {
            grown->count = c->count;
            __builtin_memcpy(grown->slots, c->slots, (size_t)c->count * sizeof(uint16_t));
            __builtin_memcpy(trie_children_nodes(grown), trie_children_nodes(c), (size_t)c->count * sizeof(trie_node *));
        } else {
            t->child_array_count++;
        }
        at->children = c = grown;
    }
    trie_node **nodes = trie_children_nodes(c);
    int32_t later = (int32_t)c->count - i;
    __builtin_memmove(c->slots + i + 1, c->slots + i, (size_t)later * sizeof(uint16_t));
    __builtin_memmove(nodes + i + 1, nodes + i, (size_t)later * sizeof(trie_node *));
    c->slots[i] = (uint16_t)h;
    nodes[i] = new_trie_node(t, arena);
    c->count++;
    return nodes[i];
}

int32_t itemset_insert(itemset_table *t, itemset_node *node, int32_t n, const int32_t *key,
                       work_arena *arena)
{
    if (n < 0) return -1;
    if (t->root == nullptr) t->root = new_trie_node(t, arena);

    trie_node *at = t->root;
    for (int32_t d = 0; d < n && at->entry_count >= t->leaf_capacity; d++)
        at = child_for(t, at, trie_slot(key[d], t->fanout), arena);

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
        at = trie_child(at, trie_slot(key[d], t->fanout));
    }
    return nullptr;
}
