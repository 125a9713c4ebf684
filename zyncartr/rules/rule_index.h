/*
** The rule index: every rule filed under a key itemset in hash tries, one table per key
** size for association rules and one table (slot 0) for sequence rules, so that a
** basket finds every key it contains without testing rules one by one.
*/
#ifndef ZYNCARTR_RULES_RULE_INDEX_H
#define ZYNCARTR_RULES_RULE_INDEX_H

#include "../run_records.h"
#include "rule_node.h"

struct trie_node;

struct itemset_node {
    itemset_node *next;      /* next itemset node in the same trie node's chain        */
    int32_t number;          /* itemset number, 0-based, in order of creation          */
    int32_t entry_count;     /* sequence rules: entries copied, separators included    */
    int32_t items[];         /* association: key items ascending; sequence: entries    */
};

struct item_index;

struct trie_children;

struct trie_node {
    int16_t entry_count;     /* itemset nodes in the chain                             */
    itemset_node *entries;   /* chain of itemset nodes, newest first                   */
    trie_children *children; /* the child slots in use, null until a key descends      */
};

/*
** A trie node's children: only the slots in use, ascending, each with its node. A node
** takes children once its chain is full, and keys descend into few of its fanout slots
** (about one in fifteen at 10^5 rules), so an array of every slot would be mostly
** empty: it cost 4 KB a node, more than the packed rules. The set grows by doubling in
** the arena (the one it outgrows is left behind, as nothing there is freed).
*/
struct trie_children {
    uint16_t count;          /* slots in use                                           */
    uint16_t capacity;       /* slots room is laid out for                             */
    int32_t reserved;
    uint16_t slots[];        /* `capacity` slots, ascending (padded to 8 bytes); then  */
                             /* `capacity` trie_node pointers, one per slot            */
};

static inline int64_t trie_children_bytes(int32_t capacity)
{
    return 8 + ((2 * (int64_t)capacity + 7) & ~(int64_t)7) + (int64_t)sizeof(trie_node *) * capacity;
}

static inline trie_node **trie_children_nodes(const trie_children *c)
{
    return (trie_node **)((uint8_t *)c + 8 + ((2 * (uint32_t)c->capacity + 7) & ~7u));
}

/* Where slot h is, or would go, among the node's children: the first place whose slot
   is not below h. */
static inline int32_t trie_child_place(const trie_children *c, uint32_t h)
{
    int32_t lo = 0, hi = c->count;
    while (lo < hi) {
        int32_t mid = (lo + hi) >> 1;
        if (c->slots[mid] < h) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

/* The child in slot h, or null. */
static inline trie_node *trie_child(const trie_node *n, uint32_t h)
{
    const trie_children *c = n->children;
    if (c == nullptr) return nullptr;
    int32_t i = trie_child_place(c, h);
    return i < c->count && c->slots[i] == h ? trie_children_nodes(c)[i] : nullptr;
}

/*
** The scoring layout. The rules behind one key lie far apart in the arena, in RULES
** order. Once the index is complete, pack_rule_index lays out the rules of all
** itemsets, in itemset order, with only what scoring reads of them. The scorers find keys through the item indexes (item_index.h); the trie itself
** is walked only for the few baskets whose order those cannot tell. A key's signature
** has bit (item mod 64) set for each of its items: a key whose signature is not inside
** the basket's cannot be contained and is skipped without reading it. Built once;
** read-only during scoring.
*/
#define SIGNATURE_BITS 64

static inline uint64_t item_signature(int32_t item)
{
    return (uint64_t)1 << ((uint32_t)item % SIGNATURE_BITS);
}

/* One rule as scoring sees it. `rest` holds the rule beyond its key: under NO_RHS the
   right-side items (association) or entries (sequences, the last element and its
   closing separator); without NO_RHS nothing, as the key is then the whole rule. */
struct packed_rule {
    double rule_id;          /* RULEID, written to OUT=                                */
    int32_t rest_count;      /* entries in rest                                        */
    int32_t rest[];
};

static inline int64_t packed_rule_bytes(int32_t rest_count)
{
    return ((int64_t)__builtin_offsetof(packed_rule, rest) + (int64_t)rest_count * (int64_t)sizeof(int32_t) + 7) &
           ~(int64_t)7;
}

static inline const packed_rule *packed_next_rule(const packed_rule *r)
{
    return (const packed_rule *)((const uint8_t *)r + packed_rule_bytes(r->rest_count));
}

/* The first packed rule of an itemset; the itemset's rules end where those of the next
   itemset number begin. */
static inline const packed_rule *itemset_packed_rules(const rule_set *rs, int32_t number)
{
    return (const packed_rule *)(rs->packed_rules + 8 * (uint64_t)rs->packed_rule_start[number]);
}

struct itemset_table {
    trie_node *root;         /* null until the first insertion                         */
    int32_t node_count;      /* trie nodes created                                     */
    int32_t child_array_count;/* trie nodes given children                             */
    int32_t node_bytes;      /* bytes of one trie node                                 */
    uint16_t leaf_capacity;  /* itemsets a node holds before keys descend              */
    uint16_t fanout;         /* slots of a child array, divisor of the hash            */
    item_index *by_item;     /* the keys filed by item (item_index.h); null: none      */
};

void create_itemset_tables(proc_options *opt, rule_set *rs);
void build_rule_index(proc_options *opt, rule_set *rs);
int32_t itemset_insert(itemset_table *t, itemset_node *node, int32_t n, const int32_t *key,
                       work_arena *arena);
itemset_node *itemset_find(itemset_table *t, int32_t n, const int32_t *key);
int32_t left_entry_count(const rule_node *rule);
/* Lays out the rules of a built index for scoring (see above); called by
   build_rule_index. */
void pack_rule_index(rule_set *rs);
int32_t unique_sorted_items(int32_t count, const int32_t *entries, int32_t *out, uint8_t *marks);

#endif
