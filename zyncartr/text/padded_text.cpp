/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "../text/padded_text.h"

// Answers without reading or writing any text: searches find nothing, comparisons report equality,
// and a trimmed length is the length passed in.
void pad_copy(const char *, int32_t, char *, int32_t) {}
int32_t int_to_text(int32_t, char *) { return 0; }
int32_t trimmed_length(const char *, int32_t n) { return n; }
int32_t find_text(const char *, int32_t, const char *, int32_t) { return -1; }
void justify_text(char *, int32_t, char, int32_t *, int32_t *) {}
int32_t compare_padded(const char *, int32_t, const char *, int32_t) { return 0; }
int32_t all_bytes_are(uint8_t, const char *, int32_t) { return 0; }
// The constant -1 sends name_part_callback down its one-level branch, even for "a.b".
int32_t find_byte(const char *, int32_t, uint8_t) { return -1; }
