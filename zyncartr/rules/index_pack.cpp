/*
** The scoring layout of the rule index: once every rule is filed, each trie node's chain
** is copied into one block of packed keys (chain order, so matches come in the same
** order as from the chain), and then each key's rules into one block of packed rules
** (RULES order), the rule blocks in the order of the key blocks. A basket then tests
** the keys of a trie node from consecutive memory, skips most of them by signature, and
** reads the rules of a key found from consecutive memory too.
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

static void pack_chain(rule_set *rs, itemset_table *t, int32_t key_size, trie_node *node)
{
    if (node->entries == nullptr && node->children == nullptr) return;
    int32_t count = 0;
    int32_t child_words = node->children != nullptr ? (t->fanout + 63) / 64 : 0;
    int64_t bytes = (int64_t)__builtin_offsetof(packed_chain, signatures) +
                    (int64_t)child_words * (int64_t)sizeof(uint64_t);
    for (itemset_node *e = node->entries; e != nullptr; e = e->next) {
        count++;
        bytes += (int64_t)sizeof(uint64_t) + (int64_t)sizeof(packed_key *) +
                 packed_key_bytes(key_size != SEQUENCE_KEYS ? key_size : e->entry_count);
    }
    packed_chain *c = (packed_chain *)arena_alloc(rs->arena, arena_round(bytes));
    c->count = count;
    c->child_words = child_words;
    uint64_t *child_bits = c->signatures + count;
    for (int32_t i = 0; i < child_words; i++) child_bits[i] = 0;
    for (int32_t h = 0; h < (child_words > 0 ? (int32_t)t->fanout : 0); h++)
        if (node->children[h] != nullptr) child_bits[h / 64] |= (uint64_t)1 << (h % 64);
    packed_key **keys = (packed_key **)(child_bits + child_words);
    uint8_t *at = (uint8_t *)(keys + count);
    int32_t i = 0;
    for (itemset_node *e = node->entries; e != nullptr; e = e->next, i++) {
        int32_t n = key_size != SEQUENCE_KEYS ? key_size : e->entry_count;
        uint64_t signature = 0;
        for (int32_t j = 0; j < n; j++)
            if (e->items[j] >= 0) signature |= item_signature(e->items[j]);
        packed_key *k = (packed_key *)at;
        c->signatures[i] = signature;
        keys[i] = k;
        k->rules = nullptr;
        k->rule_count = 0;
        k->number = e->number;
        k->count = n;
        if (n > 0) __builtin_memcpy(k->items, e->items, (size_t)n * sizeof(int32_t));
        if ((int64_t)(k->items + n + 1 - (int32_t *)k) * 4 <= packed_key_bytes(n))
            k->items[n] = 0;   /* the tail of the record up to its grain */
        at += packed_key_bytes(n);
    }
    node->packed = c;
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

static void pack_rules(rule_set *rs, itemset_table *, int32_t, trie_node *node)
{
    if (node->packed == nullptr) return;
    const packed_chain *c = node->packed;
    for (int32_t i = 0; i < c->count; i++) {
        packed_key *k = (packed_key *)packed_chain_keys(c)[i];
        const rule_chain *chain = &rs->itemset_rules[k->number];
        int64_t bytes = 0;
        int32_t rules = 0;
        const int32_t *rest;
        for (const rule_node *r = chain->first; r != nullptr; r = r->next_in_itemset) {
            rules++;
            bytes += packed_rule_bytes(rest_of_rule(rs, r, k->count, &rest));
        }
        if (rules == 0) continue;
        packed_rule *p = (packed_rule *)arena_alloc(rs->arena, arena_round(bytes));
        k->rules = p;
        k->rule_count = rules;
        for (const rule_node *r = chain->first; r != nullptr; r = r->next_in_itemset) {
            int32_t n = rest_of_rule(rs, r, k->count, &rest);
            p->rule_id = r->rule_id;
            p->rest_count = n;
            if (n > 0) __builtin_memcpy(p->rest, rest, (size_t)n * sizeof(int32_t));
            if ((int64_t)(p->rest + n + 1 - (int32_t *)p) * 4 <= packed_rule_bytes(n))
                p->rest[n] = 0;   /* the tail of the record up to its grain */
            p = (packed_rule *)packed_next_rule(p);
        }
    }
}

void pack_rule_index(rule_set *rs, int32_t low, int32_t high)
{
    int sequence = rs->format == FORMAT_SEQUENCE;
    for (int32_t s = low; s <= high; s++)
        for_each_node(rs, rs->itemset_tables[s], sequence ? SEQUENCE_KEYS : s, pack_chain);
    for (int32_t s = low; s <= high; s++)
        for_each_node(rs, rs->itemset_tables[s], sequence ? SEQUENCE_KEYS : s, pack_rules);
}
