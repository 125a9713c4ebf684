// text_to_number against the C library's correctly rounded strtod: a table of hard cases
// with the expected double inline, halfway points between doubles written out in full
// (and just below, and just above beyond the digits kept), texts refused, and seeded
// sweeps of random doubles in the forms the host and others write them.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "zyn/dataset/value_text.h"
#include "zyncartr/text/number_text.h"

namespace {

uint64_t bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::string shown(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a", v);
    return buf;
}

/* What text_to_number reads the text as: the double's %a form, or "refused". */
std::string read_as(const std::string &t)
{
    double v;
    if (!text_to_number(t.data(), int32_t(t.size()), &v)) return "refused";
    return shown(v);
}

/* The C library's reading of a text it reads whole (blanks after it allowed). */
std::string strtod_as(const std::string &t)
{
    char *end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    while (*end == ' ') ++end;
    return *end == '\0' ? shown(v) : "refused";
}

/* Tallies texts read otherwise than expected, keeping the first few for the message. */
struct Mismatches {
    long count = 0;
    std::string first;
    void check(const std::string &text, const std::string &want)
    {
        std::string got = read_as(text);
        if (got == want) return;
        if (count++ < 5) first += "\n  \"" + text.substr(0, 120) + "\": " + got + ", want " + want;
    }
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(TextToNumber, HardCases)
{
    const double inf = INFINITY;
    struct Case {
        std::string text;
        double want;
    } cases[] = {
        {"0.1", 0x1.999999999999ap-4},
        {"0.042277116", 0x1.5a5589d2dab67p-5},
        {"1e23", 0x1.52d02c7e14af6p+76},
        {"9007199254740993", 0x1p53},                       /* 2^53+1: halfway, even below */
        {"9007199254740995", 0x1.0000000000002p53},         /* 2^53+3: halfway, even above */
        {"9007199254740993.00000000000000000001", 0x1.0000000000001p53},
        {"9007199254740992.99999999999999999999", 0x1p53},
        {"1.7976931348623157e308", DBL_MAX},
        {"1.7976931348623158e308", DBL_MAX},
        {"1.7976931348623159e308", inf},
        {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},  /* largest subnormal */
        {"2.2250738585072012e-308", DBL_MIN},
        {"4.9406564584124654e-324", DBL_TRUE_MIN},
        {"2.4703282292062327e-324", 0.0},                   /* just below half of it */
        {"2.4703282292062328e-324", DBL_TRUE_MIN},          /* just above */
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e999999999999", inf},
        {"0e999999999999", 0.0},
        {"-0", -0.0},
        {"-0.000", -0.0},
        {"  -2.5  ", -2.5},
        {"+1.5", 1.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"1E2", 100.0},
        {"1e+2", 100.0},
        {"100e-2", 1.0},
        {"000123.4500", 123.45},
        {"123456789012345678901234567890", 0x1.8ee90ff6c373ep+96},
        {"0." + repeat('0', 400) + "1e400", 0.1},
        {"1" + repeat('0', 900) + "e-900", 1.0},
        {"1" + repeat('0', 900) + "1e-901", 1.0},
        {"0." + repeat('0', 323) + "49406564584124654", DBL_TRUE_MIN},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(read_as(c.text), shown(c.want)) << c.text.substr(0, 60);
        EXPECT_EQ(strtod_as(c.text), shown(c.want)) << "the table itself: " << c.text.substr(0, 60);
    }
}

TEST(TextToNumber, NotNumbersRefused)
{
    const char *texts[] = {
        "", "   ", "-", "+", ".", "-.", " . ", "+.e1", "e5", "1e", "1e+", "1e-", "1.2.3", "1 2",
        "1,5", "0x10", "inf", "-inf", "nan", "Infinity", "1e5x", "\t1", "1\t", "--1", "+-1",
        "1e1.5", "1d5", "1e 5", "- 1",
    };
    for (const char *t : texts) EXPECT_EQ(read_as(t), "refused") << '"' << t << '"';
}

/* The exact decimal expansion of a long double: its significant digits with a decimal
   point after the first ("1.25", "1." for 1e23), and its exponent ("e-03"). */
void exact_text(long double v, std::string *digits, std::string *exponent)
{
    char buf[1300];
    std::snprintf(buf, sizeof buf, "%.1200Le", v);
    std::string s(buf);
    size_t e = s.find('e');
    *digits = s.substr(0, e);
    *exponent = s.substr(e);
    while (digits->back() == '0') digits->pop_back();
}

/* The decimal one unit below digits in the 20th place after its last digit. */
std::string unit_below(std::string digits)
{
    digits += repeat('0', 20);
    for (size_t k = digits.size() - 1;; --k) {
        if (digits[k] == '.') continue;
        if (digits[k] != '0') {
            --digits[k];
            return digits;
        }
        digits[k] = '9';
    }
}

/* The point halfway between x and the next double up is a tie, read as the one of the two
   with the even significand; a little less reads as x, and a nonzero digit after it
   (within the 800 digits kept, or far beyond them) as the next one up. */
TEST(TextToNumber, HalfwayPointsInFull)
{
    std::mt19937_64 rng(20270103);
    std::vector<double> xs = {0.0, DBL_TRUE_MIN, 2 * DBL_TRUE_MIN, 0x0.fffffffffffffp-1022, DBL_MIN,
                              0x1.0000000000001p-1022, 0.1, 1.0, 0x1.fffffffffffffp0, 0x1p53, 1e23,
                              0x1.fffffffffffffp1022, DBL_MAX};
    for (int i = 0; i < 200; ++i) {
        double x;
        uint64_t b = rng() & 0x7FEFFFFFFFFFFFFFULL;
        std::memcpy(&x, &b, sizeof x);
        xs.push_back(x);
    }
    Mismatches wrong;
    for (double x : xs) {
        double up = std::nextafter(x, INFINITY);
        long double unit = std::isinf(up) ? (long double)x - std::nextafter(x, 0.0) : (long double)up - x;
        std::string digits, exponent;
        exact_text((long double)x + unit / 2, &digits, &exponent);
        std::string tie = shown((bits(x) & 1) == 0 ? x : up);
        std::string below = unit_below(digits);
        struct Form {
            std::string text, want;
        } forms[] = {
            {digits + exponent, tie},
            {digits + repeat('0', 1000) + exponent, tie},
            {below + exponent, shown(x)},
            {below + repeat('9', 1000) + exponent, shown(x)},
            {digits + repeat('0', 20) + "1" + exponent, shown(up)},
            {digits + repeat('0', 1000) + "1" + exponent, shown(up)},
            {"-" + digits + repeat('0', 20) + "1" + exponent, shown(-up)},
        };
        for (const Form &f : forms) {
            wrong.check(f.text, f.want);
            wrong.check(f.text, strtod_as(f.text));
        }
    }
    EXPECT_EQ(wrong.count, 0) << wrong.first;
}

/* Random doubles written in their shortest text, in 17 significant digits, as the host
   writes numbers to data sets, and right-justified with an exponent, each read back as
   the same double; and texts of 16 to 25 digits near a halfway point read as strtod does. */
TEST(TextToNumber, RandomDoublesReadBack)
{
    std::mt19937_64 rng(42);
    Mismatches wrong;
    char buf[128];
    for (int i = 0; i < 300000; ++i) {
        double x;
        uint64_t b = rng();
        if ((b & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL) continue;
        std::memcpy(&x, &b, sizeof x);
        std::string want = shown(x);

        auto r = std::to_chars(buf, buf + sizeof buf, x);
        wrong.check(std::string(buf, r.ptr), want);
        std::snprintf(buf, sizeof buf, "%.17g", x);
        wrong.check(buf, want);
        wrong.check(std::string(buf, zyn::number_to_chars(x, buf)), want);
        std::snprintf(buf, sizeof buf, "%32.16e ", x);
        wrong.check(buf, want);

        double up = std::nextafter(x, std::signbit(x) ? -INFINITY : INFINITY);
        if (std::isinf(up)) continue;
        std::snprintf(buf, sizeof buf, "%.*Le", 15 + int(rng() % 10), ((long double)x + up) / 2);
        wrong.check(buf, strtod_as(buf));
    }
    EXPECT_EQ(wrong.count, 0) << wrong.first;
}

/* Random digit strings of up to 1000 digits, a point anywhere and an exponent that puts
   them anywhere from below the subnormals to beyond the largest double. */
TEST(TextToNumber, RandomLongTextsAsStrtod)
{
    std::mt19937_64 rng(7);
    Mismatches wrong;
    for (int i = 0; i < 20000; ++i) {
        size_t n = 1 + rng() % (i % 10 == 0 ? 1000 : 40);
        std::string t = rng() % 2 ? "-" : "";
        for (size_t k = 0; k < n; ++k) t += char('0' + rng() % 10);
        if (rng() % 2) t.insert(t.size() - rng() % n, ".");
        t += "e" + std::to_string(int(rng() % 1400) - 700 - int(n) / 2);
        wrong.check(t, strtod_as(t));
    }
    EXPECT_EQ(wrong.count, 0) << wrong.first;
}

}  // namespace
