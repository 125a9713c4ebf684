/*
** Sequence containment for the per-rule scorer: does a customer's timed history hold a
** list of elements in order, each element's items within SAME of each other, consecutive
** elements more than SAME apart and at most WINDOW from the start of one to the end of
** the next. The forward and backward phases of the usual generalized-sequential-pattern
** test, over per-item lists of occurrence times.
*/
#ifndef BENCH_RUN_SEQ_CONTAIN_H
#define BENCH_RUN_SEQ_CONTAIN_H

#include <cstdint>
#include <vector>

namespace bench {

/* One element of a rule: its items, and where the test placed it. */
struct SeqElement {
    const int32_t *items = nullptr;
    int32_t count = 0;
    double start = 0, end = 0;
};

/* The customer's history: for every item in it, its occurrence times in observation
   order (a singly linked list through occ_next, -1 ending it). */
struct SeqHistory {
    std::vector<int32_t> head;       /* per item number: first occurrence, or -1      */
    std::vector<int32_t> occ_next;
    std::vector<double> occ_time;
    double same = 0;
    double window = 2147483647.0;

    /* Links the entries (items in observation order, with their times). */
    void fill(const int32_t *items, const double *times, int32_t n);
    /* Unlinks them again, so that the next customer starts clean. */
    void clear(const int32_t *items, int32_t n);
};

/* Exact bounds and spans (never a rounded sum): the largest double at most a + b, the
   smallest at least a + b, and whether a - b is greater than limit. */
double sum_floor(double a, double b);
double sum_ceil(double a, double b);
bool span_above(double a, double b, double limit);

/* 1 when the n elements occur in the history; leaves start and end of each element. */
bool sequence_holds(int32_t n, SeqElement *e, const SeqHistory &h);

/* The right side of a rule after a left side ending at t: found (with start and end)
   when its items all occur after t within SAME of each other. */
bool right_side_after(SeqElement &e, const SeqHistory &h, double t);

}  // namespace bench

#endif
