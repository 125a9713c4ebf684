/*
** Association rule matching: for every key size, the key itemsets contained in the
** basket (membership through item_marks), and one OUT= row for every rule filed under
** them, unless NO_RHS finds the rule's right side already in the basket; under TOP=
** the rules offer their right sides to the ranking instead.
*/
#include "score_work.h"
#include "output.h"
#include "rank.h"
#include "../host/host_binding.h"

struct marked_test {
    const uint8_t *marks;
    int32_t size;            /* key size of the table                                   */
};

static int32_t all_items_marked(void *arg, itemset_node *node, int32_t)
{
    const marked_test *mt = (const marked_test *)arg;
    for (int32_t i = 0; i < mt->size; i++)
        if (mt->marks[node->items[i]] == 0) return 0;
    return 1;
}

static void mark_items(uint8_t *marks, const basket *b, uint8_t v)
{
    for (int32_t i = 0; i < b->item_count; i++) marks[b->item_numbers[i]] = v;
}

void find_contained_itemsets(itemset_table *t, score_work *w, basket *b, int32_t s)
{
    mark_items(w->item_marks, b, 1);
    marked_test mt = {w->item_marks, s};
    trie_walk(t, w, b->item_numbers, b->item_count, all_items_marked, &mt);
    mark_items(w->item_marks, b, 0);
}

/* Whether every item of the rule's right side is in the basket, whose items are already
   marked, on the packed copy of the rule: the rules of every matched key are tested
   against one marking of the basket per key size, instead of marking and clearing the
   basket again for each. */
static inline int32_t right_side_marked(const uint8_t *item_marks, const packed_rule *rule)
{
    for (int32_t i = 0; i < rule->rest_count; i++)
        if (item_marks[rule->rest[i]] == 0) return 0;
    return 1;
}

/* The rows of the rules filed under one itemset, unless NO_RHS finds a rule's right
   side among the marked items; returns how many were written. */
static inline int32_t write_itemset_rules(rule_set *rs, const basket *b, int32_t number, int no_rhs)
{
    if (rs->ranking != nullptr) return rank_offer_rules(rs, number);   /* TOP=: candidates */
    int32_t written = 0;
    const packed_rule *end = itemset_packed_rules(rs, number + 1);
    for (const packed_rule *r = itemset_packed_rules(rs, number); r < end; r = packed_next_rule(r)) {
        if (no_rhs && right_side_marked(rs->scoring->item_marks, r)) continue;
        emit_row(rs, b->id_values, r->rule_id);
        written++;
    }
    return written;
}

void score_association_basket(rule_set *rs, basket *b)
{
    score_work *w = rs->scoring;
    /* With a SEQUENCE statement the basket holds repeats in observation order; the walk
       needs distinct ascending items. */
    basket view = *b;
    if (b->times != nullptr && w->distinct_items != nullptr) {
        view.item_count = unique_sorted_items(b->item_count, b->item_numbers, w->distinct_items,
                                              w->item_marks);
        view.item_numbers = w->distinct_items;
    }
    /* Items-only rules have no right side: NO_RHS was announced as ignored for them. */
    int no_rhs = rs->no_rhs != 0 && (rs->format == FORMAT_COUNTED || rs->format == FORMAT_ARROW);
    int32_t low = no_rhs ? rs->min_lhs : rs->min_items;
    int32_t high = no_rhs ? rs->max_lhs : rs->max_items;
    if (high > largest_key_size(rs)) high = largest_key_size(rs);

    int32_t written = 0;
    /* Every size at once through the item index, the basket marked once. */
    mark_items(w->item_marks, &view, 1);
    const int32_t *numbers = nullptr;
    int32_t found = find_association_keys(rs, w, view.item_numbers, view.item_count, low, high, &numbers);
    for (int32_t m = 0; m < found; m++) {
        if (m + 1 < found) {
            if (rs->ranking != nullptr) rank_prefetch(rs, numbers[m + 1]);
            else __builtin_prefetch(itemset_packed_rules(rs, numbers[m + 1]));
        }
        written += write_itemset_rules(rs, b, numbers[m], no_rhs);
    }
    mark_items(w->item_marks, &view, 0);

    /* When the index cannot tell the order, size by size through the walks. */
    for (int32_t s = low; found < 0 && s <= high; s++) {
        find_contained_itemsets(rs->itemset_tables[s], w, &view, s);
        if (w->match_count == 0) continue;
        if (no_rhs) mark_items(w->item_marks, &view, 1);
        for (int32_t m = 0; m < w->match_count; m++) {
            if (m + 1 < w->match_count) __builtin_prefetch(itemset_packed_rules(rs, w->matches[m + 1]->number));
            written += write_itemset_rules(rs, b, w->matches[m]->number, no_rhs);
        }
        if (no_rhs) mark_items(w->item_marks, &view, 0);
    }
    if (rs->ranking != nullptr) rank_write(rs, b->id_values);
    else if (rs->write_unmatched && written == 0) emit_row(rs, b->id_values, rs->output->missing);
    flush_rows(rs);
}
