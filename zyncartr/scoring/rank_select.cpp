/*
** One customer's recommendations under TOP= (rank.h): the candidates offered by the
** rules matched, each item kept once with its best rule, and the best TOP= of them
** written in rank order: the order of the rules (rank.h), and within one rule its
** right side's order, both in a candidate's key. A loaded set's workspace hands the
** rows to the host's sink instead.
*/
#include "rank.h"
#include "output.h"
#include "../host/host_binding.h"
#include "../rules/item_dict.h"
#include "../rules/rule_index.h"

#define RANK_SCAN_ROWS 8         /* rows written by scanning the candidates, not a heap */

/* Whether candidate a ranks before candidate b. */
static inline int ranks_before(const rank_candidate *a, const rank_candidate *b) { return a->key < b->key; }

int32_t rank_offer_rules(rule_set *rs, int32_t number)
{
    rank_work *k = rs->ranking;
    const uint8_t *owned = rs->item_marks;
    int32_t *place = k->place;
    rank_candidate *cand = k->candidates;
    const rank_offer *first = k->offers + k->offer_start[number], *end = k->offers + k->offer_start[number + 1];
    for (const rank_offer *o = first; o < end; o++) {
        int32_t item = o->item;
        if (owned[item] != 0) continue;
        uint64_t key = rank_key(o->standing, o->position);
        int32_t p = place[item];
        if (p == 0) {
            cand[k->count].key = key;
            cand[k->count].item = item;
            place[item] = ++k->count;
        } else if (key < cand[p - 1].key) {
            cand[p - 1].key = key;
        }
    }
    return (int32_t)(end - first);
}

/* The heap of candidate indexes, the best on top. */
static void sift_down(const rank_candidate *cand, int32_t *heap, int32_t n, int32_t i)
{
    int32_t top = heap[i];
    for (;;) {
        int32_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && ranks_before(&cand[heap[child + 1]], &cand[heap[child]])) child++;
        if (!ranks_before(&cand[heap[child]], &cand[top])) break;
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = top;
}

static void set_item_value(rank_work *k, int32_t item)
{
    if (k->item_numeric) {
        double v = item < 0 ? host_missing() : k->numbers[item];
        __builtin_memcpy(k->item_value, &v, sizeof v);
        return;
    }
    int32_t len = 0;
    if (item >= 0) {
        const item_entry *e = k->entries[item];
        len = e->len < k->item_length ? e->len : k->item_length;
        __builtin_memcpy(k->item_value, e->text, (size_t)len);
    }
    __builtin_memset(k->item_value + len, ' ', (size_t)(k->item_length - len));
}

static void write_row(rule_set *rs, const uint8_t *id_values, double rule_id)
{
    if (int32_t st = write_out_row(rs->output, id_values, rule_id)) end_run_reporting(st);
}

#define RANK_SINK_ROWS 16        /* rows handed to a loaded set's sink together        */

/* A loaded set's row: what an OUT= row would carry, the item by its number. */
static void sink_row(rank_work *k, loaded_ranked *row, int32_t item, int32_t rank, const double *values)
{
    row->item = item;
    row->rank = rank;
    row->value = k->item_numeric ? k->numbers[item] : k->missing;
    row->rule_id = values[RANK_RULE_ID];
    row->conf = values[RANK_BY_CONF];
    row->lift = values[RANK_BY_LIFT];
    row->support = values[RANK_BY_SUPPORT];
}

void rank_write(rule_set *rs, const uint8_t *id_values)
{
    rank_work *k = rs->ranking;
    int32_t n = k->count;
    loaded_ranked sunk[RANK_SINK_ROWS];
    int32_t sunk_count = 0;
    if (n == 0) {
        if (!rs->write_unmatched || k->sink != nullptr) return;
        set_item_value(k, -1);
        k->rank = host_missing();
        for (int32_t j = 0; j < RANK_MEASURES; j++) k->measures[j] = host_missing();
        write_row(rs, id_values, host_missing());
        return;
    }
    int32_t rows = k->top < n ? k->top : n;
    int32_t *order = k->order;
    for (int32_t i = 0; i < n; i++) order[i] = i;
    /* A few rows from many candidates: the best of the rest, row by row. Else a heap. */
    int by_scan = rows <= RANK_SCAN_ROWS;
    if (!by_scan)
        for (int32_t i = n / 2 - 1; i >= 0; i--) sift_down(k->candidates, order, n, i);
    int32_t left = n;
    for (int32_t r = 0; r < rows; r++) {
        int32_t best;
        if (by_scan) {
            int32_t at = r;
            for (int32_t i = r + 1; i < n; i++)
                if (ranks_before(&k->candidates[order[i]], &k->candidates[order[at]])) at = i;
            best = order[at];
            order[at] = order[r];
            order[r] = best;
        } else {
            best = order[0];
            order[0] = order[--left];
            if (left > 0) sift_down(k->candidates, order, left, 0);
        }
        const rank_candidate *c = &k->candidates[best];
        const double *values = k->rule_values + (c->key >> 32) * RANK_RULE_VALUES;
        if (k->sink != nullptr) {
            sink_row(k, &sunk[sunk_count++], c->item, r + 1, values);
            if (sunk_count == RANK_SINK_ROWS) {
                k->sink(k->sink_arg, sunk, sunk_count);
                sunk_count = 0;
            }
            continue;
        }
        set_item_value(k, c->item);
        k->rank = r + 1;
        for (int32_t j = 0; j < RANK_MEASURES; j++) k->measures[j] = values[j];
        write_row(rs, id_values, values[RANK_RULE_ID]);
    }
    if (sunk_count > 0) k->sink(k->sink_arg, sunk, sunk_count);
    for (int32_t i = 0; i < n; i++) k->place[k->candidates[i].item] = 0;
    k->count = 0;
}
