/*
** Operations on blank-padded, fixed-width texts: a text is a pointer and a length,
** never zero-terminated, and trailing blanks are insignificant. None of these routines
** allocates or writes a terminator.
*/
#ifndef ZYNCARTR_TEXT_PADDED_TEXT_H
#define ZYNCARTR_TEXT_PADDED_TEXT_H

#include <stdint.h>

#define TEXT_BLANK ((uint8_t)' ')

void pad_copy(const char *src, int32_t n, char *dst, int32_t w);
int32_t int_to_text(int32_t v, char *dst);
int32_t trimmed_length(const char *text, int32_t n);
int32_t find_text(const char *text, int32_t n, const char *pattern, int32_t m);
void justify_text(char *text, int32_t n, char letter, int32_t *content_len, int32_t *content_start);
int32_t compare_padded(const char *a, int32_t na, const char *b, int32_t nb);
int32_t all_bytes_are(uint8_t v, const char *text, int32_t n);
int32_t find_byte(const char *text, int32_t n, uint8_t v);

#endif
