/*
** Completing a valid basket with the ancestors of its items. Without times each
** ancestor joins once (its in_basket mark says it is there). With times, every observed
** entry brings its whole chain at its own time, so a category occurs whenever one of its
** products does; a chain walk stops at an ancestor already added at that time, since
** the rest of its chain was added with it (this also ends cycles in the hierarchy).
*/
#include "basket.h"
#include "../rules/item_dict.h"

/* Two times are the same when their bytes are: missing values compare equal too. */
static int same_time(double a, double b) { return __builtin_memcmp(&a, &b, sizeof a) == 0; }

static int32_t add_ancestors_once(item_entry **entries, int32_t j, int64_t capacity)
{
    for (int32_t w = 0; w < j && j < capacity; w++) {
        item_entry *p = entries[w]->parent;
        if (p != nullptr && p->in_basket == 0) {
            p->in_basket = 1;
            entries[j++] = p;
        }
    }
    return j;
}

static int32_t add_ancestors_timed(item_entry **entries, double *times, double *last_time,
                                   int32_t j, int64_t capacity)
{
    int32_t observed = j;
    for (int32_t w = 0; w < observed; w++) {
        double t = times[w];
        for (item_entry *p = entries[w]->parent; p != nullptr && j < capacity; p = p->parent) {
            if (p->in_basket != 0 && same_time(last_time[p->item_no], t)) break;
            p->in_basket = 1;
            last_time[p->item_no] = t;
            entries[j] = p;
            times[j] = t;
            j++;
        }
    }
    return j;
}

int32_t add_ancestors(item_entry **entries, double *times, double *last_time, int32_t j,
                      int64_t capacity)
{
    if (times == nullptr) return add_ancestors_once(entries, j, capacity);
    return add_ancestors_timed(entries, times, last_time, j, capacity);
}
