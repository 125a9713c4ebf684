/*
** Operations on blank-padded, fixed-width texts: a text is a pointer and a length,
** never zero-terminated, and trailing blanks are insignificant. None of these routines
** allocates or writes a terminator.
*/
#ifndef ZYNCARTR_TEXT_PADDED_TEXT_H
#define ZYNCARTR_TEXT_PADDED_TEXT_H

#include <stddef.h>
#include <stdint.h>

#define TEXT_BLANK ((uint8_t)' ')
#define TEXT_BLANK_WORD 0x2020202020202020ull   /* eight blanks as one aligned word      */
#define TEXT_WORD_BYTES 8                       /* bytes of the words trimmed_length reads */
#define TEXT_SHORT_MAX 16                       /* longest text trimmed byte by byte      */
#define TEXT_INT_MAX_CHARS 11                   /* "-2147483648"                          */

/* Copies n bytes of src into the w-byte field dst, cut or blank-padded; the two may
   overlap. n of 0 blanks the whole field without reading src. */
void pad_copy(const char *src, int32_t n, char *dst, int32_t w);

/* Writes v in decimal (a leading "-" when negative, no leading zeros) and returns the
   number of characters, 1 to TEXT_INT_MAX_CHARS. */
int32_t int_to_text(int32_t v, char *dst);

/* Length of the text without its trailing blanks; 0 for an empty or all-blank text. */
int32_t trimmed_length(const char *text, int32_t n);

/* 0-based position of the first occurrence of the m-byte pattern, or -1. m of 0 gives 0;
   a negative m takes the pattern up to its first zero byte. */
int32_t find_text(const char *text, int32_t n, const char *pattern, int32_t m);

/* Moves the content (first to last non-blank byte) to the left ('l'), right ('r') or
   centre ('c') of the field, either case; any other letter leaves it. The outputs, when
   given, receive the content's length and its new start. */
void justify_text(char *text, int32_t n, char letter, int32_t *content_len, int32_t *content_start);

/* Compares two texts as if the shorter were extended with blanks: 0 equal, negative when
   a sorts first, positive when b does; the magnitude is the 1-based position of the
   first difference. A null text counts as empty. */
int32_t compare_padded(const char *a, int32_t na, const char *b, int32_t nb);

/* 1 when every one of the n bytes equals v (also for n of 0), else 0. */
int32_t all_bytes_are(uint8_t v, const char *text, int32_t n);

/* 0-based position of the first byte equal to v, or -1 (also for a null text). */
int32_t find_byte(const char *text, int32_t n, uint8_t v);

#endif
