/*
** Association rule matching and the scoring workspace shared with sequence matching:
** a depth-first walk of each key size's hash trie, steered by the basket's own items.
*/
#ifndef ZYNCARTR_SCORING_SCORE_WORK_H
#define ZYNCARTR_SCORING_SCORE_WORK_H

#include "../run_records.h"
#include "../rules/rule_index.h"
#include "basket.h"

#define SEQ_ELEMENT_MAX 400      /* elements of a sequence key that are tested */

struct seq_element {
    int32_t count;           /* items of the element                                   */
    const int32_t *items;    /* the element's first item number                        */
    double start;            /* smallest time of the occurrences chosen                */
    double end;              /* largest time of the occurrences chosen                 */
};

/* One match of find_keys with the place the trie walk would have found it at. */
struct match_code {
    uint64_t code;           /* the walk's order, ascending                            */
    int32_t match;           /* index in matches                                       */
    int32_t reserved;
};

#define FIND_SORT_CAPACITY 4096   /* matches per table that find_keys puts in order    */

/* A basket's association matches by walk rank (rules/item_index.h): bit r of
   words[r / 64], and bit w of top[w / 64] for each word w in use, so that reading them
   back in order visits only the words set. Zero between baskets. */
struct rank_marks {
    uint64_t *words;         /* a bit per key of the association index                 */
    uint64_t *top;           /* a bit per word                                         */
};

struct score_work {
    double same;             /* SAME (sequence rules; 0 otherwise)                     */
    double window;           /* WINDOW (sequence rules; 0 otherwise)                   */
    int32_t match_count;     /* itemset nodes found by the last traversal              */
    const trie_node **node_stack; /* traversal stack of trie nodes                 */
    uint8_t *slot_marks;     /* one byte per child slot, 0 between expansions          */
    uint32_t *item_slots;    /* child slot of each item of the walk (entry capacity)   */
    uint64_t fanout_inverse; /* 2^64 / fanout rounded up: slots without division       */
    const uint32_t *rule_start; /* rule_set.packed_rule_start, for the walk's fetches  */
    int32_t *pos_stack;      /* basket position paired with each stacked node          */
    uint8_t *item_marks;     /* rule_set.item_marks                                    */
    itemset_node **matches;  /* itemset nodes found, in the order found                */
    double *last_start;      /* NO_RHS sequence rules: start of each match's last elem */
    double *last_end;        /* NO_RHS sequence rules: end of each match's last element*/
    seq_element elements[SEQ_ELEMENT_MAX];
    int32_t *distinct_items; /* association rules with a SEQUENCE statement: the      */
                             /* basket's distinct items, ascending (entry capacity)   */
    /* find_keys: per child slot, 1 + the first basket position with that slot (0:
       none), and per position 1 + the next one with the same slot; 0 between baskets */
    int32_t *slot_first;
    int32_t *next_same;
    match_code *codes;       /* FIND_SORT_CAPACITY, and as many to merge them through  */
    match_code *codes_merge;
    itemset_node **match_scratch; /* FIND_SORT_CAPACITY                               */
    rank_marks ranks;        /* find_association_keys: matches by walk rank            */
    int32_t *key_numbers;    /* find_association_keys: the matches' itemset numbers    */
                             /* in order (as many as the index has keys)              */
    double *time_scratch;    /* FIND_SORT_CAPACITY (NO_RHS sequence rules)            */
};

void setup_scoring(proc_options *opt, rule_set *rs);
void score_association_basket(rule_set *rs, basket *b);
void find_contained_itemsets(itemset_table *t, score_work *w, basket *b, int32_t s);

/* The test a search applies to a candidate key (the item indexes: one whose signature
   lies inside the basket's; the trie walk: every key of a visited node): non-zero when
   the key's itemset node is a match. `index` is
   where the match would go in `matches`. */
typedef int32_t (*itemset_test_fn)(void *arg, itemset_node *node, int32_t index);

/* Depth-first walk of one hash trie steered by `count` distinct ascending item numbers:
   the keys of every trie node reachable through them are tested; matches fill `matches`; returns
   their number (also stored in match_count). */
int32_t trie_walk(itemset_table *t, score_work *w, const int32_t *items, int32_t count,
                  itemset_test_fn test, void *arg);

/* Every key of the table contained in the basket's `count` distinct ascending items,
   as trie_walk finds them and in the same order, through the table's item index (the
   walk itself when the table has none, or when the order cannot be told here). */
int32_t find_keys(itemset_table *t, score_work *w, const int32_t *items, int32_t count,
                  itemset_test_fn test, void *arg);

/* The association keys of sizes low .. high contained in the basket's `count` distinct
   ascending items (marked in item_marks by the caller), in the order of the walks of
   the tables size after size: *numbers gets their itemset numbers. -1 when the order
   cannot be told here; the walks are then to be taken. */
int32_t find_association_keys(rule_set *rs, score_work *w, const int32_t *items, int32_t count,
                              int32_t low, int32_t high, const int32_t **numbers);

/* Sorts codes[0 .. n) by code; `merge` has room for n. Returns where the result is. */
match_code *sort_match_codes(match_code *codes, match_code *merge, int32_t n);

/* Bits that hold the numbers 1 .. count: the width of a position's field in the codes. */
static inline int32_t find_field_bits(int32_t count)
{
    int32_t bits = 1;
    while ((count >> bits) != 0) bits++;
    return bits;
}

/* item mod fanout without a division: with inverse = 2^64 / fanout rounded up, the
   high half of (inverse * item mod 2^64) * fanout is the remainder, exactly, for every
   32-bit item and fanout. A division per item and table was a tenth of the walk. */
static inline uint32_t slot_of(uint32_t item, uint64_t inverse, uint32_t fanout)
{
    uint64_t low = inverse * item;
    return (uint32_t)(((unsigned __int128)low * fanout) >> 64);
}

/* Largest key size with a table: the left sides under NO_RHS, whole rules otherwise. */
static inline int32_t largest_key_size(const rule_set *rs)
{
    return rs->no_rhs ? rs->max_lhs : rs->max_items;
}

/* Entries of a walk's node stack: every trie node is stacked at most once per
   traversal, so the largest table's node count. */
static inline int32_t trie_stack_capacity(const rule_set *rs)
{
    if (rs->format == FORMAT_SEQUENCE)
        return rs->itemset_tables[0] != nullptr ? rs->itemset_tables[0]->node_count : 0;
    int32_t cap = 0;
    for (int32_t s = 0; s <= largest_key_size(rs); s++) {
        const itemset_table *t = rs->itemset_tables[s];
        if (t != nullptr && t->node_count > cap) cap = t->node_count;
    }
    return cap;
}

#endif
