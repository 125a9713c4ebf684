/*
** Searching blank-padded texts: the first occurrence of a pattern (the " & " separator
** of sequence itemsets, the trace words of the DEBUG setting) and of a single byte (the
** dot of a two-level data set name).
*/
#include "padded_text.h"

int32_t find_text(const char *text, int32_t n, const char *pattern, int32_t m)
{
    if (m == 0) return 0;
    if (m < 0) {
        if (pattern == nullptr) return 0;
        /* Bounded by the length type, which also keeps the loop from becoming a call. */
        m = 0;
        while (m < INT32_MAX && pattern[m] != 0) m++;
        if (m == 0) return 0;
    }
    if (n <= 0 || text == nullptr) return -1;
    const uint8_t *t = (const uint8_t *)text;
    const uint8_t *p = (const uint8_t *)pattern;
    for (int32_t i = 0; i <= n - m; i++) {
        if (t[i] != p[0]) continue;
        int32_t k = 1;
        while (k < m && t[i + k] == p[k]) k++;
        if (k == m) return i;
    }
    return -1;
}

int32_t find_byte(const char *text, int32_t n, uint8_t v)
{
    if (text == nullptr) return -1;
    const uint8_t *t = (const uint8_t *)text;
    for (int32_t i = 0; i < n; i++)
        if (t[i] == v) return i;
    return -1;
}
