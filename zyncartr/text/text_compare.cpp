/*
** Blank-extended comparison: the shorter text counts as if padded with blanks to the
** longer one's length, so texts that differ only by trailing blanks are equal. The
** magnitude of the result is the 1-based position of the first difference; the item
** dictionary orders its keys by this comparison, so it runs many times for every item
** looked up, and the common part is compared eight bytes at a time.
*/
#include "padded_text.h"

/* Sign of the first non-blank among the longer text's extra bytes, as seen from the
   longer text: +1 above the blank, -1 below it, 0 when all are blanks. */
static int32_t tail_against_blank(const uint8_t *t, int32_t from, int32_t to, int32_t *pos)
{
    for (int32_t i = from; i < to; i++) {
        if (t[i] == TEXT_BLANK) continue;
        *pos = i + 1;
        return t[i] > TEXT_BLANK ? 1 : -1;
    }
    return 0;
}

int32_t compare_padded(const char *a, int32_t na, const char *b, int32_t nb)
{
    if (a == nullptr || na < 0) na = 0;
    if (b == nullptr || nb < 0) nb = 0;
    const uint8_t *x = (const uint8_t *)a;
    const uint8_t *y = (const uint8_t *)b;
    int32_t common = na < nb ? na : nb;
    int32_t i = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    /* In a little-endian word the first differing byte is the lowest set byte of the
       difference. Words are read unaligned, only inside the common part. */
    for (; i + TEXT_WORD_BYTES <= common; i += TEXT_WORD_BYTES) {
        uint64_t wa, wb;
        __builtin_memcpy(&wa, x + i, sizeof wa);
        __builtin_memcpy(&wb, y + i, sizeof wb);
        if (wa != wb) {
            i += __builtin_ctzll(wa ^ wb) >> 3;
            return x[i] < y[i] ? -(i + 1) : i + 1;
        }
    }
#endif
    for (; i < common; i++)
        if (x[i] != y[i]) return x[i] < y[i] ? -(i + 1) : i + 1;
    if (na == nb) return 0;
    int32_t pos = 0;
    if (na < nb) {
        /* a is extended with blanks: b's byte above the blank makes a sort first. */
        int32_t s = tail_against_blank(y, na, nb, &pos);
        return s == 0 ? 0 : (s > 0 ? -pos : pos);
    }
    int32_t s = tail_against_blank(x, nb, na, &pos);
    return s == 0 ? 0 : (s > 0 ? pos : -pos);
}
