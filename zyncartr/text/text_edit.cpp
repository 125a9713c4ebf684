/*
** Writing blank-padded texts in place: copying into a fixed-width field, justifying the
** content within its field, and writing an integer as decimal text. Nothing here writes
** a terminator or touches a byte outside the caller's field.
*/
#include "padded_text.h"

static void fill_blanks(char *dst, int32_t n)
{
    if (n > 0) __builtin_memset(dst, TEXT_BLANK, (size_t)n);
}

void pad_copy(const char *src, int32_t n, char *dst, int32_t w)
{
    if (w <= 0) return;
    if (n <= 0) {
        fill_blanks(dst, w);
        return;
    }
    int32_t c = n < w ? n : w;
    __builtin_memmove(dst, src, (size_t)c);   /* source and field may overlap */
    fill_blanks(dst + c, w - c);
}

int32_t int_to_text(int32_t v, char *dst)
{
    char digits[TEXT_INT_MAX_CHARS];
    int32_t at = TEXT_INT_MAX_CHARS;
    /* Unsigned magnitude, so that the most negative value needs no special case. */
    uint32_t m = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
    do {
        digits[--at] = (char)('0' + m % 10);
        m /= 10;
    } while (m != 0);
    if (v < 0) digits[--at] = '-';
    int32_t len = TEXT_INT_MAX_CHARS - at;
    __builtin_memcpy(dst, digits + at, (size_t)len);
    return len;
}

void justify_text(char *text, int32_t n, char letter, int32_t *content_len, int32_t *content_start)
{
    int32_t s = 0;
    while (s < n && (uint8_t)text[s] == TEXT_BLANK) s++;
    if (s >= n) {
        if (content_len != nullptr) *content_len = 0;
        if (content_start != nullptr) *content_start = 0;
        return;
    }
    int32_t e = n;
    while ((uint8_t)text[e - 1] == TEXT_BLANK) e--;
    int32_t c = e - s;

    int32_t t;
    switch (letter | 0x20) {             /* either case */
    case 'l': t = 0; break;
    case 'r': t = n - c; break;
    case 'c': t = (n - c) / 2; break;    /* an odd spare blank goes to the right */
    default: t = s; break;
    }
    if (t != s) {
        /* Every byte outside the content is a blank, so blanking all but the moved
           content clears exactly the bytes it vacated. */
        __builtin_memmove(text + t, text + s, (size_t)c);
        fill_blanks(text, t);
        fill_blanks(text + t + c, n - t - c);
    }
    if (content_len != nullptr) *content_len = c;
    if (content_start != nullptr) *content_start = t;
}
