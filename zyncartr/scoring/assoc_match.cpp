/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "score_work.h"

int32_t setup_scoring(proc_options *, rule_set *) { return 0; }
void score_association_basket(rule_set *, basket *) {}
void find_contained_itemsets(itemset_table *, score_work *, basket *, int32_t) {}
int32_t right_side_present(uint8_t *, const rule_node *, const basket *) { return 0; }
