/*
** Reading a number from its text: the texts the host writes for numbers (a sign,
** digits, a decimal point, an exponent), as numeric item values appear in the item
** dictionary, right-justified or not.
*/
#ifndef ZYNCARTR_TEXT_NUMBER_TEXT_H
#define ZYNCARTR_TEXT_NUMBER_TEXT_H

#include <stdint.h>

/* The number the text reads as, blanks around it allowed: 1 and *out, or 0 when the
   text is not a number. Whole numbers below 2^53 come back exactly; other texts of up
   to 18 significant digits are scaled in extended precision, so they come back as the
   nearest double or, in rare near-halfway cases, its neighbour. */
int32_t text_to_number(const char *text, int32_t len, double *out);

#endif
