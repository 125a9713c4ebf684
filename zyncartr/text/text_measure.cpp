/*
** Measuring blank-padded texts: the length without trailing blanks, and the test for a
** text made of one byte value. trimmed_length runs on every item value the procedure
** reads, so long texts are trimmed a machine word at a time.
*/
#include "padded_text.h"

/* Byte scan from the end: the length up to and including the last non-blank. */
static int32_t trim_bytes(const uint8_t *t, int32_t len)
{
    while (len > 0 && t[len - 1] == TEXT_BLANK) len--;
    return len;
}

int32_t trimmed_length(const char *text, int32_t n)
{
    if (n <= 0) return 0;
    const uint8_t *t = (const uint8_t *)text;
    if (n <= TEXT_SHORT_MAX) return trim_bytes(t, n);
    if (t[n - 1] != TEXT_BLANK) return n;

    /* Bytes after the last aligned address inside the text, one at a time. Beyond 16
       bytes the text always holds at least one whole aligned word. */
    int32_t len = n;
    while (((uintptr_t)(t + len) & (TEXT_WORD_BYTES - 1)) != 0) {
        if (t[len - 1] != TEXT_BLANK) return len;
        len--;
    }

    /* Whole aligned words, never below the first aligned word inside the text. */
    int32_t head = (int32_t)((TEXT_WORD_BYTES - ((uintptr_t)t & (TEXT_WORD_BYTES - 1))) &
                             (TEXT_WORD_BYTES - 1));
    while (len - TEXT_WORD_BYTES >= head) {
        uint64_t w;
        __builtin_memcpy(&w, t + len - TEXT_WORD_BYTES, sizeof w);   /* one aligned load */
        if (w != TEXT_BLANK_WORD) break;
        len -= TEXT_WORD_BYTES;
    }

    /* The word reached, or the bytes before the first aligned word. */
    return trim_bytes(t, len);
}

int32_t all_bytes_are(uint8_t v, const char *text, int32_t n)
{
    const uint8_t *t = (const uint8_t *)text;
    for (int32_t i = 0; i < n; i++)
        if (t[i] != v) return 0;
    return 1;
}
