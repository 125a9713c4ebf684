/*
** Building the rule index: one itemset table per key size (association rules) or a
** single table (sequence rules), every rule filed under the itemset node of its key.
** Association rules with equal keys share one itemset node; every sequence rule gets
** its own. Once all rules are filed, each itemset's rules are packed in RULES order for
** scoring (index_pack.cpp).
*/
#include "rule_index.h"
#include "item_index.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"

/* Smallest and largest key size of the rule set: slot range of the table array. */
static void key_size_range(const rule_set *rs, int32_t *low, int32_t *high)
{
    if (rs->format == FORMAT_SEQUENCE) {
        *low = 0;
        *high = 0;
    } else if (rs->no_rhs != 0) {
        *low = rs->min_lhs;
        *high = rs->max_lhs;
    } else {
        *low = rs->min_items;
        *high = rs->max_items;
    }
}

void create_itemset_tables(proc_options *opt, rule_set *rs)
{
    int32_t low, high;
    key_size_range(rs, &low, &high);
    rs->itemset_tables =
        (itemset_table **)RUN_ALLOC(rs->pool, (int64_t)(high + 1) * (int64_t)sizeof(itemset_table *),
                                    POOL_FLAGS_WORK_ZERO, "a table of the rule index");
    for (int32_t k = low; k <= high; k++) {
        itemset_table *t = (itemset_table *)RUN_ALLOC(rs->pool, sizeof(itemset_table), POOL_FLAGS_WORK_ZERO,
                                                     "a table of the rule index");
        t->node_bytes = (int32_t)sizeof(trie_node);
        t->leaf_capacity = (uint16_t)opt->leaf_capacity;
        t->fanout = (uint16_t)opt->fanout;
        rs->itemset_tables[k] = t;
    }
    rs->item_marks = (uint8_t *)RUN_ALLOC(rs->pool, (int64_t)rs->dict->item_count + 1, POOL_FLAGS_WORK_ZERO,
                                          "a table of the rule index");
}

int32_t left_entry_count(const rule_node *rule)
{
    for (int32_t p = (int32_t)rule->n_lhs - 2; p >= 1; p--)
        if (rule->items[p] < 0) return p + 1;
    return 0;
}

int32_t unique_sorted_items(int32_t count, const int32_t *entries, int32_t *out, uint8_t *marks)
{
    int32_t k = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t v = entries[i];
        if (v >= 0 && marks[v] == 0) {
            marks[v] = 1;
            out[k++] = v;
        }
    }
    sort_ascending(out, k);
    for (int32_t i = 0; i < count; i++)
        if (entries[i] >= 0) marks[entries[i]] = 0;
    return k;
}

static itemset_node *new_itemset_node(work_arena *arena, int32_t n, const int32_t *items,
                                      int32_t number)
{
    int64_t bytes = arena_round((int64_t)sizeof(itemset_node) + (int64_t)n * (int64_t)sizeof(int32_t));
    itemset_node *node = (itemset_node *)arena_alloc(arena, bytes);
    __builtin_memset(node, 0, (size_t)bytes);
    if (n > 0) __builtin_memcpy(node->items, items, (size_t)n * sizeof(int32_t));
    node->number = number;
    return node;
}

/* A rule the index cannot file although loading accepted it. */
[[noreturn]] static void end_internal_error()
{
    hs()->log_msg(LOG_PLAIN "Internal error. Aborting execution.");
    end_run(END_HOST_FAILED);
}

/*
** Equal keys are merged through a hash of every association key filed so far (its size
** and items), open addressing over twice as many slots as there are rules: finding a
** key in its trie would read the whole chain of a full-depth trie node, which grows
** with the rules. Scratch of the build, given back when the rules are filed.
*/
struct key_lookup {
    uint64_t mask;           /* slots - 1                                              */
    itemset_node **nodes;    /* per slot: the key's itemset node, null when empty      */
    int32_t *sizes;          /* per slot: the key's size                               */
};

static uint64_t key_hash(int32_t n, const int32_t *items)
{
    uint64_t h = 0x9E3779B97F4A7C15ull * (uint64_t)(uint32_t)(n + 1);
    for (int32_t i = 0; i < n; i++) {
        h = (h ^ (uint32_t)items[i]) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return h;
}

/* The slot of the key: where it is, or the empty one where it goes. */
static uint64_t key_slot(const key_lookup *k, int32_t n, const int32_t *items)
{
    uint64_t i = key_hash(n, items) & k->mask;
    for (;; i = (i + 1) & k->mask) {
        const itemset_node *e = k->nodes[i];
        if (e == nullptr) return i;
        if (k->sizes[i] != n) continue;
        int32_t j = 0;
        while (j < n && e->items[j] == items[j]) j++;
        if (j == n) return i;
    }
}

/* Files an association rule under its key, merging equal keys. */
static itemset_node *file_association(rule_set *rs, rule_node *r, int32_t *next_number, key_lookup *k)
{
    int32_t low, high;
    key_size_range(rs, &low, &high);
    int32_t n = (int32_t)r->n_lhs + (rs->no_rhs != 0 ? 0 : (int32_t)r->n_rhs);
    if (n < low || n > high) end_internal_error();   /* the bounds cover every loaded rule */
    itemset_table *t = rs->itemset_tables[n];
    uint64_t at = key_slot(k, n, r->items);
    if (k->nodes[at] != nullptr) return k->nodes[at];
    itemset_node *node = new_itemset_node(rs->arena, n, r->items, (*next_number)++);
    if (itemset_insert(t, node, n, node->items, rs->arena) < 0) end_internal_error();
    k->nodes[at] = node;
    k->sizes[at] = n;
    return node;
}

/* Files a sequence rule in table 0 under the distinct items of its key entries. */
static itemset_node *file_sequence(rule_set *rs, rule_node *r, int32_t *next_number,
                                   int32_t *distinct)
{
    int32_t e = rs->no_rhs != 0 ? left_entry_count(r) : (int32_t)r->n_lhs;
    itemset_node *node = new_itemset_node(rs->arena, e, r->items, (*next_number)++);
    node->entry_count = e;
    int32_t g = unique_sorted_items(e, node->items, distinct, rs->item_marks);
    if (itemset_insert(rs->itemset_tables[0], node, g, distinct, rs->arena) < 0) end_internal_error();
    return node;
}

void build_rule_index(proc_options *opt, rule_set *rs)
{
    (void)opt;
    int32_t next_number = 0;
    int32_t *distinct = nullptr;
    int64_t distinct_bytes = 0;
    if (rs->format == FORMAT_SEQUENCE) {
        /* A key has at most as many distinct items as its rule has entries. */
        distinct_bytes = ((int64_t)rs->max_lhs + 1) * (int64_t)sizeof(int32_t);
        distinct = (int32_t *)RUN_ALLOC(rs->pool, distinct_bytes, POOL_FLAGS_WORK,
                                        "the distinct items of a sequence key");
    }

    key_lookup keys = {0, nullptr, nullptr};
    int64_t key_bytes = 0;
    if (rs->format != FORMAT_SEQUENCE) {
        uint64_t rules = 0, slots = 64;
        for (rule_node *r = rs->rules->next; r != nullptr; r = r->next) rules++;
        while (slots < 2 * rules) slots *= 2;
        keys.mask = slots - 1;
        key_bytes = (int64_t)slots * (int64_t)(sizeof(itemset_node *) + sizeof(int32_t));
        keys.nodes = (itemset_node **)RUN_ALLOC(rs->pool, key_bytes, POOL_FLAGS_WORK_ZERO,
                                                "the lookup of association keys");
        keys.sizes = (int32_t *)(keys.nodes + slots);
    }

    for (rule_node *r = rs->rules->next; r != nullptr; r = r->next)
        r->itemset = rs->format == FORMAT_SEQUENCE ? file_sequence(rs, r, &next_number, distinct)
                                                   : file_association(rs, r, &next_number, &keys);
    if (distinct != nullptr) hs()->pool_free(rs->pool, distinct, distinct_bytes, 0);
    if (keys.nodes != nullptr) hs()->pool_free(rs->pool, keys.nodes, key_bytes, key_bytes > INT32_MAX ? POOL_FREE_UNSIZED : 0);

    rs->itemset_count = next_number;
    int32_t low, high;
    key_size_range(rs, &low, &high);
    pack_rule_index(rs);
    build_item_indexes(rs, low, high);
}
