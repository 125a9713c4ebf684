/*
** Sequence rule matching: each item's occurrences in a basket linked in time, and every
** candidate sequence tested element by element under SAME and WINDOW.
**
** Containment. Elements e0 .. en-1 are contained when occurrences can be chosen for
** their items such that, with start and end the smallest and largest chosen time of an
** element: end - start <= SAME within each element; start(i) > end(i-1) + SAME; and
** end(i) - start(i-1) <= WINDOW. Every one of these is exact for every double: "later
** than t" is "at or after the next double above t" (seq_time_after), never t plus a
** small amount, which vanishes once times are large (epoch milliseconds, yyyymmddhhmmss
** numbers); sums and differences with SAME and WINDOW are never rounded before they are
** compared (seq_time.cpp), which matters beyond 2^53. Each item's occurrences
** are linked in time order (ties in observation order), so "the first occurrence at or
** after a bound" is the earliest one, whatever the order of the observations.
**
** NO_RHS. A rule filed under its left side is written when the left side is contained
** and the whole rule is not: the customer does not already have the sequence.
*/
#ifndef ZYNCARTR_SCORING_SEQUENCE_MATCH_H
#define ZYNCARTR_SCORING_SEQUENCE_MATCH_H

#include "score_work.h"

#define SEQ_TIME_HUGE 1e38

struct occurrence {
    double time;             /* the entry's SEQUENCE value                             */
    occurrence *next;        /* the item's next occurrence, in time order              */
};

struct seq_context {
    int32_t distinct_count;  /* distinct item numbers in the current basket            */
    uint8_t *item_marks;     /* rule_set.item_marks                                    */
    double same;             /* SAME                                                   */
    double window;           /* WINDOW                                                 */
    int32_t *distinct_items; /* the basket's distinct item numbers, ascending          */
    occurrence *occurrences; /* one per basket entry                                   */
    occurrence **occurrence_heads; /* first occurrence of each item; null if absent    */
};

void score_sequence_basket(rule_set *rs, basket *b);
void prepare_occurrences(basket *b);
void clear_occurrences(basket *b);
void find_contained_sequences(itemset_table *t, score_work *w, basket *b);
/* Splits `count` entries (item numbers, each element closed by a negative entry) into
   elements; empty elements and an unclosed tail are no elements. At most `capacity`.
   Returns the number of elements. */
int32_t split_entries(const int32_t *entries, int32_t count, seq_element *elements,
                      int32_t capacity);
int32_t sequence_contained(int32_t n, seq_element *elements, seq_context *ctx);
int32_t forward_phase(int32_t n, int32_t *k, seq_element *elements, seq_context *ctx);
int32_t backward_phase(int32_t n, int32_t *k, seq_element *elements, seq_context *ctx);
int32_t find_element(seq_element *e, seq_context *ctx, double t, int32_t i);
int32_t find_right_side(seq_element *e, seq_context *ctx, double t);
/* The smallest double greater than t (t itself for NaN and +infinity): "at or after
   seq_time_after(t)" is exactly "later than t". */
double seq_time_after(double t);
/* The largest double at most a + b, and the smallest at least a + b, taken exactly
   (seq_time.cpp): "later than a + b" is "later than seq_sum_floor(a, b)", "at or after
   a + b" is "at or after seq_sum_ceil(a, b)". */
double seq_sum_floor(double a, double b);
double seq_sum_ceil(double a, double b);
/* 1 when later - earlier is greater than limit, taken exactly. */
int32_t seq_span_above(double later, double earlier, double limit);

#endif
