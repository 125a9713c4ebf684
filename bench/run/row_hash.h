/*
** An order-independent fingerprint of OUT= rows (customer ID, RULEID), so that the
** rows written by zyn and by the per-rule scorer can be compared without sorting: the
** sum of a 64-bit mix of each row's two values, both taken as numbers.
*/
#ifndef BENCH_RUN_ROW_HASH_H
#define BENCH_RUN_ROW_HASH_H

#include <cstdint>
#include <cstring>

namespace bench {

inline uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline uint64_t row_hash(double id, double rule_id)
{
    uint64_t a, b;
    id += 0.0;          /* -0 and 0 alike */
    rule_id += 0.0;
    std::memcpy(&a, &id, 8);
    std::memcpy(&b, &rule_id, 8);
    return mix64(mix64(a) + b);
}

}  // namespace bench

#endif
