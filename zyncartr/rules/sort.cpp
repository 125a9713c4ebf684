/*
** sort_ascending: the one sort of the module, a Shell sort of int32 values with halving
** gaps. Rule loading sorts rule items with it, the index the distinct items of sequence
** keys, and the scorers their basket entries. It sorts in place and needs no memory.
*/
#include "rule_node.h"

void sort_ascending(int32_t *values, int32_t n)
{
    for (int32_t gap = n / 2; gap > 0; gap /= 2) {
        for (int32_t i = 0; i < n - gap; i++) {
            for (int32_t j = i; j >= 0 && values[j] > values[j + gap]; j -= gap) {
                int32_t t = values[j];
                values[j] = values[j + gap];
                values[j + gap] = t;
            }
        }
    }
}
