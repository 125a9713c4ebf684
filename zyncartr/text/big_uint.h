/*
** Unsigned whole numbers of a fixed number of 32-bit limbs, kept on the caller's stack:
** the exact arithmetic with which a decimal text is compared against the point halfway
** between two doubles. Only what that comparison needs: set, multiply by a small
** number or a power of five, shift left, compare. No routine allocates.
*/
#ifndef ZYNCARTR_TEXT_BIG_UINT_H
#define ZYNCARTR_TEXT_BIG_UINT_H

#include <stdint.h>

#define BIG_LIMB_BITS 32
#define BIG_LIMBS 96                       /* 3072 bits: see the bound in number_text.cpp */
#define BIG_BITS (BIG_LIMBS * BIG_LIMB_BITS)

typedef struct big_uint {
    int32_t used;                          /* limbs in use; the top one is nonzero     */
    uint32_t limb[BIG_LIMBS];              /* least significant first                  */
} big_uint;

/* The caller keeps every value below 2^BIG_BITS; bits above it would be dropped. */
void big_set(big_uint *b, uint64_t v);
void big_mul_add(big_uint *b, uint32_t factor, uint32_t addend);   /* b = b * factor + addend */
void big_mul_pow5(big_uint *b, int32_t n);                          /* b = b * 5^n, n >= 0    */
void big_shift_left(big_uint *b, int32_t bits);                     /* b = b * 2^bits         */
int32_t big_compare(const big_uint *a, const big_uint *b);          /* -1, 0 or 1             */

#endif
