/*
** Exact arithmetic on times for sequence matching. A time plus SAME, or a time minus
** WINDOW, is not always a double: near 2^53 the doubles are 2 apart, and adding 1
** rounds. These routines never compare against a rounded sum: each computes the sum's
** rounding error exactly (the two-sum of Knuth) and moves the bound to the double on
** the right side of the exact value, so "later than t + SAME" and "at most WINDOW
** apart" hold for every pair of doubles.
*/
#include "sequence_match.h"

/* Doubles of one sign are ordered as their bit patterns: one step of the pattern away
   from zero (or towards it, below zero) is the next double up. */
double seq_time_after(double t)
{
    if (t != t) return t;
    uint64_t bits;
    __builtin_memcpy(&bits, &t, sizeof bits);
    if (bits == 0x7FF0000000000000ull) return t;                 /* +infinity */
    if ((bits & 0x7FFFFFFFFFFFFFFFull) == 0) bits = 1;            /* +0, -0: the least denormal */
    else if (bits >> 63) bits--;
    else bits++;
    __builtin_memcpy(&t, &bits, sizeof t);
    return t;
}

/* The next double down: the mirror image of seq_time_after. */
static double time_before(double t) { return -seq_time_after(-t); }

/* a + b as the rounded sum and its error: sum + error is a + b exactly (for finite
   values that do not overflow; otherwise the error is not a number and is ignored). */
static double two_sum(double a, double b, double *error)
{
    double sum = a + b;
    double b_part = sum - a;
    *error = (a - (sum - b_part)) + (b - b_part);
    return sum;
}

double seq_sum_floor(double a, double b)
{
    double error;
    double sum = two_sum(a, b, &error);
    return error < 0 ? time_before(sum) : sum;
}

double seq_sum_ceil(double a, double b)
{
    double error;
    double sum = two_sum(a, b, &error);
    return error > 0 ? seq_time_after(sum) : sum;
}

int32_t seq_span_above(double later, double earlier, double limit)
{
    double error;
    double span = two_sum(later, -earlier, &error);
    /* Rounding keeps order: a rounded span above (below) the limit is an exact one above
       (below) it; only a tie needs the error. */
    if (span != limit) return span > limit;
    return error > 0;
}
