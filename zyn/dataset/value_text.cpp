/*
** Values as text without locale (see value_text.h). Numbers go through std::from_chars
** and std::to_chars; dates use the proleptic Gregorian calendar arithmetic of
** days_from_civil / civil_from_days.
*/
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zyn {

namespace {

constexpr double SECONDS_PER_DAY = 86400.0;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* n decimal digits at s, all present. */
bool read_digits(const char *s, int n, unsigned *out)
{
    // The caller must have checked the length, since n bytes are read whatever follows them. With
    // at most four digits per call the unsigned sum cannot overflow.
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
        if (!is_digit(s[i])) return false;
        v = v * 10 + unsigned(s[i] - '0');
    }
    *out = v;
    return true;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m)
{
    // m must be 1 to 12, as it indexes the table. parse_iso_date tests the month first in the same
    // condition, so a month of 00 or 13 never gets here.
    static const unsigned k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : k_days[m - 1];
}

/* HH:MM:SS[.fraction] -> seconds; the whole text must be used. */
bool parse_clock(std::string_view s, double *out)
{
    // The length test comes first because the separators and digits after it are read at fixed
    // positions.
    if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
    unsigned h, m, sec;
    if (!read_digits(s.data(), 2, &h) || !read_digits(s.data() + 3, 2, &m) ||
        !read_digits(s.data() + 6, 2, &sec))
        return false;
    // 24:00:00 and a leap second such as 23:59:60 are refused, so a clock always stays below 86400
    // seconds.
    if (h > 23 || m > 59 || sec > 59) return false;
    double frac = 0;
    if (s.size() > 8) {
        if (s[8] != '.' || s.size() == 9) return false;
        for (size_t i = 9; i < s.size(); ++i)
            if (!is_digit(s[i])) return false;
        /* "0.fff" parsed exactly as the decimal fraction */
        char buf[64];
        size_t n = s.size() - 8;
        // n counts the point too, so with the added 0 in front the buffer takes up to 62 fraction
        // digits; a longer fraction is refused, not cut.
        if (n + 1 > sizeof buf) return false;
        buf[0] = '0';
        std::memcpy(buf + 1, s.data() + 8, n);
        if (std::from_chars(buf, buf + n + 1, frac).ec != std::errc()) return false;
    }
    *out = h * 3600.0 + m * 60.0 + sec + frac;
    return true;
}

void fill(char *out, int width, char c) { std::memset(out, c, size_t(width)); }

/* Puts text right-aligned in width; false when it does not fit. */
bool put_right(const char *text, size_t n, char *out, int width)
{
    // Nothing is written when the text is too long, so a caller can go on to try a shorter one in
    // the same place.
    if (n > size_t(width)) return false;
    size_t pad = size_t(width) - n;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text, n);
    return true;
}

size_t iso_text(double v, ValueKind kind, char *buf)
{
    // Written as a negation so that NaN fails too. The bound also keeps the casts to int64_t below
    // in range. Callers give a buf of at least 32 bytes and take 0 as "no text".
    if (!(std::fabs(v) < 1e15)) return 0;
    // Rounding down, not towards zero, puts a moment before 1970 in the right second: -0.5 becomes
    // -1, which is 1969-12-31T23:59:59.
    double whole = std::floor(v);
    int64_t y;
    unsigned mo, d;
    if (kind == ValueKind::date) {
        civil_from_days(int64_t(whole), &y, &mo, &d);
        if (y < 0 || y > 9999) return 0;
        std::snprintf(buf, 32, "%04d-%02u-%02u", int(y), mo, d);
        return ISO_DATE_WIDTH;
    }
    int64_t secs = int64_t(whole);
    // Division rounded down for negative seconds, so that rest stays within 0 to 86399. For secs =
    // -1 this gives days = -1 and rest = 86399, that is 23:59:59 of the day before.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rest = secs - days * 86400;
    unsigned hh = unsigned(rest / 3600), mm = unsigned(rest % 3600 / 60), ss = unsigned(rest % 60);
    if (kind == ValueKind::time) {
        if (v < 0 || v >= SECONDS_PER_DAY) return 0;
        std::snprintf(buf, 32, "%02u:%02u:%02u", hh, mm, ss);
        return ISO_TIME_WIDTH;
    }
    civil_from_days(days, &y, &mo, &d);
    if (y < 0 || y > 9999) return 0;
    std::snprintf(buf, 32, "%04d-%02u-%02uT%02u:%02u:%02u", int(y), mo, d, hh, mm, ss);
    return ISO_DATETIME_WIDTH;
}

}  // namespace

std::string_view trim_blanks(std::string_view s)
{
    // A text of blanks alone ends with b == e and gives an empty view.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

/* The common plain decimal, [-]digits[.digits] of 15 digits at most, read without
   from_chars: its digits make an integer below 2^53 and the power of ten dividing it
   is exact, so the one division rounds as from_chars does. False for anything else. */
static bool parse_plain_decimal(const char *p, const char *e, double *out)
{
    static const double k_pow10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = p < e && *p == '-';
    if (negative) ++p;
    uint64_t m = 0;
    int digits = 0, fraction = 0;
    const char *q = p;
    for (; q < e && is_digit(*q); ++q, ++digits) m = m * 10 + (uint64_t)(*q - '0');
    if (digits == 0) return false;
    if (q < e && *q == '.') {
        const char *f = ++q;
        for (; q < e && is_digit(*q); ++q, ++digits) m = m * 10 + (uint64_t)(*q - '0');
        fraction = (int)(q - f);
        if (fraction == 0) return false;
    }
    if (q != e || digits > 15) return false;
    double v = (double)m / k_pow10[fraction];
    *out = negative ? -v : v;
    return true;
}

bool parse_number(std::string_view s, double *out)
{
    const char *p = s.data(), *e = p + s.size();
    if (p < e && *p == '+') {
        ++p;
        if (p < e && *p == '-') return false;
    }
    if (p == e) return false;
    if (parse_plain_decimal(p, e, out)) return true;
    auto r = std::from_chars(p, e, *out, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) return false;
    return r.ec == std::errc() && r.ptr == e && std::isfinite(*out);
}

bool parse_integer(std::string_view s, double *out)
{
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (!is_digit(s[k])) return false;
    // The digits still become a double, so beyond 2^53 the nearest one is returned:
    // 9007199254740993 gives 9007199254740992.
    return parse_number(s, out);
}

bool parse_iso_date(std::string_view s, double *out)
{
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    unsigned y, m, d;
    if (!read_digits(s.data(), 4, &y) || !read_digits(s.data() + 5, 2, &m) ||
        !read_digits(s.data() + 8, 2, &d))
        return false;
    // The order matters: the month is known to be valid before days_in_month looks it up.
    if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return false;
    *out = double(days_from_civil(y, m, d));
    return true;
}

bool parse_iso_datetime(std::string_view s, double *out)
{
    double days;
    if (s.size() == 10 && parse_iso_date(s, &days)) {   /* a date alone is its midnight */
        *out = days * SECONDS_PER_DAY;
        return true;
    }
    if (s.size() < 19 || (s[10] != 'T' && s[10] != ' ')) return false;
    double secs;
    if (!parse_iso_date(s.substr(0, 10), &days)) return false;
    std::string_view clock = s.substr(11);
    // The Z is only dropped; no time zone shift is made. If what remains is shorter than HH:MM:SS,
    // parse_clock refuses it.
    if (!clock.empty() && clock.back() == 'Z') clock.remove_suffix(1);
    if (!parse_clock(clock, &secs)) return false;
    *out = days * SECONDS_PER_DAY + secs;
    return true;
}

bool parse_iso_time(std::string_view s, double *out) { return parse_clock(s, out); }

bool parse_value(ValueKind kind, std::string_view s, double *out)
{
    switch (kind) {
    case ValueKind::number: return parse_number(s, out);
    case ValueKind::integer: return parse_integer(s, out);
    case ValueKind::date: return parse_iso_date(s, out);
    case ValueKind::datetime: return parse_iso_datetime(s, out);
    case ValueKind::time: return parse_iso_time(s, out);
    case ValueKind::string: break;
    }
    return false;
}

const char *kind_noun(ValueKind kind)
{
    switch (kind) {
    case ValueKind::number: return "a number";
    case ValueKind::integer: return "an integer";
    case ValueKind::date: return "an ISO date (YYYY-MM-DD)";
    case ValueKind::datetime: return "an ISO date-time (YYYY-MM-DDTHH:MM:SS)";
    case ValueKind::time: return "an ISO time (HH:MM:SS)";
    case ValueKind::string: break;
    }
    return "a text";
}

std::string shown_value(const char *p, size_t n)
{
    constexpr size_t MAX_SHOWN = 40;   /* bytes of a bad value quoted in a message */
    if (n <= MAX_SHOWN) return std::string(p, n);
    return std::string(p, MAX_SHOWN) + "...";
}

namespace {

constexpr char k_digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/* Decimal digits of u, two at a time from the end; returns their count. */
size_t whole_digits(uint64_t u, char *out)
{
    // 20 digits hold the largest uint64_t. For 12345 the loop stores 45, then 23, and the 1 left
    // over is written as a single digit.
    char tmp[20];
    char *p = tmp + sizeof tmp;
    while (u >= 100) {
        uint64_t q = u / 100;
        p -= 2;
        std::memcpy(p, k_digit_pairs + 2 * (u - q * 100), 2);
        u = q;
    }
    if (u >= 10) {
        p -= 2;
        std::memcpy(p, k_digit_pairs + 2 * u, 2);
    } else {
        *--p = char('0' + u);
    }
    size_t n = size_t(tmp + sizeof tmp - p);
    std::memcpy(out, p, n);
    return n;
}

/*
 * A fraction of few decimals (a measure such as 40.38 or 2.532) without the general
 * shortest-digits algorithm: the fixed text with the fewest decimals d that reads back
 * as v. m = v * 10^d rounded is below 2^50, so the decimals that read back as v (an
 * interval narrower than a unit in the last place) hold one such m at most, and the
 * rounded product finds it; m / 10^d (both exact) is rounded as reading the text is.
 * Fewer decimals are fewer significant digits, so this is the shortest text, and from
 * 0.001 on its fixed form is never longer than the exponent form (a tie goes to the
 * fixed form, as the general algorithm resolves it). Returns 0 where it does not apply.
 */
size_t few_decimals_text(double v, char *out)
{
    static constexpr double k_powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    constexpr double k_limit = 1125899906842624.0;   /* 2^50 */
    double a = std::fabs(v);
    if (!(a >= 1e-3 && a < 1e15)) return 0;
    for (int d = 1; d < int(sizeof k_powers / sizeof k_powers[0]); ++d) {
        double scaled = a * k_powers[d];
        if (!(scaled < k_limit)) return 0;
        double m = std::nearbyint(scaled);
        if (m / k_powers[d] != a) continue;
        char digits[20];
        size_t n = whole_digits(uint64_t(m), digits);
        size_t k = 0;
        if (v < 0) out[k++] = '-';
        if (n <= size_t(d)) {
            out[k++] = '0';
            out[k++] = '.';
            for (size_t z = n; z < size_t(d); ++z) out[k++] = '0';
            std::memcpy(out + k, digits, n);
            return k + n;
        }
        std::memcpy(out + k, digits, n - size_t(d));
        k += n - size_t(d);
        out[k++] = '.';
        std::memcpy(out + k, digits + n - size_t(d), size_t(d));
        return k + size_t(d);
    }
    return 0;
}

}  // namespace

size_t number_to_chars(double v, char *out)
{
    /* Whole numbers (ids, counts, customers like 100000) are written in plain digits,
       never with an exponent: readers that compare text or infer types would take
       1e+05 for another value. Up to 1e21 the digits are at most 21; beyond, the
       shortest form (with an exponent) is kept, as it is for fractions. */
    if (v > -9.2e18 && v < 9.2e18 && v == double(int64_t(v)) && !(v == 0 && std::signbit(v))) {
        int64_t n = int64_t(v);
        uint64_t u = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
        size_t k = 0;
        if (n < 0) out[k++] = '-';
        return k + whole_digits(u, out + k);
    }
    if (std::fabs(v) < 1e21 && v == std::floor(v) && v != 0) {
        auto r = std::to_chars(out, out + SHORTEST_NUMBER_MAX, v, std::chars_format::fixed);
        return size_t(r.ptr - out);
    }
    if (size_t n = few_decimals_text(v, out)) return n;
    auto r = std::to_chars(out, out + SHORTEST_NUMBER_MAX, v);
    return size_t(r.ptr - out);
}

size_t iso_exact_text(double v, ValueKind kind, char *out)
{
    if (!(std::fabs(v) < 1e15)) return 0;
    double whole = std::floor(v);
    // A date is a whole number of days; a fraction would be lost in the text, so it has none.
    if (kind == ValueKind::date && whole != v) return 0;
    if (kind == ValueKind::time && !(v >= 0 && v < SECONDS_PER_DAY)) return 0;
    char buf[32];
    size_t n = iso_text(whole, kind, buf);
    if (n == 0) return 0;
    std::memcpy(out, buf, n);
    if (whole == v) return n;
    /* v - whole is exact, and so is whole + (its shortest exact decimals): the text
       reads back as v. Checked all the same, since the parser takes a bounded fraction. */
    char frac[400];
    auto r = std::to_chars(frac, frac + sizeof frac, v - whole, std::chars_format::fixed);
    size_t fn = size_t(r.ptr - frac);
    // The text must look like 0.5, whose leading 0 is dropped to append .5 to the seconds. A
    // difference that rounds to 1, as for the date-time -1e-20, fails this test.
    if (r.ec != std::errc() || fn < 3 || frac[0] != '0' || n + fn - 1 > ISO_EXACT_MAX) return 0;
    std::memcpy(out + n, frac + 1, fn - 1);
    n += fn - 1;
    double back;
    // Adding up the clock and the days can round. The date-time -0.1 is written as 23:59:59.9, but
    // 86399.9 holds fewer bits after the point, so the sum is not exactly -0.1 and 0 is returned.
    if (!parse_value(kind, std::string_view(out, n), &back) || back != v) return 0;
    return n;
}

void format_numeric_text(double v, ValueKind kind, int decimals, char *out, int width)
{
    if (width <= 0) return;
    if (std::isnan(v)) {
        fill(out, width, ' ');
        out[width - 1] = '.';
        return;
    }
    char buf[400];
    if (kind == ValueKind::date || kind == ValueKind::datetime || kind == ValueKind::time) {
        // iso_text rounds down, so a fraction of a second is not shown here, unlike in
        // iso_exact_text.
        size_t n = iso_text(v, kind, buf);
        if (n == 0 || !put_right(buf, n, out, width)) fill(out, width, '*');
        return;
    }
    if (decimals >= 0) {
        // A result too long for buf or for width falls through to the loop below, which gives up
        // the fixed decimals.
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        if (r.ec == std::errc() && put_right(buf, size_t(r.ptr - buf), out, width)) return;
    } else if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        // The cast also turns negative zero into a plain 0.
        auto r = std::to_chars(buf, buf + sizeof buf, int64_t(v));
        if (put_right(buf, size_t(r.ptr - buf), out, width)) return;
    } else {
        size_t n = number_to_chars(v, buf);
        if (put_right(buf, n, out, width)) return;
    }
    /* Fewer significant digits until it fits. */
    for (int prec = width; prec >= 1; --prec) {
        // 123456789 in width 5 fails as 1.2346e+08 and so on down to one digit, where 1e+08 fits.
        // In width 4 even that is too long and the field is filled with stars.
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, prec);
        if (r.ec == std::errc() && put_right(buf, size_t(r.ptr - buf), out, width)) return;
    }
    fill(out, width, '*');
}

bool parse_format_width(std::string_view format, int *width, int *decimals, bool *fixed)
{
    size_t i = 0;
    while (i < format.size() && !is_digit(format[i]) && format[i] != '.') ++i;
    std::string_view letters = format.substr(0, i);
    size_t wb = i;
    while (i < format.size() && is_digit(format[i])) ++i;
    // A name without digits before the point, such as DATE. or .2, gives no width.
    if (i == wb) return false;
    int w = 0;
    // A width too large for int leaves w at 0, which the range test below refuses.
    std::from_chars(format.data() + wb, format.data() + i, w);
    int d = 0;
    if (i < format.size() && format[i] == '.') {
        size_t db = ++i;
        while (i < format.size() && is_digit(format[i])) ++i;
        if (i > db) std::from_chars(format.data() + db, format.data() + i, d);
    }
    // Anything left over refuses the name: E8601DA10. takes 8601 as the width and stops at the D.
    // The outputs are set only once all tests have passed.
    if (i != format.size() || w < 1 || w > MAX_TEXT_WIDTH || d >= w) return false;
    *width = w;
    *decimals = d;
    *fixed = letters.empty() || letters == "F" || letters == "f";
    return true;
}

/* Howard Hinnant's algorithms, valid over the whole int64 day range we use. */
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For 2024-03-01:
    // era 5, yoe 24, doy 0, doe 8766, so 730485 + 8766 - 719468 = 19783.
    return era * 146097 + int64_t(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out the leap days before dividing by 365. Day 1460 is the leap day
    // ending year 3: 1459 / 365 gives 3, where 1460 / 365 would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

std::string unwritable_text(const std::string &where, const Variable &var, double value)
{
    if (!std::isfinite(value))
        return where + ": numeric variable " + var.name +
               " has an infinite value, which the data set cannot hold; the row is not written.";
    char num[SHORTEST_NUMBER_MAX];
    // number_to_chars writes no terminating zero, so the string is built from the returned length.
    std::string shown(num, number_to_chars(value, num));
    return where + ": numeric variable " + var.name + " has the value " + shown + ", which is not " +
           kind_noun(var.kind) + "; the row is not written.";
}

}  // namespace zyn
