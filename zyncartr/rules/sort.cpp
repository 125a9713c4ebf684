/*
** sort_ascending: the one sort of the module, a Shell sort of int32 values. Rule
** loading sorts rule items with it, the index the distinct items of sequence keys, and
** the scorers their basket entries (a few dozen values, once per customer). It sorts in
** place and needs no memory. The gaps are the measured sequence 1, 4, 10, 23, 57, 132,
** 301, 701, extended by a factor 2.25 beyond, and up to 32 values a plain insertion
** sort: the lists sorted once per customer are short, and gaps that halve would cost
** them several passes more. Each gap pass is an insertion sort that shifts values
** rather than swapping them.
*/
#include "rule_node.h"

static const int32_t small_gaps[] = {1, 4, 10, 23, 57, 132, 301, 701};
#define SMALL_GAP_COUNT 8
#define GAP_GROWTH 2.25
#define INSERTION_ONLY_MAX 32

static void gap_pass(int32_t *values, int32_t n, int32_t gap)
{
    for (int32_t i = gap; i < n; i++) {
        int32_t v = values[i];
        int32_t j = i;
        while (j >= gap && values[j - gap] > v) {
            values[j] = values[j - gap];
            j -= gap;
        }
        values[j] = v;
    }
}

void sort_ascending(int32_t *values, int32_t n)
{
    if (n < 2) return;
    /* A customer's few dozen values: one insertion pass mispredicts once per value,
       each gap pass would again. */
    if (n <= INSERTION_ONLY_MAX) {
        gap_pass(values, n, 1);
        return;
    }
    /* Gaps beyond the table, largest first: each the previous one times 2.25. */
    int32_t large[40];
    int32_t large_count = 0;
    for (double g = small_gaps[SMALL_GAP_COUNT - 1] * GAP_GROWTH; g < n && large_count < 40; g *= GAP_GROWTH)
        large[large_count++] = (int32_t)g;
    for (int32_t i = large_count - 1; i >= 0; i--) gap_pass(values, n, large[i]);
    for (int32_t i = SMALL_GAP_COUNT - 1; i >= 0; i--)
        if (small_gaps[i] < n) gap_pass(values, n, small_gaps[i]);
}
