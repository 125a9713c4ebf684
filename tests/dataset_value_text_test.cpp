/*
** Values as text: numbers and ISO dates parsed without locale, the text of a numeric
** value in a width, and display format widths.
*/
#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

#include "zyn/dataset/value_text.h"

namespace {

using zyn::ValueKind;

// The buffer starts as question marks and has exactly the asked width, so a position that
// format_numeric_text leaves unwritten shows up in the comparison.
std::string text_of(double v, ValueKind kind, int decimals, int width)
{
    std::string s(size_t(width), '?');
    zyn::format_numeric_text(v, kind, decimals, s.data(), width);
    return s;
}

TEST(ValueText, NumericTextInAWidth)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Texts are right-aligned and a missing value is a lone point. A number too long for its width
    // first loses digits: 1/3 keeps ten decimals in 12 columns, and 12345.678 with two decimals in
    // 6 columns becomes 12346. Stars fill the width when nothing useful fits. With 0 decimals 2.5
    // gives 2, the tie going to the even digit. Dates count days from 1970-01-01, datetimes and
    // times count seconds, and 86399.5 is cut to 23:59:59, not rounded up to the next day.
    struct Case {
        double v;
        ValueKind kind;
        int decimals, width;
        const char *text;
    } cases[] = {
        {3, ValueKind::number, -1, 12, "           3"},
        {-42, ValueKind::integer, -1, 5, "  -42"},
        {2.5, ValueKind::number, -1, 12, "         2.5"},
        {0.1, ValueKind::number, -1, 4, " 0.1"},
        {nan, ValueKind::number, -1, 4, "   ."},
        {nan, ValueKind::date, -1, 10, "         ."},
        {1.0 / 3, ValueKind::number, -1, 12, "0.3333333333"},
        {123456789012.0, ValueKind::number, -1, 12, "123456789012"},
        {1234567890123.0, ValueKind::number, -1, 12, "1.234568e+12"},
        {1e300, ValueKind::number, -1, 5, "*****"},
        {3.14159, ValueKind::number, 2, 10, "      3.14"},
        {3, ValueKind::number, 2, 10, "      3.00"},
        {2.5, ValueKind::number, 0, 4, "   2"},
        {12345.678, ValueKind::number, 2, 6, " 12346"},
        {0, ValueKind::date, -1, 10, "1970-01-01"},
        {-1, ValueKind::date, -1, 12, "  1969-12-31"},
        {19782, ValueKind::date, -1, 10, "2024-02-29"},
        {19782, ValueKind::date, -1, 9, "*********"},
        {86399.5, ValueKind::datetime, -1, 19, "1970-01-01T23:59:59"},
        {-1, ValueKind::datetime, -1, 19, "1969-12-31T23:59:59"},
        {45296, ValueKind::time, -1, 8, "12:34:56"},
        {1e20, ValueKind::date, -1, 10, "**********"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text_of(c.v, c.kind, c.decimals, c.width), c.text) << c.v << " width " << c.width;
}

/* The inline forms of whole numbers as text give what the general form gives, or
   decline (and leave the buffer alone). */
TEST(ValueText, InlineWholeNumbersAgreeWithTheGeneralForm)
{
    std::mt19937_64 rng(3);
    // The handpicked values sit around changes of digit count and around 1e8, the bound used for
    // the small form below. Negative zero, a fraction, NaN and infinity are there to be agreed on
    // or declined.
    std::vector<double> values = {0, -0.0, 1, 9, 10, 99, 100, 12345678, 99999999, 1e8, 100000000.5, -1, 0.5, 1e15,
                                  NAN, INFINITY};
    for (int i = 0; i < 4000; ++i) {
        // The upper bound is itself a random power of two up to 2^40, so short numbers turn up
        // about as often as long ones. A plain uniform draw would hardly ever give one of few
        // digits.
        double v = double(rng() % (uint64_t(1) << (1 + rng() % 40)));
        values.push_back(rng() % 5 == 0 ? -v : v);
    }
    for (double v : values)
        for (int width = 1; width <= 34; ++width) {
            std::string general(size_t(width), '?');
            zyn::format_numeric_text(v, ValueKind::number, -1, general.data(), width);
            // Round 0 tries small_whole_text and round 1 format_whole_text. Either may decline,
            // but a form that accepts must match the general text exactly.
            for (int which = 0; which < 2; ++which) {
                std::string got(size_t(width), '?');
                bool done = which == 0 ? zyn::small_whole_text(v, got.data(), width)
                                       : zyn::format_whole_text(v, got.data(), width);
                if (done) {
                    EXPECT_EQ(got, general) << v << " width " << width;
                } else {
                    EXPECT_EQ(got, std::string(size_t(width), '?')) << v << " width " << width;
                    /* the small form declines a small number only when its digits do not fit */
                    bool small = which == 0 && v >= 0 && v < 1e8 && v == std::floor(v) && width <= 16;
                    // An example: 12345678 must be accepted at width 8 and may be declined at
                    // width 7. The test of small comes first, so NaN and infinity never reach the
                    // cast to int64_t, which is undefined for them.
                    EXPECT_FALSE(small && std::to_string(int64_t(v)).size() <= size_t(width)) << v << " width " << width;
                }
            }
        }
}

/* Whole numbers below 1e21 are written in plain digits that read back exactly (1e+05
   is not the text of customer 100000); everything else in its shortest form. */
TEST(ValueText, WholeNumbersInPlainDigitsOthersShortest)
{
    // The literal 9007199254740993 is 2^53 + 1, which no double holds, so the expected text is
    // that of its neighbour ending in 992. 1e21 is the first power of ten written with an
    // exponent, and negative zero keeps its sign.
    struct Case {
        double v;
        const char *text;
    } cases[] = {
        {100000, "100000"},           {1e6, "1000000"},
        {-1e15, "-1000000000000000"}, {9007199254740993.0, "9007199254740992"},
        {1e20, "100000000000000000000"}, {-1e20, "-100000000000000000000"},
        {1152921504606846976.0, "1152921504606846976"}, {1e21, "1e+21"},
        {-0.0, "-0"},                 {0, "0"},
        {0.1, "0.1"},                 {2.5e-8, "2.5e-08"},
        {123456789012345.5, "123456789012345.5"},
    };
    for (const Case &c : cases) {
        char got[zyn::SHORTEST_NUMBER_MAX];
        EXPECT_EQ(std::string(got, zyn::number_to_chars(c.v, got)), c.text) << c.v;
    }
    std::mt19937_64 rng(11);
    for (int i = 0; i < 20000; ++i) {
        double v = double(rng() % (uint64_t(1) << (1 + rng() % 63)));
        if (i % 3 == 0) v = -v;
        // Dividing by 1024 is exact in binary, so it adds fractions without rounding: 1 becomes
        // 0.0009765625.
        if (i % 5 == 0) v = v / 1024;
        char got[zyn::SHORTEST_NUMBER_MAX], want[zyn::SHORTEST_NUMBER_MAX];
        std::string text(got, zyn::number_to_chars(v, got));
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, v) << text;
        auto r = std::to_chars(want, want + sizeof want, v);
        // Only fractions are compared with std::to_chars, because for whole numbers that may
        // choose an exponent, as in 1e+05. Whole values here stay at or below 2^63, well under
        // 1e21, so neither an exponent nor a point may appear in them.
        if (v != std::floor(v)) EXPECT_EQ(text, std::string(want, r.ptr)) << v;
        else EXPECT_EQ(text.find_first_of("e."), std::string::npos) << text;
    }
}

/* Fractions of few decimals take a shorter road to their text: the same text as the
   general shortest form, for measures, prices and any other double. */
TEST(ValueText, FractionsOfFewDecimalsAsTheShortestForm)
{
    std::mt19937_64 rng(29);
    // number_to_chars also runs for whole values, but their text follows a rule of its own and is
    // not compared here. A failed ASSERT_EQ leaves just this lambda, so the loops below go on with
    // the next value.
    auto check = [](double v) {
        char got[zyn::SHORTEST_NUMBER_MAX], want[zyn::SHORTEST_NUMBER_MAX];
        std::string text(got, zyn::number_to_chars(v, got));
        if (v == std::floor(v)) return;
        auto r = std::to_chars(want, want + sizeof want, v);
        ASSERT_EQ(text, std::string(want, r.ptr)) << v;
    };
    // Several of these lie close to a short decimal without being one: 0.1 + 0.2 is
    // 0.30000000000000004 and must not come out as 0.3. 4503599627370495.5 lies just below 2^52,
    // from where doubles have no fractions.
    for (double v : {40.38, 2.532, 7.88, 0.001, 0.0015, 0.000999, 0.1, 0.3, 0.1 + 0.2, 1e-3 + 1e-19, 999999999999999.9,
                     123456789.123456, 4503599627370495.5, -62.5, 1.0 / 3, 2.0 / 3, 1e-2})
        check(v);
    for (int i = 0; i < 300000; ++i) {
        /* a few decimals at any magnitude, then any double near them */
        int decimals = int(rng() % 9);
        double scale = std::pow(10.0, decimals);
        // An example: 123456789 with two decimals and a last factor of 1 gives 1234567.89. The
        // last factor moves the point by up to four places either way.
        double v = double(int64_t(rng() % 2000000000) - 1000000000) / scale * std::pow(10.0, int(rng() % 9) - 4);
        check(v);
        // The next double up differs in its last bit, so a shortcut that accepts a value merely
        // close to a short decimal would print its neighbour's text.
        check(std::nextafter(v, 1e300));
        // Random bits taken as a double cover the whole range of exponents, which arithmetic on
        // small integers does not. NaN and infinity are left out.
        uint64_t bits = rng();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) check(any);
    }
}

TEST(ValueText, ParsesNumbersAndIsoValues)
{
    // The whole text has to be a value: a comma, a second sign or a lone sign makes it fail, and
    // so does overflow. Integers take neither point nor exponent. Day 11016 is 2000-02-29, while
    // 1900 had no such day. A datetime may be a bare date, meaning midnight, but a time of day
    // needs its seconds, and a decimal point needs a digit after it.
    struct Case {
        ValueKind kind;
        const char *text;
        bool ok;
        double value;
    } cases[] = {
        {ValueKind::number, "12", true, 12},
        {ValueKind::number, "+1.5", true, 1.5},
        {ValueKind::number, "-0.25e2", true, -25},
        {ValueKind::number, ".5", true, 0.5},
        {ValueKind::number, "1,5", false, 0},
        {ValueKind::number, "inf", false, 0},
        {ValueKind::number, "nan", false, 0},
        {ValueKind::number, "0x10", false, 0},
        {ValueKind::number, "1e999", false, 0},
        {ValueKind::number, "+-1", false, 0},
        {ValueKind::number, "+", false, 0},
        {ValueKind::integer, "-17", true, -17},
        {ValueKind::integer, "1.0", false, 0},
        {ValueKind::integer, "1e3", false, 0},
        {ValueKind::date, "1970-01-01", true, 0},
        {ValueKind::date, "2000-02-29", true, 11016},
        {ValueKind::date, "1900-02-29", false, 0},
        {ValueKind::date, "2024-13-01", false, 0},
        {ValueKind::date, "2024-1-01", false, 0},
        {ValueKind::datetime, "1970-01-02T00:00:01", true, 86401},
        {ValueKind::datetime, "1970-01-02 00:00:01.25Z", true, 86401.25},
        {ValueKind::datetime, "1970-01-02", true, 86400},
        {ValueKind::datetime, "1970-01-02T24:00:00", false, 0},
        {ValueKind::datetime, "1970-01-02T10:00", false, 0},
        {ValueKind::time, "00:00:10.5", true, 10.5},
        {ValueKind::time, "23:60:00", false, 0},
        {ValueKind::time, "12:00:00.", false, 0},
    };
    for (const Case &c : cases) {
        // No case expects -999, so a parser that reports success without storing a value is
        // caught.
        double v = -999;
        EXPECT_EQ(zyn::parse_value(c.kind, c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(zyn::trim_blanks("  \t1 2 \t"), "1 2");
}

/* Plain decimals (read without from_chars up to 15 digits) give from_chars' double to
   the bit, across the 15-digit edge, with leading zeros, signs and trailing points. */
TEST(ValueText, PlainDecimalsReadAsTheGeneralParserReadsThem)
{
    std::mt19937_64 rng(99);
    std::vector<std::string> texts{"0", "-0", "-0.0", "007", "0.1", "0.3", "123456789012345", "1234567890123456",
                                   "9007199254740993", "0.000000000000001", "99999999999999.9", "5.", "-.5",
                                   "1.", "-", "1..2", "1.2.3", "12a", "--1"};
    for (int i = 0; i < 20000; i++) {
        // One to twelve digits before the point and up to nine after it give at most 21, which
        // puts texts on both sides of the 15-digit edge.
        int whole = (int)(rng() % 12), frac = (int)(rng() % 10);
        std::string t = rng() % 3 == 0 ? "-" : "";
        for (int k = 0; k < whole + 1; k++) t += char('0' + rng() % 10);
        if (frac > 0) t += '.';
        for (int k = 0; k < frac; k++) t += char('0' + rng() % 10);
        texts.push_back(t);
    }
    for (const std::string &t : texts) {
        double want = 0, got = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), want, std::chars_format::general);
        // from_chars stops at the first character it cannot use and still reports success, as
        // after the 2 of 12a, so the end pointer must be checked too. No text here begins with a
        // plus, which from_chars refuses.
        bool ok = r.ec == std::errc() && r.ptr == t.data() + t.size();
        ASSERT_EQ(zyn::parse_number(t, &got), ok) << t;
        if (ok) {
            // Negative zero equals zero under ==, so the sign has to be compared separately for
            // texts such as -0.0.
            ASSERT_EQ(std::signbit(got), std::signbit(want)) << t;
            ASSERT_EQ(got, want) << t;
        }
    }
}

TEST(ValueText, CivilDaysRoundTrip)
{
    // The range is about 2190 years either side of 1970, so it includes years before 0. A step of
    // 997 days keeps landing on other days of the year.
    for (int64_t z = -800000; z <= 800000; z += 997) {
        int64_t y;
        unsigned m, d;
        zyn::civil_from_days(z, &y, &m, &d);
        EXPECT_EQ(zyn::days_from_civil(y, m, d), z);
    }
}

TEST(ValueText, FormatWidths)
{
    // A width is required, and decimals must be fewer than the width, so F4.4 is refused. The
    // fixed flag is set for F and for a format without a name, but not for BEST, COMMA or $.
    struct Case {
        const char *format;
        bool ok;
        int width, decimals;
        bool fixed;
    } cases[] = {
        {"BEST8.", true, 8, 0, false}, {"8.", true, 8, 0, true},      {"F10.2", true, 10, 2, true},
        {"COMMA12.2", true, 12, 2, false}, {"$12.", true, 12, 0, false}, {"BEST.", false, 0, 0, false},
        {"", false, 0, 0, false},      {"DATE", false, 0, 0, false},  {"8.x", false, 0, 0, false},
        {"F4.4", false, 0, 0, false},
    };
    for (const Case &c : cases) {
        int w = 0, d = 0;
        bool fixed = false;
        EXPECT_EQ(zyn::parse_format_width(c.format, &w, &d, &fixed), c.ok) << c.format;
        if (!c.ok) continue;
        EXPECT_EQ(w, c.width) << c.format;
        EXPECT_EQ(d, c.decimals) << c.format;
        EXPECT_EQ(fixed, c.fixed) << c.format;
    }
}

}  // namespace
