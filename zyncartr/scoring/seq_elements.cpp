/*
** Cutting a sequence's entries into elements: each run of item numbers closed by a
** negative entry is one element. An empty run (two separators in a row) sets no
** condition and is no element, so <{A}, {}, {B}> asks what <{A}, {B}> asks.
*/
#include "sequence_match.h"

int32_t split_entries(const int32_t *entries, int32_t count, seq_element *elements,
                      int32_t capacity)
{
    int32_t n = 0, run = 0;
    for (int32_t i = 0; i < count && n < capacity; i++) {
        if (entries[i] >= 0) {
            run++;
            continue;
        }
        if (run > 0) {
            elements[n].count = run;
            elements[n].items = entries + i - run;
            n++;
        }
        run = 0;
    }
    return n;
}
