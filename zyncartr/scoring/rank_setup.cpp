/*
** Setting up the ranking of TOP= (rank.h): the rules' measures laid out in the order
** scoring meets the rules, the value each candidate item is written with, and the
** table of one customer's candidates. Everything is sized once for the run.
*/
#include "rank.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"
#include "../rules/item_dict.h"
#include "../rules/rule_index.h"
#include "../text/number_text.h"

/* The measures of every rule, row by row in packed rule order (the rules of each
   itemset in RULES order, as pack_rule_index lays them out), and where each itemset's
   rows begin. While placing, the entry after an itemset's is its cursor, so that it
   ends where the next itemset begins. */
static void lay_out_measures(rule_set *rs, rank_work *k)
{
    int32_t n = rs->itemset_count;
    int64_t start_bytes = arena_round(((int64_t)n + 1) * 4);
    uint32_t *start = (uint32_t *)arena_alloc(rs->arena, start_bytes);
    __builtin_memset(start, 0, (size_t)start_bytes);
    for (const rule_node *r = rs->rules->next; r != nullptr; r = r->next) start[r->itemset->number + 1]++;
    uint32_t rows = 0;
    for (int32_t i = 0; i < n; i++) {
        uint32_t own = start[i + 1];
        start[i + 1] = rows;
        rows += own;
    }
    double *values = (double *)arena_alloc(rs->arena, ((int64_t)rows + 1) * RANK_RULE_VALUES * (int64_t)sizeof(double));
    double load_order = 0;
    for (rule_node *r = rs->rules->next; r != nullptr; r = r->next) {
        double *row = values + (uint64_t)start[r->itemset->number + 1]++ * RANK_RULE_VALUES;
        const double *m = rule_measures(rs, r);
        for (int32_t j = 0; j < RANK_MEASURES; j++) row[j] = m[j];
        row[RANK_LOAD_ORDER] = load_order++;
    }
    k->rule_values = values;
    k->first_rule = start;
}

/* Every item a rule may recommend once, in packed order; `seen` (one byte per item
   number, 0 before and after) keeps each to once. */
typedef void (*candidate_fn)(rank_work *k, const item_entry *e, void *arg);

static void each_candidate_item(rule_set *rs, rank_work *k, uint8_t *seen, candidate_fn fn, void *arg)
{
    if (rs->rule_count == 0) return;
    int32_t n = rs->itemset_count;
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t s = 0; s < n; s++) {
            const packed_rule *end = itemset_packed_rules(rs, s + 1);
            for (const packed_rule *r = itemset_packed_rules(rs, s); r < end; r = packed_next_rule(r)) {
                for (int32_t i = 0; i < r->rest_count; i++) {
                    int32_t item = r->rest[i];
                    if (item < 0 || seen[item] == (uint8_t)(pass == 0)) continue;
                    seen[item] = (uint8_t)(pass == 0);
                    if (pass == 0) fn(k, k->entries[item], arg);
                }
            }
        }
    }
}

static int32_t blank_text(const item_entry *e)
{
    for (int32_t i = 0; i < e->len; i++)
        if (e->text[i] != ' ') return 0;
    return 1;
}

static void widest_text(rank_work *k, const item_entry *e, void *arg)
{
    int32_t *widest = (int32_t *)arg;
    if (blank_text(e)) k->unnamed[e->item_no] = 1;
    else if (e->len > *widest) *widest = e->len;
}

/* The text of the missing number, as a numeric rule item without a value reads. */
static int32_t missing_number_text(const item_entry *e)
{
    int32_t i = 0;
    while (i < e->len && e->text[i] == ' ') i++;
    return i + 1 == e->len && e->text[i] == '.';
}

static void read_number(rank_work *k, const item_entry *e, void *arg)
{
    int64_t *not_numbers = (int64_t *)arg;
    double v = host_missing();
    if (blank_text(e) || missing_number_text(e)) {
        k->unnamed[e->item_no] = 1;
    } else if (!text_to_number(e->text, e->len, &v)) {
        v = host_missing();
        if ((*not_numbers)++ == 0)
            hs()->log_msg(LOG_WARNING "Rule item \"%*s\" is not a number, as TARGET is: where it is recommended, "
                          "TARGET is missing.", (int)e->len, e->text);
    }
    k->numbers[e->item_no] = v;
}

void setup_ranking(proc_options *opt, rule_set *rs)
{
    host_pool *pool = rs->pool;
    rank_work *k = (rank_work *)RUN_ALLOC(pool, sizeof(rank_work), POOL_FLAGS_WORK_ZERO, "the ranking of TOP=");
    rs->ranking = k;
    k->top = rs->top;
    k->by = rs->rank_by;
    int32_t items = rs->dict->item_count;
    k->item_count = items;
    int64_t room = items > 0 ? items : 1;
    k->place = (int32_t *)RUN_ALLOC(pool, room * (int64_t)sizeof(int32_t), POOL_FLAGS_WORK_ZERO, "the ranking of TOP=");
    k->candidates = (rank_candidate *)RUN_ALLOC(pool, room * (int64_t)sizeof(rank_candidate), POOL_FLAGS_WORK,
                                                "the ranking of TOP=");
    k->order = (int32_t *)RUN_ALLOC(pool, room * (int64_t)sizeof(int32_t), POOL_FLAGS_WORK, "the ranking of TOP=");
    k->entries = (const item_entry **)RUN_ALLOC(pool, room * (int64_t)sizeof(item_entry *), POOL_FLAGS_WORK_ZERO,
                                                "the ranking of TOP=");
    for (item_entry *e = dict_first(rs->dict->root); e != nullptr; e = dict_next(e)) k->entries[e->item_no] = e;
    if (rs->rule_count > 0) lay_out_measures(rs, k);

    k->unnamed = (uint8_t *)RUN_ALLOC(pool, room, POOL_FLAGS_WORK_ZERO, "the ranking of TOP=");
    uint8_t *seen = (uint8_t *)RUN_ALLOC(pool, room, POOL_FLAGS_WORK_ZERO, "the ranking of TOP=");
    const var_ref *target = opt->target_var;
    k->item_numeric = target->type == VAR_NUMERIC;
    if (k->item_numeric) {
        k->item_length = (int32_t)sizeof(double);
        k->numbers = (double *)RUN_ALLOC(pool, room * (int64_t)sizeof(double), POOL_FLAGS_WORK, "the ranking of TOP=");
        int64_t not_numbers = 0;
        each_candidate_item(rs, k, seen, read_number, &not_numbers);
        if (not_numbers > 1)
            hs()->log_msg(LOG_WARNING_MORE "Rule items that are not numbers: %lld.", (long long)not_numbers);
    } else {
        /* A rule item longer than TARGET is written whole: OUT= widens TARGET for it. */
        int32_t widest = target->length;
        each_candidate_item(rs, k, seen, widest_text, &widest);
        if (widest > target->length)
            hs()->log_msg(LOG_NOTE "%*s of OUT= is %d bytes long, not %d as in DATA=: rule items are that long.",
                          (int)target->name_len, target->name, (int)widest, (int)target->length);
        k->item_length = widest;
    }
    hs()->pool_free(pool, seen, room, 0);
    k->item_value = (uint8_t *)RUN_ALLOC(pool, k->item_length > 0 ? k->item_length : 1, POOL_FLAGS_WORK_ZERO,
                                         "the ranking of TOP=");
}
