/*
** Fixed-size unsigned whole numbers (big_uint.h): schoolbook multiplication by one limb,
** shifts by whole limbs and bits, comparison from the top limb down.
*/
#include "big_uint.h"

#define POW5_LIMB_MAX 13                   /* 5^13 = 1220703125 is the largest in a limb */

void big_set(big_uint *b, uint64_t v)
{
    b->limb[0] = (uint32_t)v;
    b->limb[1] = (uint32_t)(v >> BIG_LIMB_BITS);
    b->used = b->limb[1] != 0 ? 2 : b->limb[0] != 0 ? 1 : 0;
}

void big_mul_add(big_uint *b, uint32_t factor, uint32_t addend)
{
    uint64_t carry = addend;
    for (int32_t i = 0; i < b->used; i++) {
        uint64_t p = (uint64_t)b->limb[i] * factor + carry;
        b->limb[i] = (uint32_t)p;
        carry = p >> BIG_LIMB_BITS;
    }
    if (carry != 0 && b->used < BIG_LIMBS) b->limb[b->used++] = (uint32_t)carry;
    while (b->used > 0 && b->limb[b->used - 1] == 0) b->used--;
}

void big_mul_pow5(big_uint *b, int32_t n)
{
    static const uint32_t pow5[POW5_LIMB_MAX + 1] = {
        1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625, 48828125,
        244140625, 1220703125,
    };
    for (; n > POW5_LIMB_MAX; n -= POW5_LIMB_MAX) big_mul_add(b, pow5[POW5_LIMB_MAX], 0);
    big_mul_add(b, pow5[n], 0);
}

void big_shift_left(big_uint *b, int32_t bits)
{
    if (b->used == 0 || bits <= 0) return;
    int32_t whole = bits / BIG_LIMB_BITS, part = bits % BIG_LIMB_BITS;
    int32_t top = b->used + whole + (part != 0);
    if (top > BIG_LIMBS) top = BIG_LIMBS;
    /* from the top down, so that each limb is read before it is overwritten */
    for (int32_t i = top - 1; i >= 0; i--) {
        int32_t from = i - whole;
        uint32_t hi = from >= 0 && from < b->used ? b->limb[from] : 0;
        uint32_t lo = from >= 1 && from - 1 < b->used ? b->limb[from - 1] : 0;
        b->limb[i] = part == 0 ? hi : (hi << part) | (lo >> (BIG_LIMB_BITS - part));
    }
    b->used = top;
    while (b->used > 0 && b->limb[b->used - 1] == 0) b->used--;
}

int32_t big_compare(const big_uint *a, const big_uint *b)
{
    if (a->used != b->used) return a->used < b->used ? -1 : 1;
    for (int32_t i = a->used - 1; i >= 0; i--)
        if (a->limb[i] != b->limb[i]) return a->limb[i] < b->limb[i] ? -1 : 1;
    return 0;
}
