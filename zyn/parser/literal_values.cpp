/*
** Reading date, time and datetime literals.
*/
#include "literal_values.h"

#include <cctype>
#include <cstdint>
#include <string>

#include "../core/text.h"

namespace zyn::parser {

namespace {

// Reads the text between the quotes of date, time and datetime literals as two pieces, a date
// prefix and a clock, which the public functions combine. date_prefix tells how far it read, so
// date_value can insist on the whole text and datetime_value can pass the rest to clock_value.
// Fields are read by digits, which bounds their length, before ranges are checked. A failure gives
// an empty optional, and the caller words the message.
constexpr double SECONDS_PER_DAY = 86400.0;

std::string_view trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

/* Days from 1970-01-01 to the given civil date (proleptic Gregorian). */
int64_t days_from_civil(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day last. 1 January 2020 becomes month 10
    // of 2019: era 5, yoe 19, doy 306, doe 7245, and 730485 + 7245 - 719468 = 18262.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; January
    // of year 0 reaches this as -1.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int64_t y, int m)
{
    static const int k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12; date_prefix has already rejected unknown months.
    return m == 2 && leap(y) ? 29 : k_days[m - 1];
}

bool digits(std::string_view s, size_t min, size_t max, int64_t *out)
{
    // *out is written only on success. The callers allow at most 9 digits, so v cannot overflow.
    if (s.size() < min || s.size() > max) return false;
    int64_t v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

/* ddMONyyyy at the start of s; *used gets the characters read. */
std::optional<double> date_prefix(std::string_view s, size_t *used)
{
    static const char *k_months[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    size_t i = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    int64_t day = 0;
    if (!digits(s.substr(0, i), 1, 2, &day)) return std::nullopt;
    if (i + 3 > s.size()) return std::nullopt;
    std::string mon;
    for (size_t k = 0; k < 3; ++k) mon += upcase_char(s[i + k]);
    int month = 0;
    for (int k = 0; k < 12; ++k)
        if (mon == k_months[k]) month = k + 1;
    if (month == 0) return std::nullopt;
    size_t j = i + 3;
    size_t k = j;
    while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    int64_t year = 0;
    std::string_view ys = s.substr(j, k - j);
    // Exactly two or four digits pass; a missing or three-digit year fails in the second branch.
    if (ys.size() == 2 && digits(ys, 2, 2, &year))
        year += year < 40 ? 2000 : 1900;
    else if (!digits(ys, 4, 4, &year))
        return std::nullopt;
    // This waits for the year because February depends on it: 29feb2020 passes, 29feb2019 does
    // not.
    if (day < 1 || day > month_days(year, month)) return std::nullopt;
    *used = k;
    return static_cast<double>(days_from_civil(year, month, static_cast<int>(day)));
}

std::optional<double> clock_value(std::string_view s)
{
    // Trimming here also lets a datetime have blanks after its separator.
    s = trim(s);
    size_t c1 = s.find(':');
    if (c1 == std::string_view::npos) return std::nullopt;
    int64_t h = 0, m = 0, sec = 0;
    if (!digits(s.substr(0, c1), 1, 2, &h)) return std::nullopt;
    std::string_view rest = s.substr(c1 + 1);
    size_t c2 = rest.find(':');
    double frac = 0;
    if (c2 == std::string_view::npos) {
        if (!digits(rest, 2, 2, &m)) return std::nullopt;
    } else {
        if (!digits(rest.substr(0, c2), 2, 2, &m)) return std::nullopt;
        std::string_view ss = rest.substr(c2 + 1);
        size_t dot = ss.find('.');
        // Without a period, dot is npos and substr takes the whole rest.
        if (!digits(ss.substr(0, dot), 2, 2, &sec)) return std::nullopt;
        if (dot != std::string_view::npos) {
            std::string_view fs = ss.substr(dot + 1);
            int64_t f = 0;
            if (!digits(fs, 1, 9, &f)) return std::nullopt;
            double scale = 1;
            // Scaling by the number of digits keeps leading zeros meaningful: .05 gives 5 / 100.
            for (size_t n = 0; n < fs.size(); ++n) scale *= 10;
            frac = static_cast<double>(f) / scale;
        }
    }
    if (h > 23 || m > 59 || sec > 59) return std::nullopt;
    return static_cast<double>(h * 3600 + m * 60 + sec) + frac;
}

}  // namespace

std::optional<double> date_value(std::string_view text)
{
    text = trim(text);
    size_t used = 0;
    auto d = date_prefix(text, &used);
    // Anything left after the year makes the literal invalid.
    if (!d || used != text.size()) return std::nullopt;
    return d;
}

std::optional<double> time_value(std::string_view text) { return clock_value(text); }

std::optional<double> datetime_value(std::string_view text)
{
    text = trim(text);
    size_t used = 0;
    auto d = date_prefix(text, &used);
    // A date alone is no datetime; a separator must follow it.
    if (!d || used >= text.size() || (text[used] != ':' && text[used] != ' ')) return std::nullopt;
    auto t = clock_value(text.substr(used + 1));
    if (!t) return std::nullopt;
    // '01jan2020:10:30:00' gives 18262 * 86400 + 37800 = 1577874600.
    return *d * SECONDS_PER_DAY + *t;
}

}  // namespace zyn::parser
