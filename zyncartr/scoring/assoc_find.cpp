/*
** Finding a basket's association keys of every size through the association index
** (rules/item_index.h), in the order in which the walks of the tables, size after
** size, would have found them. The lists of the basket's items hold its keys in no
** useful order, so the matches are sorted by their place in the walks: the key's walk
** rank when no two basket items share a child slot, otherwise one 64-bit number worked
** out from the basket's positions (size first, then as in item_find.cpp). A basket
** holds a few dozen keys where its lists hold hundreds. The basket's items are marked
** by the caller; a key's record holds its items, so the test and the order read
** nothing else.
*/
#include "score_work.h"
#include "../rules/item_index.h"

#define RECORD_BATCH 32           /* records let through by signature, fetched together */

struct assoc_scan {
    const assoc_index *a;
    score_work *w;
    const int32_t *items;
    int32_t count;
    uint64_t basket_signature;
    int32_t shared;          /* two basket items share a child slot: codes from the    */
                             /* basket's positions, not the walk ranks                 */
    int32_t bits;            /* width of a position's field in the codes               */
    int32_t capacity;        /* matches that can be ordered                            */
    int32_t found;           /* -1: more than capacity, or a key's place not found     */
};

/* A key's place in the walks: its size, the basket positions that select its trie
   node's child slots from the root, its chain rank. 0 when a slot is not selected,
   which cannot be for a contained key. */
static int32_t walk_code(const assoc_scan *sc, const int32_t *r, uint64_t *out)
{
    const assoc_index *a = sc->a;
    const int32_t *key = r + ASSOC_RECORD_HEAD;
    int32_t shift = 64 - a->size_bits;
    uint64_t code = a->size_bits > 0 ? (uint64_t)(assoc_record_size(r) - a->low) << shift : 0;
    int32_t q = 0;
    for (int32_t d = 0; d < assoc_record_depth(r); d++) {
        int32_t at = sc->w->slot_first[slot_of((uint32_t)key[d], sc->w->fanout_inverse, (uint32_t)a->fanout)];
        while (at != 0 && at - 1 < q) at = sc->w->next_same[at - 1];
        if (at == 0) return 0;
        q = at - 1;
        shift -= sc->bits;
        code |= (uint64_t)(sc->count - q) << shift;
    }
    *out = code | (uint32_t)r[2];
    return 1;
}

/* The keys of one list (of key size `size`) that the basket holds, appended to the
   matches. */
static void scan_list(assoc_scan *sc, int32_t size, int32_t list)
{
    const assoc_index *a = sc->a;
    score_work *w = sc->w;
    const uint8_t *marks = w->item_marks;
    const uint64_t *signatures = a->signatures;
    const uint64_t basket_signature = sc->basket_signature;
    uint32_t i = a->start[list], end = a->start[list + 1];
    while (i < end && sc->found >= 0) {
        const int32_t *passed[RECORD_BATCH];
        int32_t n = 0;
        for (; i < end && n < RECORD_BATCH; i++)
            if ((signatures[i] & ~basket_signature) == 0) {
                passed[n] = assoc_record(a, size, i);
                __builtin_prefetch(passed[n++]);
            }
        for (int32_t j = 0; j < n; j++) {
            const int32_t *r = passed[j];
            const int32_t *key = r + ASSOC_RECORD_HEAD;
            int32_t t = 0;
            while (t < size && marks[key[t]] != 0) t++;
            if (t < size) continue;
            if (!sc->shared) {
                uint32_t rank = (uint32_t)r[3];
                w->ranks.words[rank >> 6] |= (uint64_t)1 << (rank & 63);
                w->ranks.top[rank >> 12] |= (uint64_t)1 << ((rank >> 6) & 63);
                sc->found++;
                continue;
            }
            match_code *m = &w->codes[sc->found];
            if (sc->found == sc->capacity || !walk_code(sc, r, &m->code)) {
                sc->found = -1;
                return;
            }
            m->match = r[0];
            sc->found++;
        }
    }
}

/* The keys of sizes low .. high filed under item x (a->item_count: the root's keys)
   that the basket holds. Only lists that hold keys are read; the order in which the
   lists are read does not matter, the matches being put in walk order afterwards. */
static void scan_item(assoc_scan *sc, int32_t x, int32_t low, int32_t high)
{
    const assoc_index *a = sc->a;
    uint64_t mask = a->size_mask[x];
    int32_t first = low - a->low, last = high - a->low;
    if (first > 0) mask &= ~(uint64_t)0 << (first < ASSOC_MASK_WIDE ? first : ASSOC_MASK_WIDE);
    if (last < ASSOC_MASK_WIDE) mask &= ((uint64_t)2 << last) - 1;
    while (mask != 0 && sc->found >= 0) {
        int32_t b = __builtin_ctzll(mask);
        mask &= mask - 1;
        if (b < ASSOC_MASK_WIDE) {
            scan_list(sc, a->low + b, assoc_list(a, a->low + b, x));
            continue;
        }
        int32_t s = a->low + ASSOC_MASK_WIDE > low ? a->low + ASSOC_MASK_WIDE : low;
        for (; s <= high && sc->found >= 0; s++) scan_list(sc, s, assoc_list(a, s, x));
    }
}

/* The itemset numbers of the matches marked by walk rank, in rank order, the marks
   cleared on the way; returns how many. */
static int32_t take_ranked(const assoc_index *a, rank_marks *m, int32_t *numbers)
{
    int32_t n = 0;
    int64_t tops = ((int64_t)a->key_count + 4095) / 4096;
    for (int64_t t = 0; t < tops; t++) {
        uint64_t top = m->top[t];
        if (top == 0) continue;
        m->top[t] = 0;
        while (top != 0) {
            int64_t wi = t * 64 + __builtin_ctzll(top);
            top &= top - 1;
            uint64_t word = m->words[wi];
            m->words[wi] = 0;
            while (word != 0) {
                numbers[n++] = a->rank_number[wi * 64 + __builtin_ctzll(word)];
                word &= word - 1;
            }
        }
    }
    return n;
}

/* Clears the marks of a basket given up on half way. */
static void clear_ranked(const assoc_index *a, rank_marks *m)
{
    int64_t tops = ((int64_t)a->key_count + 4095) / 4096;
    for (int64_t t = 0; t < tops; t++) {
        uint64_t top = m->top[t];
        m->top[t] = 0;
        for (; top != 0; top &= top - 1) m->words[t * 64 + __builtin_ctzll(top)] = 0;
    }
}

int32_t find_association_keys(rule_set *rs, score_work *w, const int32_t *items, int32_t count,
                              int32_t low, int32_t high, const int32_t **numbers)
{
    const assoc_index *a = rs->by_item;
    if (a == nullptr) return -1;
    if (low < a->low) low = a->low;
    if (high > a->high) high = a->high;
    assoc_scan sc;
    sc.a = a;
    sc.w = w;
    sc.items = items;
    sc.count = count;
    sc.basket_signature = 0;
    sc.shared = 0;
    sc.bits = find_field_bits(count);
    sc.capacity = rs->itemset_count < FIND_SORT_CAPACITY ? rs->itemset_count : FIND_SORT_CAPACITY;
    sc.found = 0;
    uint64_t inverse = w->fanout_inverse;
    for (int32_t k = count - 1; k >= 0; k--) {
        sc.basket_signature |= item_signature(items[k]);
        uint32_t h = slot_of((uint32_t)items[k], inverse, (uint32_t)a->fanout);
        if (w->slot_first[h] != 0) sc.shared = 1;
        w->next_same[k] = w->slot_first[h];
        w->slot_first[h] = k + 1;
    }
    if (sc.shared && (int64_t)a->size_bits + (int64_t)a->max_depth * sc.bits + a->rank_bits > 64) sc.found = -1;
    scan_item(&sc, a->item_count, low, high);
    for (int32_t k = count - 1; k >= 0 && sc.found >= 0; k--) scan_item(&sc, items[k], low, high);
    for (int32_t k = 0; k < count; k++) w->slot_first[slot_of((uint32_t)items[k], inverse, (uint32_t)a->fanout)] = 0;
    *numbers = w->key_numbers;
    if (!sc.shared) {
        if (sc.found < 0) {
            clear_ranked(a, &w->ranks);
            return -1;
        }
        return take_ranked(a, &w->ranks, w->key_numbers);
    }
    if (sc.found <= 0) return sc.found;
    const match_code *sorted = sc.found > 1 ? sort_match_codes(w->codes, w->codes_merge, sc.found) : w->codes;
    for (int32_t m = 0; m < sc.found; m++) w->key_numbers[m] = sorted[m].match;
    return sc.found;
}
