/*
** Scoring one basket against sequence rules: the basket's occurrences are linked, the
** trie of table 0 is walked through the basket's distinct items, every candidate
** sequence is tested under SAME and WINDOW, and one row is written per rule found.
** Under NO_RHS a rule found by its left side is written unless the customer already
** has the whole sequence.
*/
#include "sequence_match.h"
#include "output.h"
#include "rank.h"
#include "../host/host_binding.h"

struct sequence_test {
    score_work *w;
    seq_context *ctx;
};

/* A candidate whose sequence is contained is a match; under NO_RHS the placement of
   its last element is kept for the right-side test. */
static int32_t sequence_found(void *arg, itemset_node *node, int32_t index)
{
    sequence_test *st = (sequence_test *)arg;
    /* The basket's items are marked: a key with an item the customer lacks is out at
       once, before it is cut into elements. */
    const uint8_t *marks = st->ctx->item_marks;
    for (int32_t i = 0; i < node->entry_count; i++)
        if (node->items[i] >= 0 && marks[node->items[i]] == 0) return 0;
    seq_element *el = st->w->elements;
    int32_t n = split_entries(node->items, node->entry_count, el, SEQ_ELEMENT_MAX);
    if (!sequence_contained(n, el, st->ctx)) return 0;
    if (st->w->last_start != nullptr) {
        st->w->last_start[index] = n > 0 ? el[n - 1].start : SEQ_TIME_HUGE;
        st->w->last_end[index] = n > 0 ? el[n - 1].end : -SEQ_TIME_HUGE;
    }
    return 1;
}

void find_contained_sequences(itemset_table *t, score_work *w, basket *b)
{
    sequence_test st = {w, b->seq};
    seq_context *ctx = b->seq;
    for (int32_t i = 0; i < ctx->distinct_count; i++) ctx->item_marks[ctx->distinct_items[i]] = 1;
    find_keys(t, w, ctx->distinct_items, ctx->distinct_count, sequence_found, &st);
    for (int32_t i = 0; i < ctx->distinct_count; i++) ctx->item_marks[ctx->distinct_items[i]] = 0;
}

/* NO_RHS: whether the customer already has the whole rule, left side then right side.
   The right side found after the left side's earliest placement and within WINDOW of
   it settles it at once; otherwise a later placement of the left side may still be
   followed by the right side, so the whole sequence is tested. */
static int32_t whole_rule_present(score_work *w, seq_context *ctx, const packed_rule *rule,
                                  const itemset_node *left, int32_t m)
{
    int32_t left_elements = split_entries(left->items, left->entry_count, w->elements, SEQ_ELEMENT_MAX);
    if (left_elements > 0) {
        seq_element right;
        right.count = rule->rest_count - 1;   /* the last element without its separator */
        if (right.count < 0) right.count = 0;
        right.items = rule->rest;
        if (find_right_side(&right, ctx, seq_sum_floor(w->last_end[m], ctx->same)) &&
            !seq_span_above(right.end, w->last_start[m], ctx->window))
            return 1;
    }
    /* The left side's entries end with a separator, so its elements followed by those of
       the rest are the elements of the whole rule. */
    int32_t n = left_elements +
                split_entries(rule->rest, rule->rest_count, w->elements + left_elements,
                              SEQ_ELEMENT_MAX - left_elements);
    return sequence_contained(n, w->elements, ctx);
}

/* TOP=: every rule whose left side is contained offers its last element. A rule whose
   whole sequence the customer has offers only owned items, so the right-side test of
   NO_RHS cannot change the candidates and is not made. */
static void rank_sequence_rules(rule_set *rs, score_work *w, basket *b)
{
    seq_context *ctx = b->seq;
    for (int32_t i = 0; i < ctx->distinct_count; i++) w->item_marks[ctx->distinct_items[i]] = 1;
    for (int32_t m = 0; m < w->match_count; m++) rank_offer_rules(rs, w->matches[m]->number);
    for (int32_t i = 0; i < ctx->distinct_count; i++) w->item_marks[ctx->distinct_items[i]] = 0;
    rank_write(rs, b->id_values);
}

void score_sequence_basket(rule_set *rs, basket *b)
{
    score_work *w = rs->scoring;
    seq_context *ctx = rs->seq_ctx;
    b->seq = ctx;
    prepare_occurrences(b);
    find_contained_sequences(rs->itemset_tables[0], w, b);
    if (rs->ranking != nullptr) {
        rank_sequence_rules(rs, w, b);
        clear_occurrences(b);
        return;
    }
    /* A customer whose left sides matched but whose rules were all suppressed by the
       right-side test gets no row. */
    if (rs->write_unmatched && w->match_count == 0) emit_row(rs, b->id_values, rs->output->missing);
    for (int32_t m = 0; m < w->match_count; m++) {
        const itemset_node *node = w->matches[m];
        const packed_rule *end = itemset_packed_rules(rs, node->number + 1);
        for (const packed_rule *r = itemset_packed_rules(rs, node->number); r < end; r = packed_next_rule(r)) {
            if (rs->no_rhs && whole_rule_present(w, ctx, r, node, m)) continue;
            emit_row(rs, b->id_values, r->rule_id);
        }
    }
    flush_rows(rs);
    clear_occurrences(b);
}
