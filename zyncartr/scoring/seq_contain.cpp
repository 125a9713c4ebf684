/*
** Whether a sequence of elements occurs in the basket under SAME and WINDOW: a forward
** phase places the elements in order, each as early as possible after the one before;
** when an element ends more than WINDOW after the start of the one before, a backward
** phase pulls the earlier elements forward to within WINDOW of it and the forward
** phase goes on from the first element whose order that broke.
*/
#include "sequence_match.h"

int32_t forward_phase(int32_t n, int32_t *k, seq_element *elements, seq_context *ctx)
{
    if (*k >= n) return 0;
    double t = *k > 0 ? seq_time_after(seq_sum_floor(elements[*k - 1].end, ctx->same)) : -SEQ_TIME_HUGE;
    for (int32_t i = *k; i < n; i++) {
        if (!find_element(&elements[i], ctx, t, i)) return -1;
        t = seq_time_after(seq_sum_floor(elements[i].end, ctx->same));
        if (i > 0 && seq_span_above(elements[i].end, elements[i - 1].start, ctx->window)) {
            *k = i;
            return i;
        }
    }
    *k = n;
    return 0;
}

int32_t backward_phase(int32_t, int32_t *k, seq_element *elements, seq_context *ctx)
{
    int32_t i = *k;
    for (;;) {
        if (!find_element(&elements[i - 1], ctx, seq_sum_ceil(elements[i].end, -ctx->window), i)) return -1;
        if (i == 1 || !seq_span_above(elements[i - 1].end, elements[i - 2].start, ctx->window)) break;
        i--;
    }
    *k = !seq_span_above(elements[i].start, elements[i - 1].end, ctx->same) ? i : i + 1;
    return *k;
}

int32_t sequence_contained(int32_t n, seq_element *elements, seq_context *ctx)
{
    if (n <= 0) return 1;
    int32_t k = 0;
    for (;;) {
        int32_t r = forward_phase(n, &k, elements, ctx);
        if (r == -1) return 0;
        if (r == 0) return 1;
        if (backward_phase(n, &k, elements, ctx) == -1) return 0;
        if (k >= n) return 1;
    }
}
