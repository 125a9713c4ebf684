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

struct trie_node {
    int16_t visited;         /* 1 while a traversal has reached the node               */
    int16_t entry_count;     /* itemset nodes in the chain                             */
    itemset_node *entries;   /* chain of itemset nodes, newest first                   */
    trie_node **children;    /* fanout slots, null until a key descends                */
};

struct itemset_table {
    trie_node *root;         /* null until the first insertion                         */
    int32_t node_count;      /* trie nodes created                                     */
    int32_t child_array_count;/* child arrays created                                  */
    int32_t child_array_bytes;/* bytes of one child array                              */
    int32_t node_bytes;      /* bytes of one trie node                                 */
    uint16_t leaf_capacity;  /* itemsets a node holds before keys descend              */
    uint16_t fanout;         /* slots of a child array, divisor of the hash            */
};

struct rule_chain {
    rule_node *first;
    rule_node *last;
};

int32_t create_itemset_tables(proc_options *opt, rule_set *rs);
int32_t build_rule_index(proc_options *opt, rule_set *rs);
int32_t itemset_insert(itemset_table *t, itemset_node *node, int32_t n, const int32_t *key,
                       work_arena *arena);
itemset_node *itemset_find(itemset_table *t, int32_t n, const int32_t *key);
int32_t left_entry_count(const rule_node *rule);
int32_t unique_sorted_items(int32_t count, const int32_t *entries, int32_t *out, uint8_t *marks);

#endif
