/*
** Placing one element: for each of its items the earliest occurrence at or after a
** lower bound, retried from a later bound while the chosen times span more than SAME.
** find_right_side is the variant for the right side of a NO_RHS rule: occurrences
** strictly after the bound, and the span tested once all items are placed.
*/
#include "sequence_match.h"

static const occurrence *first_at_or_after(const seq_context *ctx, int32_t item, double t)
{
    const occurrence *o = ctx->occurrence_heads[item];
    while (o != nullptr && o->time < t) o = o->next;
    return o;
}

static const occurrence *first_after(const seq_context *ctx, int32_t item, double t)
{
    const occurrence *o = ctx->occurrence_heads[item];
    while (o != nullptr && !(o->time > t)) o = o->next;
    return o;
}

int32_t find_element(seq_element *e, seq_context *ctx, double t, int32_t i)
{
    double lo = SEQ_TIME_HUGE, hi = -SEQ_TIME_HUGE;
    if (i == 0) t = -SEQ_TIME_HUGE;
    for (int32_t j = 0; j < e->count;) {
        const occurrence *o = first_at_or_after(ctx, e->items[j], t);
        if (o == nullptr) return 0;
        if (o->time < lo) lo = o->time;
        if (o->time > hi) hi = o->time;
        if (seq_span_above(hi, lo, ctx->same)) {
            /* Too wide: every item again, from later than the earliest time chosen. The
               bound rises strictly with every retry, so the retries end. */
            t = seq_time_after(lo);
            lo = hi;
            hi = t;
            j = 0;
            continue;
        }
        j++;
    }
    e->start = lo;
    e->end = hi;
    return 1;
}

int32_t find_right_side(seq_element *e, seq_context *ctx, double t)
{
    double lo = SEQ_TIME_HUGE, hi = -SEQ_TIME_HUGE;
    for (;;) {
        for (int32_t j = 0; j < e->count; j++) {
            const occurrence *o = first_after(ctx, e->items[j], t);
            if (o == nullptr) return 0;
            if (o->time < lo) lo = o->time;
            if (o->time > hi) hi = o->time;
        }
        if (!seq_span_above(hi, lo, ctx->same)) break;
        double prev_lo = lo;
        t = lo;
        lo = hi;
        hi = prev_lo;
    }
    e->start = lo;
    e->end = hi;
    return 1;
}
