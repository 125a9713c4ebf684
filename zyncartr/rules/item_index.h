/*
** The item index of one hash trie: every key filed once, under the one of its items
** that the fewest keys of the table hold, so that a basket finds its keys by reading
** only the lists of its own items (a few hundred keys where the trie walk reaches
** several times as many). What the index keeps beside each key, its trie node's depth,
** child slots and place in the chain, gives back the order in which the trie walk
** would have found the keys in any basket (see scoring/item_find.cpp), so the rows
** come out as they always did. Built once after the trie; read-only during scoring.
*/
#ifndef ZYNCARTR_RULES_ITEM_INDEX_H
#define ZYNCARTR_RULES_ITEM_INDEX_H

#include "rule_index.h"

/* Where the trie holds a key. */
struct filed_key {
    uint32_t rank;           /* place in its trie node's chain, from the head          */
    uint32_t path;           /* its trie node's child slots from the root: `depth`     */
                             /* entries of item_index.paths from here                  */
    int32_t depth;           /* depth of its trie node, the root 0                     */
};

struct item_index {
    int32_t item_count;      /* item numbers of the dictionary                         */
    int32_t key_count;       /* keys filed                                             */
    int32_t max_depth;       /* deepest trie node holding a key                        */
    int32_t rank_bits;       /* bits of the largest rank                               */
    uint32_t *start;         /* item_count + 2 entries: the keys filed under item x    */
                             /* are start[x] .. start[x+1] - 1; keys without an item   */
                             /* (found in every basket) start[item_count] onwards     */
    uint64_t *signatures;    /* per key two words: bit (item mod 128) of each item;    */
                             /* a sequence customer holds two or three times a basket's */
                             /* items, which fill too much of 64 bits                  */
    itemset_node **nodes;    /* per key, filed by item: its itemset node, read for the */
                             /* keys the signatures let through (apart from `keys`,   */
                             /* read only for matches, so that they lie close)        */
    filed_key *keys;         /* per key: where the trie holds it                       */
    uint16_t *paths;         /* child slots of the trie nodes that hold keys           */
};

/*
** The association keys of every size filed for a pass over the basket, size after
** size. A key of size s is filed under (s, x), x its item held by the fewest keys of
** all the sizes (keys without items under (s, none)), so that the few items found in
** most baskets head short lists: a basket reads the lists of its own items and tests
** about as many keys as an index by the items' frequency in DATA= would. The lists are
** not in the order of the walks, so the matches are sorted (scoring/assoc_find.cpp).
** When no two basket items share a child slot, the walks find the keys of any basket
** in one order: by size; the root's keys first; then by their first items, the later
** first; within those, by their items from the second on, the later first, down to
** their node's depth; a node's keys before those of the nodes below it; one node's keys
** by chain rank. Each key's place in that order is its walk rank, numbered at the
** build, and within a list the keys ascend by it. When two basket items share a slot,
** the place is worked out from the basket's positions instead. A key's record holds
** what that needs without its itemset node: its itemset number, its size, its node's
** depth (whose child slots are those of its first items), its chain rank, its walk
** rank and its items.
*/
#define ASSOC_RECORD_HEAD 4       /* int32 units before a record's items               */

struct assoc_index {
    int32_t item_count;      /* item numbers of the dictionary                         */
    int32_t low;             /* smallest key size filed                                */
    int32_t high;            /* largest key size filed                                 */
    int32_t size_bits;       /* bits of high - low                                     */
    int32_t max_depth;       /* deepest trie node holding a key, over all sizes        */
    int32_t rank_bits;       /* bits of the largest rank                               */
    int32_t key_count;
    int32_t fanout;          /* child slots of the tries                               */
    uint32_t *start;         /* per list and one more: its first key. List of size s   */
                             /* and item x (item_count: the root's keys) is           */
                             /* (s - low) * (item_count + 1) + x                       */
    uint64_t *signatures;    /* per filed key                                          */
    int32_t *record_area;    /* per filed key, in the same order: itemset number;      */
                             /* size | depth << 16; chain rank; walk rank; the items.  */
                             /* The records of a size are alike in length, so key i's */
                             /* is found without a lookup (assoc_record)              */
    int64_t *size_units;     /* per size from low: where its first record begins, in   */
                             /* int32 units, less its first key times its record units */
    int32_t *rank_number;    /* per walk rank: the key's itemset number                */
    uint64_t *size_mask;     /* per item and one more (the root's keys): bit b set     */
                             /* when its list of size low + b holds keys, bit 63 when  */
                             /* one of size low + 63 or more does, so that a basket    */
                             /* reads only the lists that hold something              */
};


/* The record of filed key i, of key size s. */
static inline const int32_t *assoc_record(const assoc_index *a, int32_t s, uint32_t i)
{
    return a->record_area + a->size_units[s - a->low] + (int64_t)i * (ASSOC_RECORD_HEAD + s);
}

static inline int32_t assoc_list(const assoc_index *a, int32_t size, int32_t item)
{
    return (size - a->low) * (a->item_count + 1) + item;
}
#define ASSOC_MASK_WIDE 63        /* size_mask's bit of the sizes low + 63 and above  */

static inline int32_t assoc_record_size(const int32_t *r) { return r[1] & 0xFFFF; }
static inline int32_t assoc_record_depth(const int32_t *r) { return (int32_t)((uint32_t)r[1] >> 16); }

/* The two words of an item's 128-bit signature bit are word (item / 64) mod 2. */
static inline void wide_signature_add(uint64_t *signature, int32_t item)
{
    signature[((uint32_t)item >> 6) & 1] |= (uint64_t)1 << ((uint32_t)item & 63);
}

/* Builds the item index of every table of key sizes low .. high (sequence rules: table
   0) and hangs it on the table; called by build_rule_index once the trie is complete. */
void build_item_indexes(rule_set *rs, int32_t low, int32_t high);

/* The association index of key sizes low .. high, hung on rule_set.by_item (left null
   when its list starts would take more memory than the keys are worth); called by
   build_item_indexes for association rules. */
void build_assoc_index(rule_set *rs, int32_t low, int32_t high);

#endif
