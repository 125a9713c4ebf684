/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "sequence_match.h"

// Gives the sequence-matching functions bodies that have no effect: rule sets, baskets and
// contexts stay as the caller left them, and each function with a result returns 0 whatever its
// arguments.
void score_sequence_basket(rule_set *, basket *) {}
void prepare_occurrences(basket *) {}
void clear_occurrences(basket *) {}
void find_contained_sequences(itemset_table *, score_work *, basket *) {}
// The element array is not written, so its contents after the call are whatever the caller had
// there.
int32_t split_elements(const itemset_node *, seq_element *) { return 0; }
int32_t sequence_contained(int32_t, seq_element *, seq_context *) { return 0; }
int32_t forward_phase(int32_t, int32_t *, seq_element *, seq_context *) { return 0; }
int32_t backward_phase(int32_t, int32_t *, seq_element *, seq_context *) { return 0; }
int32_t find_element(seq_element *, seq_context *, double, int32_t) { return 0; }
int32_t find_right_side(seq_element *, seq_context *, double) { return 0; }
