/*
** text_to_number (number_text.h): a sign, digits with at most one decimal point, and
** an optional exponent, blanks before and after. The significant digits are gathered
** as a whole number; one of at most 53 bits with a power of ten up to 10^22 is scaled
** in one correctly rounded double operation, any other in extended precision.
*/
#include "number_text.h"

#define SIGNIFICANT_MAX 18        /* digits gathered exactly in an int64            */
#define EXACT_POWER_MAX 27        /* 10^27 is exact in extended precision           */
#define FAST_POWER_MAX 22         /* 10^22 is exact in a double                     */
#define FAST_MANTISSA_MAX (1LL << 53)

/* A whole number of at most 53 bits scaled by an exact power of ten: one correctly
   rounded multiplication or division, so the nearest double. */
static int fast_path(int64_t mantissa, int32_t scale, double *out)
{
    if (mantissa > FAST_MANTISSA_MAX || scale > FAST_POWER_MAX || scale < -FAST_POWER_MAX) return 0;
    double p = 1.0;
    for (int32_t i = 0; i < (scale < 0 ? -scale : scale); i++) p *= 10.0;
    *out = scale < 0 ? (double)mantissa / p : (double)mantissa * p;
    return 1;
}

static long double power_of_ten(int32_t e)
{
    long double p = 1.0L;
    for (int32_t i = 0; i < e; i++) p *= 10.0L;
    return p;
}

static int is_digit(char c) { return c >= '0' && c <= '9'; }

int32_t text_to_number(const char *text, int32_t len, double *out)
{
    int32_t i = 0;
    while (i < len && text[i] == ' ') i++;
    while (len > i && text[len - 1] == ' ') len--;
    if (i == len) return 0;
    int negative = 0;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    int64_t mantissa = 0;
    int32_t digits = 0, scale = 0, seen = 0, point = 0;
    for (; i < len; i++) {
        char c = text[i];
        if (c == '.' && !point) {
            point = 1;
            continue;
        }
        if (!is_digit(c)) break;
        seen = 1;
        if (mantissa == 0 && c == '0') {
            if (point) scale--;
            continue;
        }
        if (digits < SIGNIFICANT_MAX) {
            mantissa = mantissa * 10 + (c - '0');
            digits++;
            if (point) scale--;
        } else if (!point) {
            scale++;
        }
    }
    if (!seen) return 0;
    if (i < len && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        int exp_negative = 0;
        if (i < len && (text[i] == '-' || text[i] == '+')) exp_negative = text[i++] == '-';
        if (i == len || !is_digit(text[i])) return 0;
        int32_t e = 0;
        for (; i < len && is_digit(text[i]); i++)
            if (e < 100000) e = e * 10 + (text[i] - '0');
        scale += exp_negative ? -e : e;
    }
    if (i != len) return 0;
    double d;
    if (digits < SIGNIFICANT_MAX && fast_path(mantissa, scale, &d)) {
        *out = negative ? -d : d;
        return 1;
    }
    long double v = (long double)mantissa;
    while (mantissa != 0 && scale > 0) {
        int32_t step = scale > EXACT_POWER_MAX ? EXACT_POWER_MAX : scale;
        v *= power_of_ten(step);
        scale -= step;
    }
    while (mantissa != 0 && scale < 0) {
        int32_t step = -scale > EXACT_POWER_MAX ? EXACT_POWER_MAX : -scale;
        v /= power_of_ten(step);
        scale += step;
    }
    d = (double)v;
    *out = negative ? -d : d;
    return 1;
}
