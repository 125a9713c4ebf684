/*
** The scoring workspace, made once per run after the rule index: traversal stacks sized
** by the tries' node counts, the match list sized by the itemset count, and for
** sequence rules the occurrence context sized for the largest basket the reader can
** hand over. Nothing is allocated per basket.
*/
#include "score_work.h"
#include "sequence_match.h"
#include "../rules/item_index.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"

static void *pool_zeroed(rule_set *rs, int64_t bytes)
{
    return RUN_ALLOC(rs->pool, bytes > 0 ? bytes : 8, POOL_FLAGS_WORK_ZERO, "the scoring workspace");
}

/* n elements of the given size from the arena (at least one, so no array is null). */
static void *arena_array(rule_set *rs, int64_t n, int64_t size)
{
    if (n < 1) n = 1;
    return arena_alloc(rs->arena, arena_round(n * size));
}

static void setup_sequence_context(proc_options *opt, rule_set *rs, score_work *w)
{
    seq_context *ctx = (seq_context *)pool_zeroed(rs, sizeof(seq_context));
    int64_t entries = basket_entry_capacity(opt->max_size, rs->dict);
    ctx->item_marks = rs->item_marks;
    ctx->same = w->same;
    ctx->window = w->window;
    ctx->distinct_items = (int32_t *)pool_zeroed(rs, entries * (int64_t)sizeof(int32_t));
    ctx->occurrences = (occurrence *)pool_zeroed(rs, entries * (int64_t)sizeof(occurrence));
    ctx->occurrence_heads =
        (occurrence **)pool_zeroed(rs, ((int64_t)rs->dict->item_count + 1) * (int64_t)sizeof(occurrence *));
    rs->seq_ctx = ctx;
}

void setup_scoring(proc_options *opt, rule_set *rs)
{
    score_work *w = (score_work *)pool_zeroed(rs, sizeof(score_work));
    rs->scoring = w;
    int32_t cap = trie_stack_capacity(rs);
    w->node_stack = (const trie_node **)arena_array(rs, cap, sizeof(trie_node *));
    w->slot_marks = (uint8_t *)pool_zeroed(rs, (int64_t)opt->fanout);
    w->fanout_inverse = ~(uint64_t)0 / (uint64_t)opt->fanout + 1;
    w->item_slots = (uint32_t *)arena_array(rs, basket_entry_capacity(opt->max_size, rs->dict),
                                            sizeof(uint32_t));
    w->pos_stack = (int32_t *)arena_array(rs, cap, sizeof(int32_t));
    w->matches = (itemset_node **)arena_array(rs, rs->itemset_count, sizeof(itemset_node *));
    w->item_marks = rs->item_marks;
    w->rule_start = rs->packed_rule_start;
    /* find_keys orders at most FIND_SORT_CAPACITY matches, and never more than there
       are itemsets. */
    int64_t sorted = rs->itemset_count < FIND_SORT_CAPACITY ? rs->itemset_count : FIND_SORT_CAPACITY;
    w->slot_first = (int32_t *)pool_zeroed(rs, (int64_t)opt->fanout * (int64_t)sizeof(int32_t));
    w->next_same = (int32_t *)arena_array(rs, basket_entry_capacity(opt->max_size, rs->dict),
                                          sizeof(int32_t));
    w->codes = (match_code *)arena_array(rs, sorted, sizeof(match_code));
    w->codes_merge = (match_code *)arena_array(rs, sorted, sizeof(match_code));
    w->match_scratch = (itemset_node **)arena_array(rs, sorted, sizeof(itemset_node *));
    if (rs->by_item != nullptr) {
        int64_t words = ((int64_t)rs->by_item->key_count + 63) / 64;
        w->ranks.words = (uint64_t *)pool_zeroed(rs, words * (int64_t)sizeof(uint64_t));
        w->ranks.top = (uint64_t *)pool_zeroed(rs, (words + 63) / 64 * (int64_t)sizeof(uint64_t));
        w->key_numbers = (int32_t *)arena_array(rs, rs->by_item->key_count, sizeof(int32_t));
    }

    if (rs->format == FORMAT_SEQUENCE) {
        if (rs->no_rhs) {
            w->last_start = (double *)arena_array(rs, rs->itemset_count, sizeof(double));
            w->last_end = (double *)arena_array(rs, rs->itemset_count, sizeof(double));
            w->time_scratch = (double *)arena_array(rs, sorted, sizeof(double));
        }
        w->same = opt->same;
        w->window = opt->window;
        setup_sequence_context(opt, rs, w);
    } else if (opt->sequence_var != nullptr) {
        /* Baskets then come in observation order with repeats; the association walk
           needs their distinct items in ascending order. */
        int64_t entries = basket_entry_capacity(opt->max_size, rs->dict);
        w->distinct_items = (int32_t *)arena_array(rs, entries, sizeof(int32_t));
    }
}
