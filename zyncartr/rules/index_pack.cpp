/*
** The scoring layout of the rule index (see packed_chain), made once every rule is
** filed: two passes over each table's trie nodes make every node's block with its key
** signatures (chain order, so matches come in the same order as from the chain) and
** child bits, then link each block to its children's blocks and its keys' itemset
** nodes; the rules of all itemsets are then packed in itemset order. The blocks lie
** together, as every basket reads them. Nothing is copied that scoring can read where
** it is: the keys stay in their itemset nodes.
*/
#include "rule_index.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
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
    trie_node **stack = (trie_node **)RUN_ALLOC(rs->pool, bytes, POOL_FLAGS_WORK, "the stack of the index walk");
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

/* Pass 2: every child's block, once all blocks exist, and the keys' itemset nodes. */
static void link_block(rule_set *, itemset_table *t, int32_t, trie_node *node)
{
    packed_chain *c = node->packed;
    if (c == nullptr) return;
    itemset_node **keys = (itemset_node **)packed_chain_keys(c);
    int32_t i = 0;
    for (itemset_node *e = node->entries; e != nullptr; e = e->next) keys[i++] = e;
    if (c->child_words == 0) return;
    const packed_chain **children = (const packed_chain **)packed_children(c);
    int32_t k = 0;
    for (int32_t h = 0; h < (int32_t)t->fanout; h++)
        if (node->children[h] != nullptr) children[k++] = node->children[h]->packed;
}

/* What a rule carries beyond its key (see packed_rule). */
static int32_t rest_of_rule(const rule_set *rs, const rule_node *r, const int32_t **rest)
{
    *rest = nullptr;
    if (rs->no_rhs == 0) return 0;
    if (rs->format == FORMAT_SEQUENCE) {
        int32_t key_count = r->itemset->entry_count;
        *rest = r->items + key_count;
        return (int32_t)r->n_lhs - key_count;
    }
    *rest = r->items + r->n_lhs;
    return r->n_rhs > 0 ? (int32_t)r->n_rhs : 0;
}

/* The rules of every itemset in itemset order, in one region, and where each itemset's
   begin. */
static void pack_rules(rule_set *rs)
{
    int32_t n = rs->itemset_count;
    rs->packed_rule_start = (uint32_t *)arena_alloc(rs->arena, arena_round(((int64_t)n + 1) * 4));
    int64_t units = 0;
    const int32_t *rest;
    for (int32_t k = 0; k < n; k++) {
        rs->packed_rule_start[k] = (uint32_t)units;
        for (const rule_node *r = rs->itemset_rules[k].first; r != nullptr; r = r->next_in_itemset)
            units += packed_rule_bytes(rest_of_rule(rs, r, &rest)) / 8;
        if (units > (int64_t)UINT32_MAX) END_OUT_OF_MEMORY("the packed rules (past 32 GB)");
    }
    rs->packed_rule_start[n] = (uint32_t)units;
    rs->packed_rules = (uint8_t *)arena_alloc(rs->arena, units > 0 ? units * 8 : 8);
    __builtin_memset(rs->packed_rules, 0, (size_t)(units > 0 ? units * 8 : 8));
    packed_rule *p = (packed_rule *)rs->packed_rules;
    for (int32_t k = 0; k < n; k++)
        for (const rule_node *r = rs->itemset_rules[k].first; r != nullptr; r = r->next_in_itemset) {
            int32_t m = rest_of_rule(rs, r, &rest);
            p->rule_id = r->rule_id;
            p->rest_count = m;
            if (m > 0) __builtin_memcpy(p->rest, rest, (size_t)m * sizeof(int32_t));
            p = (packed_rule *)packed_next_rule(p);
        }
}

void pack_rule_index(rule_set *rs, int32_t low, int32_t high)
{
    int sequence = rs->format == FORMAT_SEQUENCE;
    node_visit_fn passes[] = {pack_chain, link_block};
    for (node_visit_fn pass : passes)
        for (int32_t s = low; s <= high; s++)
            for_each_node(rs, rs->itemset_tables[s], sequence ? SEQUENCE_KEYS : s, pass);
    pack_rules(rs);
}
