/*
** Reading a number from its text: the texts the host writes for numbers (a sign,
** digits, a decimal point, an exponent), as numeric item values appear in the item
** dictionary, right-justified or not.
*/
#ifndef ZYNCARTR_TEXT_NUMBER_TEXT_H
#define ZYNCARTR_TEXT_NUMBER_TEXT_H

#include <stdint.h>

/* The number the text reads as, blanks around it allowed: 1 and *out, or 0 when the
   text is not a number. A text whose significant digits make a whole number below
   2^53 and whose decimal exponent is within 22 of it (every shortest text of a double
   with at most 15 significant digits, such as 0.1, 2.5 or 1e-7) comes back as the
   nearest double; a longer text is scaled in extended precision, so it comes back as
   the nearest double or, in rare near-halfway cases, its neighbour. */
int32_t text_to_number(const char *text, int32_t len, double *out);

#endif
