/*
** Reading a number from its text: the texts the host writes for numbers (a sign,
** digits, a decimal point, an exponent), as numeric item values appear in the item
** dictionary, right-justified or not.
*/
#ifndef ZYNCARTR_TEXT_NUMBER_TEXT_H
#define ZYNCARTR_TEXT_NUMBER_TEXT_H

#include <stdint.h>

/* The number the text reads as, blanks around it allowed: 1 and *out, or 0 when the
   text is not a number. *out is the nearest double (at a halfway point the one with
   the even significand), whatever the number of digits: zero for a number of at most
   half the smallest subnormal, infinity for one of at least the largest double and
   half its last unit, each with the sign of the text. */
int32_t text_to_number(const char *text, int32_t len, double *out);

#endif
