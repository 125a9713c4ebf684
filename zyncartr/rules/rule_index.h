/*
** The rule index: every rule filed under a key itemset in hash tries, one table per key
** size for association rules and one table (slot 0) for sequence rules, so that a
** basket finds every key it contains without testing rules one by one.
*/
#ifndef ZYNCARTR_RULES_RULE_INDEX_H
#define ZYNCARTR_RULES_RULE_INDEX_H

#include "../entry/run_records.h"
#include "rule_node.h"

struct trie_node;

struct itemset_node {
    itemset_node *next;      /* next itemset node in the same trie node's chain        */
    int32_t number;          /* itemset number, 0-based, in order of creation          */
    int32_t entry_count;     /* sequence rules: entries copied, separators included    */
    int32_t items[];         /* association: key items ascending; sequence: entries    */
};

struct packed_chain;
struct item_index;

struct trie_node {
    int16_t entry_count;     /* itemset nodes in the chain                             */
    itemset_node *entries;   /* chain of itemset nodes, newest first                   */
    trie_node **children;    /* fanout slots, null until a key descends                */
    packed_chain *packed;    /* keys and child slots laid out for scoring; null when   */
                             /* the node has neither                                  */
};

/*
** The scoring layout. The chains and rule lists above are built in RULES order, so the
** keys a basket tests at one trie node, and the rules behind a key found, lie far apart
** in the arena, and scoring is bound by the cache misses of following them. Once the
** index is complete, pack_rule_index lays out what scoring reads: for every trie node
** one block with its keys' signatures, its child slots in use and its children's
** blocks; and the rules of all itemsets, in itemset order, with only what scoring reads
** of them. A key's signature has bit (item mod 64) set for each of its items: a key
** whose signature is not inside the basket's cannot be contained and is skipped without
** reading it. Built once; read-only during scoring.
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

/* A trie node as the walk sees it, in one block: the signatures of its keys in chain
   order, which the walk scans; one bit per child slot in use (most slots a basket item
   selects are empty, and the bits spare reading them), with the number of bits set
   before each word; the children's own blocks, in slot order, so the walk goes from
   block to block without reading trie nodes or child arrays; and the keys' itemset
   nodes in chain order, read only for keys their signatures let through. Every trie
   node with keys or children has one. */
struct packed_chain {
    int32_t count;           /* keys                                                   */
    int32_t child_count;     /* children                                               */
    int32_t child_words;     /* 64-bit words of child bits; 0 without children         */
    int32_t reserved;
    uint64_t signatures[];   /* `count` signatures; then `child_words` words of child  */
                             /* bits; then a uint32 per word, the bits set before it   */
                             /* (padded to 8 bytes); then `child_count` packed_chain   */
                             /* pointers; then `count` itemset_node pointers           */
};

static inline const uint64_t *packed_child_bits(const packed_chain *c)
{
    return c->signatures + c->count;
}

static inline const uint32_t *packed_child_ranks(const packed_chain *c)
{
    return (const uint32_t *)(packed_child_bits(c) + c->child_words);
}

static inline int32_t packed_rank_words(int32_t child_words) { return (child_words + 1) & ~1; }

static inline const packed_chain *const *packed_children(const packed_chain *c)
{
    return (const packed_chain *const *)(packed_child_ranks(c) + packed_rank_words(c->child_words));
}

static inline itemset_node *const *packed_chain_keys(const packed_chain *c)
{
    return (itemset_node *const *)(packed_children(c) + c->child_count);
}

static inline int64_t packed_chain_bytes(int32_t count, int32_t child_words, int32_t child_count)
{
    return (int64_t)__builtin_offsetof(packed_chain, signatures) + 8 * (int64_t)count +
           8 * (int64_t)child_words + 4 * (int64_t)packed_rank_words(child_words) +
           (int64_t)sizeof(void *) * ((int64_t)child_count + count);
}

/* Bits set in a word, without the population-count instruction (not every machine the
   module runs on has it, and the compiler would otherwise call a run-time routine). */
static inline int32_t bit_count(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (int32_t)((x * 0x0101010101010101ull) >> 56);
}

/* The block of the child in slot h, or null when the slot is empty. */
static inline const packed_chain *packed_child(const packed_chain *c, uint32_t h)
{
    uint64_t word = packed_child_bits(c)[h / 64];
    uint64_t bit = (uint64_t)1 << (h % 64);
    if ((word & bit) == 0) return nullptr;
    return packed_children(c)[packed_child_ranks(c)[h / 64] + bit_count(word & (bit - 1))];
}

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
    int32_t child_array_count;/* child arrays created                                  */
    int32_t child_array_bytes;/* bytes of one child array                              */
    int32_t node_bytes;      /* bytes of one trie node                                 */
    uint16_t leaf_capacity;  /* itemsets a node holds before keys descend              */
    uint16_t fanout;         /* slots of a child array, divisor of the hash            */
    item_index *by_item;     /* the keys filed by item (item_index.h); null: none      */
};

struct rule_chain {
    rule_node *first;
    rule_node *last;
};

void create_itemset_tables(proc_options *opt, rule_set *rs);
void build_rule_index(proc_options *opt, rule_set *rs);
int32_t itemset_insert(itemset_table *t, itemset_node *node, int32_t n, const int32_t *key,
                       work_arena *arena);
itemset_node *itemset_find(itemset_table *t, int32_t n, const int32_t *key);
int32_t left_entry_count(const rule_node *rule);
/* Lays out the scoring copy of a built index (see above) for the tables of key sizes
   low .. high; called by build_rule_index. */
void pack_rule_index(rule_set *rs, int32_t low, int32_t high);
int32_t unique_sorted_items(int32_t count, const int32_t *entries, int32_t *out, uint8_t *marks);

#endif
