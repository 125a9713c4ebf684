/*
** Finding a basket's keys through the item index (rules/item_index.h), in the order of
** the trie walk. Every key is filed under one of its items, so the lists of the
** basket's own items hold every key it contains; a key's signature rules most of the
** others out before its itemset node is read.
**
** The order. The walk goes depth first: a trie node's keys in chain order, then its
** children, the child selected by the latest basket position first, each with all of
** its subtree. The child in slot h of a node reached at position p is selected by the
** first position k >= p whose item has slot h. So with q1, q2, ... the positions that
** select the slots of a key's trie node from the root, the walk finds key A before key
** B when, at the first depth where they differ, A's position is the later one; when
** A's node lies on B's path; or when they share a node and A comes first in its chain.
** Writing each position as (count - q) in a field wide enough for count, the fields
** from the root down, zero below the node's depth and the chain rank last, that is the
** ascending order of one 64-bit number. When the fields do not fit in 64 bits, or a
** table has more matches than are sorted here, the walk itself is taken.
*/
#include "score_work.h"
#include "../rules/item_index.h"

#define KEY_BATCH 32              /* keys let through by signature, fetched together */

/* Insertion sort up to this many; merged runs of it beyond. */
#define SORT_RUN 16

static void sort_run(match_code *c, int32_t n)
{
    for (int32_t i = 1; i < n; i++) {
        match_code v = c[i];
        int32_t j = i;
        for (; j > 0 && c[j - 1].code > v.code; j--) c[j] = c[j - 1];
        c[j] = v;
    }
}

match_code *sort_match_codes(match_code *codes, match_code *merge, int32_t n)
{
    for (int32_t i = 0; i < n; i += SORT_RUN) sort_run(codes + i, n - i < SORT_RUN ? n - i : SORT_RUN);
    match_code *from = codes, *to = merge;
    for (int32_t width = SORT_RUN; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            int32_t mid = lo + width < n ? lo + width : n;
            int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int32_t a = lo, b = mid, o = lo;
            while (a < mid && b < hi) to[o++] = from[b].code < from[a].code ? from[b++] : from[a++];
            while (a < mid) to[o++] = from[a++];
            while (b < hi) to[o++] = from[b++];
        }
        match_code *t = from;
        from = to;
        to = t;
    }
    return from;
}

/* The candidates of one list that pass the signature and the test, appended to matches
   with their key's index in codes[].match; -1 when there are more than can be sorted. */
static int32_t take_list(const item_index *x, uint32_t i, uint32_t end, const uint64_t *basket_signature,
                         score_work *w, int32_t found, itemset_test_fn test, void *arg)
{
    uint32_t passed[KEY_BATCH];
    const uint64_t outside0 = ~basket_signature[0], outside1 = ~basket_signature[1];
    while (i < end) {
        int32_t n = 0;
        for (; i < end && n < KEY_BATCH; i++)
            if (((x->signatures[2 * i] & outside0) | (x->signatures[2 * i + 1] & outside1)) == 0) {
                __builtin_prefetch(x->nodes[i]);
                passed[n++] = i;
            }
        for (int32_t j = 0; j < n; j++) {
            itemset_node *node = x->nodes[passed[j]];
            if (found == FIND_SORT_CAPACITY) return -1;
            if (!test(arg, node, found)) continue;
            __builtin_prefetch(&w->rule_start[node->number]);
            w->matches[found] = node;
            w->codes[found].match = (int32_t)passed[j];
            found++;
        }
    }
    return found;
}

/* The walk's order of each match (see the head of the file); 0 when a key's slots are
   not all selected by the basket, which cannot be for a contained key. */
static int32_t order_matches(const item_index *x, score_work *w, int32_t found, int32_t count)
{
    int32_t bits = find_field_bits(count);
    for (int32_t m = 0; m < found; m++) {
        const filed_key *k = &x->keys[w->codes[m].match];
        const uint16_t *path = x->paths + k->path;
        uint64_t code = 0;
        int32_t shift = 64, q = 0;
        for (int32_t j = 0; j < k->depth; j++) {
            int32_t at = w->slot_first[path[j]];
            while (at != 0 && at - 1 < q) at = w->next_same[at - 1];
            if (at == 0) return 0;
            q = at - 1;
            shift -= bits;
            code |= (uint64_t)(count - q) << shift;
        }
        w->codes[m].code = code | k->rank;
        w->codes[m].match = m;
    }
    return 1;
}

int32_t find_keys(itemset_table *t, score_work *w, const int32_t *items, int32_t count,
                  itemset_test_fn test, void *arg)
{
    const item_index *x = t != nullptr ? t->by_item : nullptr;
    if (x == nullptr || (int64_t)x->max_depth * find_field_bits(count) + x->rank_bits > 64)
        return trie_walk(t, w, items, count, test, arg);
    uint64_t basket_signature[2] = {0, 0};
    for (int32_t k = 0; k < count; k++) wide_signature_add(basket_signature, items[k]);

    int32_t found = 0;
    for (int32_t k = 0; k <= count && found >= 0; k++) {
        int32_t item = k < count ? items[k] : x->item_count;   /* then the keys without items */
        found = take_list(x, x->start[item], x->start[item + 1], basket_signature, w, found, test, arg);
    }
    if (found < 0) return trie_walk(t, w, items, count, test, arg);
    if (found > 1) {
        uint64_t inverse = w->fanout_inverse;
        for (int32_t k = count - 1; k >= 0; k--) {
            uint32_t h = slot_of((uint32_t)items[k], inverse, t->fanout);
            w->next_same[k] = w->slot_first[h];
            w->slot_first[h] = k + 1;
        }
        int32_t ordered = order_matches(x, w, found, count);
        for (int32_t k = 0; k < count; k++) w->slot_first[slot_of((uint32_t)items[k], inverse, t->fanout)] = 0;
        if (!ordered) return trie_walk(t, w, items, count, test, arg);

        const match_code *sorted = sort_match_codes(w->codes, w->codes_merge, found);
        for (int32_t m = 0; m < found; m++) w->match_scratch[m] = w->matches[sorted[m].match];
        __builtin_memcpy(w->matches, w->match_scratch, (size_t)found * sizeof(itemset_node *));
        if (w->last_start != nullptr) {
            double *lists[] = {w->last_start, w->last_end};
            for (double *list : lists) {
                for (int32_t m = 0; m < found; m++) w->time_scratch[m] = list[sorted[m].match];
                __builtin_memcpy(list, w->time_scratch, (size_t)found * sizeof(double));
            }
        }
    }
    w->match_count = found;
    return found;
}
