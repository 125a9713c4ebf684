/*
** text_to_number (number_text.h): a sign, digits with at most one decimal point, and
** an optional exponent, blanks before and after. The significant digits are gathered
** first. A whole number of at most 53 bits with a power of ten up to 10^22 is scaled in
** one correctly rounded double operation; any other is estimated in extended precision.
** An estimate near the point halfway between two doubles is then moved to the nearest
** double by exact comparisons of the decimal against such points.
*/
#include "number_text.h"

#include "big_uint.h"

#define DIGITS_KEPT 800           /* significant digits compared exactly (see below)  */
#define ESTIMATE_DIGITS 18        /* leading digits of the estimate, exact in an int64 */
#define EXACT_POWER_MAX 27        /* 10^27 is exact in extended precision             */
#define FAST_POWER_MAX 22         /* 10^22 is exact in a double                       */
#define FAST_MANTISSA_MAX (1LL << 53)
#define EXPONENT_MAX 100000       /* exponent digits beyond this only make it longer  */
#define EXP10_ZERO_BELOW (-323)   /* below it, the number is below 10^-324: zero      */
#define EXP10_INFINITE_ABOVE 309  /* above it, 10^309 or more: infinity               */

#define DOUBLE_FRACTION_BITS 52
#define DOUBLE_FRACTION_MASK ((1ULL << DOUBLE_FRACTION_BITS) - 1)
#define DOUBLE_EXPONENT_BIAS 1075 /* a double is m * 2^(e - 1075) with a 53-bit m     */
#define DOUBLE_SUBNORMAL_EXP (-1074)
#define DOUBLE_NORMAL_MIN_BITS 0x0010000000000000ULL
#define DOUBLE_LARGEST_BITS 0x7FEFFFFFFFFFFFFFULL
#define DOUBLE_INFINITY_BITS 0x7FF0000000000000ULL

/* Why DIGITS_KEPT digits and a sticky flag decide every text: the point halfway between
   two doubles, h * 2^q with h odd below 2^54 and q >= -1075, has at most 767
   significant digits. When a nonzero digit beyond the kept ones is dropped, the text
   lies strictly between the kept digits and the next multiple of their last place; no
   halfway point lies there, so the text compares as the kept digits do, except that
   equal means above.

   The size of the exact comparison: the decimal D * 10^s and the halfway point h * 2^q
   are both multiplied by 2^-min(s,q) * 5^max(-s,0) to make whole numbers, and the two
   are within a factor of 8 of each other. With s < 0 the larger of them is below
   8 * max(10^DIGITS_KEPT, 2^54 * 5^-s), and -s is at most DIGITS_KEPT - EXP10_ZERO_BELOW;
   with s >= 0 both are below 2^1090. */
static_assert(BIG_BITS > 3 + DIGITS_KEPT * 3322 / 1000 + 1, "big_uint holds 8 * 10^DIGITS_KEPT");
static_assert(BIG_BITS > 3 + 54 + (DIGITS_KEPT - EXP10_ZERO_BELOW) * 2322 / 1000 + 1,
              "big_uint holds 8 * 2^54 * 5^-s");

/* The number a text spells. */
typedef struct decimal {
    uint8_t digit[DIGITS_KEPT];   /* significant digits 0..9, a nonzero one first     */
    int32_t count;                /* digits in digit[]; 0 for the number zero         */
    int32_t dropped_nonzero;      /* a nonzero digit after the kept ones was dropped  */
    int64_t scale;                /* the number is digit[] * 10^scale                 */
    int32_t negative;
} decimal;

/* 10^0 .. 10^EXACT_POWER_MAX, each exact in extended precision. */
static const long double power_of_ten[EXACT_POWER_MAX + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L,
};

static int is_digit(char c) { return c >= '0' && c <= '9'; }

/* Reads text[i..len) (blanks already trimmed) into *d: 1, or 0 when it is not a number. */
static int read_decimal(const char *text, int32_t i, int32_t len, decimal *d)
{
    d->count = 0;
    d->dropped_nonzero = 0;
    d->scale = 0;
    d->negative = 0;
    if (text[i] == '-' || text[i] == '+') d->negative = text[i++] == '-';
    int32_t seen = 0, point = 0;
    for (; i < len; i++) {
        char c = text[i];
        if (c == '.' && !point) {
            point = 1;
            continue;
        }
        if (!is_digit(c)) break;
        seen = 1;
        if (d->count == 0 && c == '0') {
            if (point) d->scale--;
        } else if (d->count < DIGITS_KEPT) {
            d->digit[d->count++] = (uint8_t)(c - '0');
            if (point) d->scale--;
        } else {
            if (c != '0') d->dropped_nonzero = 1;
            if (!point) d->scale++;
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
            if (e < EXPONENT_MAX) e = e * 10 + (text[i] - '0');
        d->scale += exp_negative ? -e : e;
    }
    if (i != len) return 0;
    while (d->count > 0 && d->digit[d->count - 1] == 0) {
        d->count--;
        d->scale++;
    }
    return 1;
}

/* The first n digits as a whole number. */
static int64_t leading_digits(const decimal *d, int32_t n)
{
    int64_t v = 0;
    for (int32_t i = 0; i < n; i++) v = v * 10 + d->digit[i];
    return v;
}

/* A whole number of at most 53 bits scaled by an exact power of ten: one correctly
   rounded multiplication or division, so the nearest double. */
static int fast_path(const decimal *d, double *out)
{
    if (d->count > ESTIMATE_DIGITS || d->dropped_nonzero) return 0;
    if (d->scale > FAST_POWER_MAX || d->scale < -FAST_POWER_MAX) return 0;
    int64_t mantissa = leading_digits(d, d->count);
    if (mantissa > FAST_MANTISSA_MAX) return 0;
    int32_t scale = (int32_t)d->scale;
    double p = (double)power_of_ten[scale < 0 ? -scale : scale];
    *out = scale < 0 ? (double)mantissa / p : (double)mantissa * p;
    return 1;
}

static uint64_t bits_of(double v)
{
    uint64_t b;
    __builtin_memcpy(&b, &v, sizeof b);
    return b;
}

static double from_bits(uint64_t b)
{
    double v;
    __builtin_memcpy(&v, &b, sizeof v);
    return v;
}

/* The leading digits scaled in extended precision, and a bound on its error in units
   in the last place of a double in the number's binade (2^53 times the relative error).
   The leading digits are exact, and so are the powers of ten; each of the at most 13
   multiplications or divisions rounds by at most 2^-64 of the result, so with all
   digits the error is below 13.001 * 2^-64, 0.0064 units. Digits dropped after the
   leading ones are below 10^-17 of the number: then below 1.0008e-17, 0.091 units. */
static long double estimate(const decimal *d, long double *margin)
{
    int32_t n = d->count < ESTIMATE_DIGITS ? d->count : ESTIMATE_DIGITS;
    long double v = (long double)leading_digits(d, n);
    int32_t scale = (int32_t)(d->scale + (d->count - n));
    while (scale > 0) {
        int32_t step = scale > EXACT_POWER_MAX ? EXACT_POWER_MAX : scale;
        v *= power_of_ten[step];
        scale -= step;
    }
    while (scale < 0) {
        int32_t step = -scale > EXACT_POWER_MAX ? EXACT_POWER_MAX : -scale;
        v /= power_of_ten[step];
        scale += step;
    }
    *margin = n == d->count && !d->dropped_nonzero ? 1.0L / 64 : 1.0L / 8;
    return v;
}

/* Whether the normal double d nearest the estimate v is surely the one nearest the
   number: v lies less than 1/2 - margin units from d, towards the neighbour on that
   side, so that the number, within margin of v, lies less than 1/2 unit from d. */
static int surely_nearest(long double v, long double margin, double d)
{
    uint64_t b = bits_of(d);
    if (b < DOUBLE_NORMAL_MIN_BITS || b >= DOUBLE_LARGEST_BITS) return 0;
    long double off = v - d;                            /* exact: d is v rounded */
    long double unit = off >= 0 ? from_bits(b + 1) - (long double)d : d - (long double)from_bits(b - 1);
    if (off < 0) off = -off;
    return off < unit * (0.5L - margin);
}

/* The kept digits as a whole number. */
static void digits_value(const decimal *d, big_uint *b)
{
    big_set(b, 0);
    for (int32_t i = 0; i < d->count; i++) big_mul_add(b, 10, d->digit[i]);
}

/* The sign of the number minus the point halfway between the non-negative finite
   double of these bits and the next one up; digits is the kept digits times
   5^max(scale,0). */
static int32_t compare_halfway(const decimal *d, const big_uint *digits, uint64_t bits)
{
    int32_t biased = (int32_t)(bits >> DOUBLE_FRACTION_BITS);
    uint64_t m = bits & DOUBLE_FRACTION_MASK;
    int32_t k = DOUBLE_SUBNORMAL_EXP;
    if (biased != 0) {
        m |= 1ULL << DOUBLE_FRACTION_BITS;
        k = biased - DOUBLE_EXPONENT_BIAS;
    }
    /* digits * 2^s against (2m + 1) * 5^max(-s,0) * 2^(k - 1) */
    int32_t s = (int32_t)d->scale, q = k - 1, t = s < q ? s : q;
    big_uint number = *digits, halfway;
    big_set(&halfway, 2 * m + 1);
    if (s < 0) big_mul_pow5(&halfway, -s);
    big_shift_left(&number, s - t);
    big_shift_left(&halfway, q - t);
    int32_t c = big_compare(&number, &halfway);
    return c == 0 && d->dropped_nonzero ? 1 : c;
}

/* The bits of the double nearest the (non-negative) number, from those of an estimate
   near it: up while the number lies above the halfway point to the next double, else
   down while it lies below the halfway point to the one before. At a halfway point the
   double with the even significand is taken. */
static uint64_t nearest_bits(const decimal *d, uint64_t bits)
{
    big_uint digits;
    digits_value(d, &digits);
    if (d->scale > 0) big_mul_pow5(&digits, (int32_t)d->scale);
    uint64_t start = bits;
    while (bits < DOUBLE_INFINITY_BITS) {
        int32_t c = compare_halfway(d, &digits, bits);
        if (c < 0 || (c == 0 && (bits & 1) == 0)) break;
        bits++;
    }
    if (bits != start) return bits;
    while (bits > 0) {
        int32_t c = compare_halfway(d, &digits, bits - 1);
        if (c > 0 || (c == 0 && (bits & 1) == 0)) break;
        bits--;
    }
    return bits;
}

int32_t text_to_number(const char *text, int32_t len, double *out)
{
    int32_t i = 0;
    while (i < len && text[i] == ' ') i++;
    while (len > i && text[len - 1] == ' ') len--;
    if (i == len) return 0;
    decimal d;
    if (!read_decimal(text, i, len, &d)) return 0;
    double v;
    int64_t exp10 = d.scale + d.count;    /* the number lies in [10^(exp10-1), 10^exp10) */
    if (d.count == 0 || exp10 < EXP10_ZERO_BELOW) {
        v = 0.0;
    } else if (exp10 > EXP10_INFINITE_ABOVE) {
        v = from_bits(DOUBLE_INFINITY_BITS);
    } else if (!fast_path(&d, &v)) {
        long double margin, e = estimate(&d, &margin);
        v = (double)e;
        if (!surely_nearest(e, margin, v)) v = from_bits(nearest_bits(&d, bits_of(v)));
    }
    *out = d.negative ? -v : v;
    return 1;
}
