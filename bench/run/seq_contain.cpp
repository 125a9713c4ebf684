/*
** The per-rule scorer's sequence containment test. "Strictly after t" is "at or after the
** next double above t", as the module measures it, so that both find the same rows.
*/
#include "seq_contain.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bench {

namespace {

constexpr double kHuge = 1e38;

double later(double t) { return std::nextafter(t, std::numeric_limits<double>::infinity()); }
double earlier(double t) { return std::nextafter(t, -std::numeric_limits<double>::infinity()); }

/* First occurrence of item at or after t (or strictly after t), or -1. */
int32_t first_at(const SeqHistory &h, int32_t item, double t, bool strictly)
{
    for (int32_t o = h.head[item]; o >= 0; o = h.occ_next[o]) {
        double tm = h.occ_time[o];
        if (strictly ? tm > t : tm >= t) return o;
    }
    return -1;
}

/* Places one element: every item at its first occurrence from t on, all within SAME;
   when the span gets too wide the search starts again after the earliest one. */
bool place(SeqElement &e, const SeqHistory &h, double t, bool first_element)
{
    double lo = kHuge, hi = -kHuge;
    if (first_element) t = -kHuge;
    for (int32_t j = 0; j < e.count;) {
        int32_t o = first_at(h, e.items[j], t, false);
        if (o < 0) return false;
        double tm = h.occ_time[o];
        lo = std::min(lo, tm);
        hi = std::max(hi, tm);
        if (span_above(hi, lo, h.same)) {
            t = later(lo);
            lo = hi;
            hi = t;
            j = 0;
            continue;
        }
        ++j;
    }
    e.start = lo;
    e.end = hi;
    return true;
}

/* Places elements k.. in order; returns 0 when all are placed, -1 when one cannot be,
   or the index of the first element too far (WINDOW) from its predecessor. */
int32_t forward(int32_t n, int32_t &k, SeqElement *e, const SeqHistory &h)
{
    if (k >= n) return 0;
    double t = k > 0 ? later(sum_floor(e[k - 1].end, h.same)) : 0;
    for (int32_t i = k; i < n; ++i) {
        if (!place(e[i], h, t, i == 0)) return -1;
        t = later(sum_floor(e[i].end, h.same));
        if (i > 0 && span_above(e[i].end, e[i - 1].start, h.window)) {
            k = i;
            return i;
        }
    }
    k = n;
    return 0;
}

/* Pulls the predecessors of element k forward until the window holds again. */
int32_t backward(int32_t &k, SeqElement *e, const SeqHistory &h)
{
    int32_t i = k;
    for (;;) {
        if (!place(e[i - 1], h, sum_ceil(e[i].end, -h.window), false)) return -1;
        if (i == 1 || !span_above(e[i - 1].end, e[i - 2].start, h.window)) break;
        --i;
    }
    k = !span_above(e[i].start, e[i - 1].end, h.same) ? i : i + 1;
    return k;
}

}  // namespace

/* a + b as its rounded value and the exact remainder (two-sum): sum + rest is a + b. */
static double two_sum(double a, double b, double &rest)
{
    double sum = a + b, b_part = sum - a;
    rest = (a - (sum - b_part)) + (b - b_part);
    return sum;
}

/* Bounds and spans taken exactly, as the module takes them: the largest double at most
   a + b, the smallest at least a + b, and whether a - b exceeds a limit. */
double sum_floor(double a, double b)
{
    double rest, s = two_sum(a, b, rest);
    return rest < 0 ? earlier(s) : s;
}
double sum_ceil(double a, double b)
{
    double rest, s = two_sum(a, b, rest);
    return rest > 0 ? later(s) : s;
}
bool span_above(double a, double b, double limit)
{
    double rest, d = two_sum(a, -b, rest);
    return d != limit ? d > limit : rest > 0;
}

void SeqHistory::fill(const int32_t *items, const double *times, int32_t n)
{
    if ((int32_t)occ_next.size() < n) {
        occ_next.resize((size_t)n);
        occ_time.resize((size_t)n);
    }
    for (int32_t r = 0, i = n - 1; i >= 0; --i, ++r) {
        occ_time[r] = times[i];
        occ_next[r] = head[items[i]];
        head[items[i]] = r;
    }
}

void SeqHistory::clear(const int32_t *items, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) head[items[i]] = -1;
}

bool sequence_holds(int32_t n, SeqElement *e, const SeqHistory &h)
{
    if (n <= 0) return true;
    int32_t k = 0;
    for (;;) {
        int32_t r = forward(n, k, e, h);
        if (r == -1) return false;
        if (r == 0) return true;
        if (backward(k, e, h) == -1) return false;
        if (k >= n) return true;
    }
}

bool right_side_after(SeqElement &e, const SeqHistory &h, double t)
{
    double lo = kHuge, hi = -kHuge;
    for (;;) {
        for (int32_t j = 0; j < e.count; ++j) {
            int32_t o = first_at(h, e.items[j], t, true);
            if (o < 0) return false;
            lo = std::min(lo, h.occ_time[o]);
            hi = std::max(hi, h.occ_time[o]);
        }
        if (!span_above(hi, lo, h.same)) break;
        double plo = lo, phi = hi;
        t = plo;
        lo = phi;
        hi = plo;
    }
    e.start = lo;
    e.end = hi;
    return true;
}

}  // namespace bench
