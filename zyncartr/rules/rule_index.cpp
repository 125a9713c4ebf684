/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "rule_index.h"

int32_t create_itemset_tables(proc_options *, rule_set *) { return 0; }
int32_t build_rule_index(proc_options *, rule_set *) { return 0; }
int32_t itemset_insert(itemset_table *, itemset_node *, int32_t, const int32_t *, work_arena *) { return 0; }
itemset_node *itemset_find(itemset_table *, int32_t, const int32_t *) { return nullptr; }
int32_t left_entry_count(const rule_node *) { return 0; }
int32_t unique_sorted_items(int32_t, const int32_t *, int32_t *, uint8_t *) { return 0; }
