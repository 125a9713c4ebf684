/*
** Values as text, without locale: parsing numbers and ISO dates, date-times and times
** into the host's numbers (days or seconds since 1970-01-01), the text form of a
** numeric value in a given width, the shortest exact form written to files, and the
** width and decimals of a display format name such as BEST8., 8. or F10.2.
*/
#ifndef ZYN_DATASET_VALUE_TEXT_H
#define ZYN_DATASET_VALUE_TEXT_H

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine.h"

namespace zyn {

/* Text widths of the ISO forms. */
inline constexpr int ISO_DATE_WIDTH = 10;       /* 2024-03-01          */
inline constexpr int ISO_DATETIME_WIDTH = 19;   /* 2024-03-01T12:30:00 */
inline constexpr int ISO_TIME_WIDTH = 8;        /* 12:30:00            */
inline constexpr int NUMERIC_TEXT_WIDTH = 12;   /* numbers without a format width */
inline constexpr int MAX_TEXT_WIDTH = 32767;    /* attr_rec.text_width is int16  */

/* The text width of a date, date-time or time; 0 for other kinds. */
inline int iso_text_width(ValueKind kind)
{
    switch (kind) {
    case ValueKind::date: return ISO_DATE_WIDTH;
    case ValueKind::datetime: return ISO_DATETIME_WIDTH;
    case ValueKind::time: return ISO_TIME_WIDTH;
    default: return 0;
    }
}

/* Longest text number_to_chars writes. */
inline constexpr size_t SHORTEST_NUMBER_MAX = 32;

/* Blanks around a value are not part of a number or date. */
std::string_view trim_blanks(std::string_view s);

/* Each returns false when the text (already trimmed, not empty) is not of its form. */
bool parse_number(std::string_view s, double *out);
bool parse_integer(std::string_view s, double *out);          /* [+-]digits only        */
bool parse_iso_date(std::string_view s, double *out);         /* YYYY-MM-DD -> days     */
bool parse_iso_datetime(std::string_view s, double *out);     /* date[T ]HH:MM:SS[.f][Z], or a date */
bool parse_iso_time(std::string_view s, double *out);         /* HH:MM:SS[.f] -> seconds */

/* Parses a non-empty trimmed text as a value of a numeric kind. */
bool parse_value(ValueKind kind, std::string_view s, double *out);

/* The kind's name in messages: "a number", "an integer", "a date", ... */
const char *kind_noun(ValueKind kind);

/* A value as a message quotes it: cut after a few dozen bytes. */
std::string shown_value(const char *p, size_t n);

/* The numeric value right-aligned in `width` bytes at out: dates as ISO text, numbers
   with `decimals` fixed decimals (>= 0) or in the best form that fits (whole numbers
   without a decimal point); a missing value is a right-aligned "."; a value that does
   not fit fills the width with '*'. */
void format_numeric_text(double v, ValueKind kind, int decimals, char *out, int width);

/* Longest text iso_exact_text writes (a date-time with a long fraction of a second). */
inline constexpr size_t ISO_EXACT_MAX = 64;

/* The ISO text of a date, date-time or time value that reads back (parse_value) as
   exactly v, fractions of a second as their shortest exact decimals; its length, or 0
   when v has no such text (not finite, a date with a fraction, a year outside
   0000-9999, a time outside one day). */
size_t iso_exact_text(double v, ValueKind kind, char *out);

/* Copies exactly n bytes (n <= 32) with fixed-size moves that may overlap, so that
   short copies need no library call. */
inline void copy_upto_32(char *dst, const char *src, uint32_t n)
{
    if (n >= 16) {
        std::memcpy(dst, src, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
    }
}

/* The commonest case of format_numeric_text, inline and without a call: a whole number
   from 0 to 99999999 right-aligned in a width of at most 16. False when v is not such a
   number or does not fit; out is then untouched. */
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word tricks take the first byte as the lowest");
[[gnu::always_inline]] inline bool small_whole_text(double v, char *out, int width)
{
    if (!(v >= 0 && v < 1e8) || width > 16) return false;
    uint64_t u = uint64_t(v);
    if (double(u) != v) return false;
    /* eight decimal digits, one a byte, the first digit in the lowest byte */
    uint64_t hi = u / 10000;
    uint64_t y = hi | ((u - hi * 10000) << 32);
    uint64_t h = ((y * 10486) >> 20) & UINT64_C(0x0000007F0000007F);   /* lanes < 10000: / 100 */
    y = h | ((y - h * 100) << 16);
    uint64_t t = ((y * 103) >> 10) & UINT64_C(0x000F000F000F000F);      /* lanes < 100: / 10    */
    y = t | ((y - t * 10) << 8);
    /* leading zeros become blanks; a zero keeps its last digit */
    unsigned lead = y == 0 ? 7 : unsigned(__builtin_ctzll(y)) / 8;
    if (8 - int(lead) > width) return false;
    uint64_t blanks = lead == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * lead);
    uint64_t digits = ((y + UINT64_C(0x3030303030303030)) & ~blanks) | (UINT64_C(0x2020202020202020) & blanks);
    /* the width's last bytes of eight blanks followed by the eight digits */
    char tmp[16];
    std::memset(tmp, ' ', 8);
    std::memcpy(tmp + 8, &digits, 8);
    if (width >= 8) {
        std::memcpy(out + width - 8, tmp + 8, 8);
        std::memcpy(out, tmp + 16 - width, 8);
    } else {
        copy_upto_32(out, tmp + 16 - width, uint32_t(width));
    }
    return true;
}

/* The common case of format_numeric_text, inline: a whole number of up to 15 digits
   right-aligned in a width of at most 32. False when v is not such a number or does
   not fit; out is then untouched. */
inline bool format_whole_text(double v, char *out, int width)
{
    if (width > 32 || !(v > -1e15 && v < 1e15) || v != double(int64_t(v))) return false;
    char buf[64];
    std::memset(buf, ' ', sizeof buf);
    auto r = std::to_chars(buf + 32, buf + sizeof buf, int64_t(v));
    int len = int(r.ptr - (buf + 32));
    if (len > width) return false;
    copy_upto_32(out, buf + 32 + len - width, uint32_t(width));
    return true;
}

/* The shortest text that reads back as exactly v (v finite); returns its length. */
size_t number_to_chars(double v, char *out);

/* Width and decimals of a display format name; false when it names no width. */
bool parse_format_width(std::string_view format, int *width, int *decimals, bool *fixed);

/* The message of a numeric value that a written member cannot hold (infinite, or no
   text of its variable's kind reads back as it), `where` naming the member. */
std::string unwritable_text(const std::string &where, const Variable &var, double value);

/* The number's written text is the text itself (a text such as 007 or 1.50 would not
   come back as written, so its column stays character). */
inline bool survives_as_number(std::string_view t, double v)
{
    char buf[SHORTEST_NUMBER_MAX];
    return std::string_view(buf, number_to_chars(v, buf)) == t;
}

/* The number's text with zeros after its last decimal digit, as float writers put them
   (80.0 of pandas, 2.50 of a fixed-decimals writer): true when t is that, the number's
   own text padded; *decimals is the digits after t's point. */
inline bool padded_number_text(std::string_view t, double v, int *decimals)
{
    size_t point = t.find('.');
    if (point == std::string_view::npos || t.back() != '0' || t.find_first_of("eE") != std::string_view::npos)
        return false;
    std::string_view bare = t;
    while (bare.back() == '0') bare.remove_suffix(1);
    if (bare.back() == '.') bare.remove_suffix(1);
    if (!survives_as_number(bare, v)) return false;
    *decimals = int(t.size() - point - 1);
    return true;
}

/* Inference of a column's kind from its values, one value at a time: numbers, ISO
   dates, ISO date-times, else character; a column of no values is numeric. Also the
   longest value in bytes. Used wherever a column has no declared type.
   A number is numeric when written as its own text (the text it is written back as),
   or padded with zeros after its decimals (80.0, 2.50), as long as the column keeps one
   way of writing: each value with the same decimals (2.50, 1.25, 3.00), or own texts
   with whole numbers written N.0 and never N (80.0, 0.5, 66.66666666666667). Then no two
   texts of the column are one number, so its items stay as many as its texts. Leading
   zeros, a + and other forms (007, +5, 1e3, .5) keep the column character: as numbers
   they would come back as other texts. */
struct ColumnGuess {
    bool any = false, all_number = true, all_date = true, all_datetime = true;
    uint32_t max_len = 0;
    bool padded = false;          /* a value padded with zeros (80.0, 2.50)            */
    bool padded_fraction = false; /* ... other than a whole number's one ".0" (2.50)   */
    bool plain_whole = false;     /* a whole number written without a point (80)       */
    int min_decimals = INT32_MAX, max_decimals = -1;

    /* a value as text */
    void see(const char *p, uint32_t n)
    {
        if (n > max_len) max_len = n;
        if (!all_number && !all_datetime) return;
        std::string_view t = trim_blanks(std::string_view(p, n));
        if (t.empty()) return;
        any = true;
        double v;
        if (all_number) see_number_text(t);
        if (all_datetime) {
            if (parse_iso_date(t, &v)) return;
            all_date = false;
            if (!parse_iso_datetime(t, &v)) all_datetime = false;
        }
    }
    /* a value stored as a number, whose text takes n bytes */
    void see_number(uint32_t n)
    {
        if (n > max_len) max_len = n;
        any = true;
        all_date = all_datetime = false;
    }
    ValueKind kind() const
    {
        if (!any || all_number) return ValueKind::number;
        if (all_date) return ValueKind::date;
        if (all_datetime) return ValueKind::datetime;
        return ValueKind::string;
    }

private:
    void see_number_text(std::string_view t)
    {
        double v;
        int decimals = 0;
        if (!parse_number(t, &v)) {
            all_number = false;
            return;
        }
        if (survives_as_number(t, v)) {
            size_t point = t.find('.');
            decimals = point == std::string_view::npos ? 0 : int(t.size() - point - 1);
            if (point == std::string_view::npos && t.find_first_of("eE") == std::string_view::npos) plain_whole = true;
        } else if (padded_number_text(t, v, &decimals)) {
            padded = true;
            if (decimals != 1 || t[t.size() - 2] != '.') padded_fraction = true;
        } else {
            all_number = false;
            return;
        }
        min_decimals = std::min(min_decimals, decimals);
        max_decimals = std::max(max_decimals, decimals);
        if (padded && min_decimals != max_decimals && (plain_whole || padded_fraction)) all_number = false;
    }
};

/* Days since 1970-01-01 of a civil date, and back. */
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t *y, unsigned *m, unsigned *d);

}  // namespace zyn

#endif
