/*
** Setting up the ranking of TOP= (rank.h): the order of the rules with their values in
** that order, the offers of every itemset in the order scoring meets the rules, the
** value each candidate item is written with, and the table of one customer's
** candidates. Everything is sized once for the run.
*/
#include "rank.h"
#include "../host/host_binding.h"
#include "../memory/run_alloc.h"
#include "../memory/work_arena.h"
#include "../rules/item_dict.h"
#include "../rules/rule_index.h"
#include "../text/number_text.h"

/* The items of a packed rule's rest that can be recommended. */
static int32_t recommendable_items(const rank_work *k, const packed_rule *p)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < p->rest_count; i++) kept += p->rest[i] >= 0 && k->unnamed[p->rest[i]] == 0;
    return kept;
}

static int is_missing(double v) { return v != v || v == host_missing(); }

/* A number as a key whose unsigned order is the numbers' order (-0 is 0); a missing
   value after every number. */
static uint64_t ascending_key(double v)
{
    if (is_missing(v)) return UINT64_MAX;
    if (v == 0) v = 0;
    uint64_t bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    return (bits >> 63) != 0 ? ~bits : bits | ((uint64_t)1 << 63);
}

/* The sort keys of one rule: its BY value, the higher first and a missing one last;
   then its RULEID, the lower first; then its place in RULES. */
struct rule_keys {
    uint64_t by;
    uint64_t id;
    uint32_t place;
    uint32_t reserved;
};

static int rule_before(const rule_keys *a, const rule_keys *b)
{
    if (a->by != b->by) return a->by < b->by;
    if (a->id != b->id) return a->id < b->id;
    return a->place < b->place;
}

/* Heap sort of the rules' keys into the order of the rules. */
static void sift_rules(rule_keys *heap, int64_t n, int64_t i)
{
    rule_keys top = heap[i];
    for (;;) {
        int64_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && rule_before(&heap[child], &heap[child + 1])) child++;
        if (!rule_before(&top, &heap[child])) break;
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = top;
}

static void sort_rules(rule_keys *keys, int64_t n)
{
    for (int64_t i = n / 2 - 1; i >= 0; i--) sift_rules(keys, n, i);
    for (int64_t end = n - 1; end > 0; end--) {
        rule_keys last = keys[end];
        keys[end] = keys[0];
        keys[0] = last;
        sift_rules(keys, end, 0);
    }
}

/* The order of the rules, the rows' values in that order, and the offers in packed
   rule order: itemset by itemset, the rules of each in RULES order, as pack_rule_index
   lays them out. */
static void lay_out_rules(rule_set *rs, rank_work *k)
{
    host_pool *pool = rs->pool;
    int32_t n = rs->itemset_count;
    int64_t rules = rs->rule_count;
    int64_t value_bytes = (rules + 1) * RANK_RULE_VALUES * (int64_t)sizeof(double);
    double *by_place = (double *)RUN_ALLOC(pool, value_bytes, POOL_FLAGS_WORK, "the ranking of TOP=");
    uint32_t place = 0;
    for (rule_node *r = rs->rules->next; r != nullptr; r = r->next, place++) {
        double *row = by_place + (uint64_t)place * RANK_RULE_VALUES;
        const double *m = rule_measures(rs, r);
        for (int32_t j = 0; j < RANK_MEASURES; j++) row[j] = is_missing(m[j]) ? host_missing() : m[j];
        row[RANK_RULE_ID] = r->rule_id;
    }
    int64_t key_bytes = (rules + 1) * (int64_t)sizeof(rule_keys);
    rule_keys *ordered = (rule_keys *)RUN_ALLOC(pool, key_bytes, POOL_FLAGS_WORK, "the ranking of TOP=");
    for (int64_t i = 0; i < rules; i++) {
        const double *row = by_place + i * RANK_RULE_VALUES;
        ordered[i].by = ~ascending_key(row[k->by]);   /* the higher first ...             */
        if (is_missing(row[k->by])) ordered[i].by = UINT64_MAX;   /* ... a missing one last */
        ordered[i].id = ascending_key(row[RANK_RULE_ID]);
        ordered[i].place = (uint32_t)i;
        ordered[i].reserved = 0;
    }
    sort_rules(ordered, rules);
    /* standing_of[place]; the values in the order of standing */
    uint32_t *standing_of = (uint32_t *)RUN_ALLOC(pool, (rules + 1) * 4, POOL_FLAGS_WORK, "the ranking of TOP=");
    double *values = (double *)arena_alloc(rs->arena, value_bytes);
    for (int64_t i = 0; i < rules; i++) {
        uint32_t at = ordered[i].place;
        standing_of[at] = (uint32_t)i;
        __builtin_memcpy(values + i * RANK_RULE_VALUES, by_place + (uint64_t)at * RANK_RULE_VALUES,
                         RANK_RULE_VALUES * sizeof(double));
    }
    k->rule_values = values;
    hs()->pool_free(pool, by_place, value_bytes, 0);
    hs()->pool_free(pool, ordered, key_bytes, 0);

    /* Each itemset's rules in RULES order, a list per itemset through next_of: the
       packed rules of an itemset are its rules in that order, so the lists walked in
       step with them give each packed rule its RULES place. */
    int64_t head_bytes = ((int64_t)n + 1) * 4;
    uint32_t *next_of = (uint32_t *)RUN_ALLOC(pool, (rules + 1) * 4, POOL_FLAGS_WORK, "the ranking of TOP=");
    uint32_t *head = (uint32_t *)RUN_ALLOC(pool, head_bytes, POOL_FLAGS_WORK, "the ranking of TOP=");
    uint32_t *tail = (uint32_t *)RUN_ALLOC(pool, head_bytes, POOL_FLAGS_WORK, "the ranking of TOP=");
    const uint32_t none = UINT32_MAX;
    for (int32_t s = 0; s <= n; s++) head[s] = tail[s] = none;
    place = 0;
    for (const rule_node *r = rs->rules->next; r != nullptr; r = r->next, place++) {
        int32_t s = r->itemset->number;
        next_of[place] = none;
        if (head[s] == none) head[s] = place;
        else next_of[tail[s]] = place;
        tail[s] = place;
    }

    int64_t count = 0;
    for (int32_t s = 0; s < n; s++) {
        const packed_rule *end = itemset_packed_rules(rs, s + 1);
        for (const packed_rule *p = itemset_packed_rules(rs, s); p < end; p = packed_next_rule(p))
            count += recommendable_items(k, p);
    }
    uint64_t *starts = (uint64_t *)arena_alloc(rs->arena, ((int64_t)n + 1) * (int64_t)sizeof(uint64_t));
    rank_offer *offers = (rank_offer *)arena_alloc(rs->arena, arena_round((count + 1) * (int64_t)sizeof(rank_offer)));
    uint64_t at = 0;
    for (int32_t s = 0; s < n; s++) {
        starts[s] = at;
        place = head[s];
        const packed_rule *end = itemset_packed_rules(rs, s + 1);
        for (const packed_rule *p = itemset_packed_rules(rs, s); p < end; p = packed_next_rule(p)) {
            /* Only the items that can be recommended: no separator, no unnamed item. */
            for (int32_t i = 0; i < p->rest_count; i++) {
                int32_t item = p->rest[i];
                if (item < 0 || k->unnamed[item] != 0) continue;
                offers[at].item = item;
                offers[at].standing = standing_of[place];
                offers[at].position = i;
                at++;
            }
            place = next_of[place];
        }
    }
    starts[n] = at;
    hs()->pool_free(pool, standing_of, (rules + 1) * 4, 0);
    hs()->pool_free(pool, next_of, (rules + 1) * 4, 0);
    hs()->pool_free(pool, head, head_bytes, 0);
    hs()->pool_free(pool, tail, head_bytes, 0);
    k->offers = offers;
    k->offer_start = starts;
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
    k->missing = host_missing();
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
        /* A rule item longer than TARGET is written whole: OUT= widens TARGET for it
           (define_output says so). */
        int32_t widest = target->length;
        each_candidate_item(rs, k, seen, widest_text, &widest);
        k->widest = widest;
        k->item_length = widest;
    }
    hs()->pool_free(pool, seen, room, 0);
    if (rs->rule_count > 0) lay_out_rules(rs, k);
    k->item_value = (uint8_t *)RUN_ALLOC(pool, k->item_length > 0 ? k->item_length : 1, POOL_FLAGS_WORK_ZERO,
                                         "the ranking of TOP=");
}

rank_work *ranking_by(rule_set *rs, int32_t by)
{
    rank_work *k = (rank_work *)RUN_ALLOC(rs->pool, sizeof(rank_work), POOL_FLAGS_WORK, "the ranking of TOP=");
    *k = *rs->ranking;
    k->by = by;
    if (rs->rule_count > 0) lay_out_rules(rs, k);
    return k;
}
