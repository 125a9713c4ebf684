/*
** The scoring layout of the rule index (see packed_chain), made once every rule is
** filed, in three passes over each table's trie nodes: every node's block with its key
** signatures (chain order, so matches come in the same order as from the chain) and
** child bits; then each block's pointers to its children's blocks; then the key records
** of each node, each followed by the block of its rules in RULES order. The blocks all
** come first and lie together, as every basket reads them; the records and rules are
** read only for keys the signatures let through.
*/
#include "rule_index.h"
#include "../entry/proc_main.h"
#include "../host/host_binding.h"
#include "../memory/work_arena.h"

/* key_size: items of every key of the table, or SEQUENCE_KEYS when each key has its own
   entry_count. */
#define SEQUENCE_KEYS (-1)

typedef void (*node_visit_fn)(rule_set *rs, itemset_table *t, int32_t key_size, trie_node *node);

/* Every trie node of one table, depth first (explicit stack: keys of sequence rules can
   make deep tries). */
static void for_each_node(rule_set *rs, itemset_table *t, int32_t key_size, node_visit_fn visit)
{
    if (t == nullptr || t->root == nullptr) return;
    int64_t bytes = (int64_t)t->node_count * (int64_t)sizeof(trie_node *);
    trie_node **stack = (trie_node **)hs()->pool_alloc(rs->pool, bytes, POOL_FLAGS_WORK);
    if (stack == nullptr) end_run(END_NO_MEMORY);
    int32_t sp = 0;
    stack[sp++] = t->root;
    while (sp > 0) {
        trie_node *node = stack[--sp];
        visit(rs, t, key_size, node);
        if (node->children == nullptr) continue;
        for (int32_t h = t->fanout - 1; h >= 0; h--)
            if (node->children[h] != nullptr) stack[sp++] = node->children[h];
    }
    hs()->pool_free(rs->pool, stack, bytes, 0);
}

/* Pass 1: the node's block with its signatures and child bits. */
static void pack_chain(rule_set *rs, itemset_table *t, int32_t key_size, trie_node *node)
{
    if (node->entries == nullptr && node->children == nullptr) return;
    int32_t count = 0, child_count = 0;
    int32_t child_words = node->children != nullptr ? (t->fanout + 63) / 64 : 0;
    for (itemset_node *e = node->entries; e != nullptr; e = e->next) count++;
    for (int32_t h = 0; h < (child_words > 0 ? (int32_t)t->fanout : 0); h++)
        if (node->children[h] != nullptr) child_count++;
    int64_t bytes = arena_round(packed_chain_bytes(count, child_words, child_count));
    packed_chain *c = (packed_chain *)arena_alloc(rs->arena, bytes);
    __builtin_memset(c, 0, (size_t)bytes);
    c->count = count;
    c->child_count = child_count;
    c->child_words = child_words;
    int32_t i = 0;
    for (itemset_node *e = node->entries; e != nullptr; e = e->next, i++) {
        int32_t n = key_size != SEQUENCE_KEYS ? key_size : e->entry_count;
        uint64_t signature = 0;
        for (int32_t j = 0; j < n; j++)
            if (e->items[j] >= 0) signature |= item_signature(e->items[j]);
        c->signatures[i] = signature;
    }
    uint64_t *bits = (uint64_t *)packed_child_bits(c);
    uint32_t *ranks = (uint32_t *)packed_child_ranks(c);
    int32_t seen = 0;
    for (int32_t wd = 0; wd < child_words; wd++) {
        ranks[wd] = (uint32_t)seen;
        for (int32_t b = 0; b < 64 && wd * 64 + b < (int32_t)t->fanout; b++)
            if (node->children[wd * 64 + b] != nullptr) {
                bits[wd] |= (uint64_t)1 << b;
                seen++;
            }
    }
    node->packed = c;
}

/* Pass 2: every child's block, once all blocks exist. */
static void link_children(rule_set *, itemset_table *t, int32_t, trie_node *node)
{
    packed_chain *c = node->packed;
    if (c == nullptr || c->child_words == 0) return;
    const packed_chain **children = (const packed_chain **)packed_children(c);
    int32_t k = 0;
    for (int32_t h = 0; h < (int32_t)t->fanout; h++)
        if (node->children[h] != nullptr) children[k++] = node->children[h]->packed;
}

/* What a rule carries beyond its key (see packed_rule). */
static int32_t rest_of_rule(const rule_set *rs, const rule_node *r, int32_t key_count,
                            const int32_t **rest)
{
    *rest = nullptr;
    if (rs->no_rhs == 0) return 0;
    if (rs->format == FORMAT_SEQUENCE) {
        *rest = r->items + key_count;
        return (int32_t)r->n_lhs - key_count;
    }
    *rest = r->items + r->n_lhs;
    return r->n_rhs > 0 ? (int32_t)r->n_rhs : 0;
}

/* Pass 3: the node's key records in chain order, each followed by its rules. */
static void pack_keys(rule_set *rs, itemset_table *, int32_t key_size, trie_node *node)
{
    packed_chain *c = node->packed;
    if (c == nullptr) return;
    const packed_key **keys = (const packed_key **)packed_chain_keys(c);
    int32_t i = 0;
    for (itemset_node *e = node->entries; e != nullptr; e = e->next, i++) {
        int32_t n = key_size != SEQUENCE_KEYS ? key_size : e->entry_count;
        const rule_chain *chain = &rs->itemset_rules[e->number];
        int64_t bytes = packed_key_bytes(n);
        packed_key *k = (packed_key *)arena_alloc(rs->arena, bytes);
        __builtin_memset(k, 0, (size_t)bytes);
        k->number = e->number;
        k->count = n;
        if (n > 0) __builtin_memcpy(k->items, e->items, (size_t)n * sizeof(int32_t));
        keys[i] = k;

        const int32_t *rest;
        int64_t rule_bytes = 0;
        for (const rule_node *r = chain->first; r != nullptr; r = r->next_in_itemset) {
            k->rule_count++;
            rule_bytes += packed_rule_bytes(rest_of_rule(rs, r, n, &rest));
        }
        if (k->rule_count == 0) continue;
        packed_rule *p = (packed_rule *)arena_alloc(rs->arena, arena_round(rule_bytes));
        __builtin_memset(p, 0, (size_t)rule_bytes);
        k->rules = p;
        for (const rule_node *r = chain->first; r != nullptr; r = r->next_in_itemset) {
            int32_t m = rest_of_rule(rs, r, n, &rest);
            p->rule_id = r->rule_id;
            p->rest_count = m;
            if (m > 0) __builtin_memcpy(p->rest, rest, (size_t)m * sizeof(int32_t));
            p = (packed_rule *)packed_next_rule(p);
        }
    }
}

void pack_rule_index(rule_set *rs, int32_t low, int32_t high)
{
    int sequence = rs->format == FORMAT_SEQUENCE;
    node_visit_fn passes[] = {pack_chain, link_children, pack_keys};
    for (node_visit_fn pass : passes)
        for (int32_t s = low; s <= high; s++)
            for_each_node(rs, rs->itemset_tables[s], sequence ? SEQUENCE_KEYS : s, pass);
}
