/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "rule_node.h"

int32_t load_rules(host_ds *, int32_t, int32_t, rule_set *) { return 0; }
int32_t split_next_item(const counted_text *, counted_text *, int32_t, const char **) { return 0; }
void sort_ascending(int32_t *, int32_t) {}
