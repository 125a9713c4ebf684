// Blank-padded text operations: tables of cases with the expected results inline, and
// trimmed_length checked at every alignment against a plain byte scan, with guard pages
// on either side of the text so that a read outside it faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "zyncartr/text/padded_text.h"

namespace {

// Each text routine is called with small inputs whose results can be worked out by hand, and the
// comparison and trimming routines are also checked against simple reference loops. The comparison
// tests expect a signed, 1-based position of the first difference, with 0 for equal texts. Buffers
// are filled with marker bytes such as '#' or 'Z', so writes past the end or reads of neighbouring
// bytes change a visible result. This helper takes lengths from strlen, so its cases cannot
// contain a zero byte.
int32_t cmp(const char *a, const char *b)
{
    return compare_padded(a, (int32_t)strlen(a), b, (int32_t)strlen(b));
}

// The shorter text counts as extended with blanks: "AB" against "ABC" differs at position 3, where
// a blank is below 'C', giving -3. A tab is below a blank, so "AB" against "AB\t" gives +3. The
// \xff and \xe9 cases require bytes to be compared as unsigned, whatever the sign of char.
TEST(ComparePadded, TableOfCases)
{
    struct Case {
        const char *a, *b;
        int32_t want;
    } cases[] = {
        {"AB", "AB  ", 0},      {"AB  ", "AB", 0},     {"AB", "ABC", -3},
        {"ABC", "AB", 3},       {"ABD", "ABC", 3},     {"ABC", "ABD", -3},
        {"AB", "AB\t", 3},      {"AB\t", "AB", -3},    {"", "", 0},
        {"", "     ", 0},       {"a", "b", -1},        {"b", "a", 1},
        {"AB  x", "AB", 5},     {"AB", "AB  x", -5},    {"AB   ", "AB  \x01", 5},
        {"\xff", "\x01", 1},    {"\x01", "\xff", -1},  {"AB", "AB   \xe9", -6},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cmp(c.a, c.b), c.want) << '"' << c.a << "\" vs \"" << c.b << '"';
}

// A null pointer overrides the length given with it: null with length 3 still equals five blanks,
// and "a" against null with length 9 differs at position 1.
TEST(ComparePadded, NullTextCountsAsEmpty)
{
    EXPECT_EQ(compare_padded(nullptr, 3, "     ", 5), 0);
    EXPECT_EQ(compare_padded(nullptr, 0, "  a", 3), -3);
    EXPECT_EQ(compare_padded("a", 1, nullptr, 9), 1);
}

// Only trailing blanks are cut, so " a " gives 2, and a tab counts as text, so "a\t " gives 2 as
// well. Lengths such as 15, 16, 17 and 40 put the last non-blank on both sides of multiples of
// eight.
TEST(TrimmedLength, TableOfCases)
{
    struct Case {
        std::string text;
        int32_t want;
    } cases[] = {
        {"", 0},
        {" ", 0},
        {std::string(17, ' '), 0},
        {"x" + std::string(39, ' '), 1},
        {std::string(15, ' ') + "x", 16},
        {std::string(16, 'x') + " ", 16},
        {"ab  ", 2},
        {" a ", 2},
        {"a\t ", 2},
        {std::string(100, 'y') + std::string(100, ' '), 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trimmed_length(c.text.data(), (int32_t)c.text.size()), c.want)
            << "length " << c.text.size();
}

// Testing n first keeps t[-1] from being read when the text is empty or entirely blank; both give
// 0.
int32_t byte_scan(const char *t, int32_t n)
{
    while (n > 0 && t[n - 1] == ' ') n--;
    return n;
}

// Every start alignment, every length up to 40 and every position of the last non-blank
// (or none); the bytes around the text are not blanks, so that reading them would show.
TEST(TrimmedLength, EveryAlignmentMatchesByteScan)
{
    // The largest offset plus the longest text is 7 + 40 = 47, so marker bytes always remain
    // behind the text within the 64.
    alignas(8) char buf[64];
    for (int off = 0; off < 8; off++) {
        for (int32_t n = 0; n <= 40; n++) {
            for (int32_t last = -1; last < n; last++) {
                memset(buf, 'Z', sizeof buf);
                char *t = buf + off;
                memset(t, ' ', (size_t)n);
                if (last >= 0) t[last] = 'q';
                // A second non-blank at the front, with at least two blanks before the last one,
                // catches a scan that stops at the wrong non-blank.
                if (last > 2) t[0] = 'p';
                ASSERT_EQ(trimmed_length(t, n), byte_scan(t, n))
                    << "offset " << off << " length " << n << " last " << last;
            }
        }
    }
}

// Text placed against a page that may not be read: at the end of a readable page (every
// start alignment, through the length) and at the start of one (every end alignment).
TEST(TrimmedLength, NeverReadsOutsideTheText)
{
    // Three pages are mapped and the outer two made unreadable, leaving the middle one as the only
    // place text may lie.
    long page = sysconf(_SC_PAGESIZE);
    char *map = (char *)mmap(nullptr, (size_t)page * 3, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map, (size_t)page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(map + 2 * page, (size_t)page, PROT_NONE), 0);
    char *mid = map + page;
    memset(mid, ' ', (size_t)page);
    for (int32_t n = 0; n <= 40; n++) {
        // The text ends exactly at the page boundary. For n = 0 the pointer is already the first
        // unreadable byte, so the routine must return 0 without reading.
        char *at_end = mid + page - n;
        char *at_start = mid;
        EXPECT_EQ(trimmed_length(at_end, n), 0) << n;
        EXPECT_EQ(trimmed_length(at_start, n), 0) << n;
        if (n > 0) {
            // A single non-blank at the front makes the scan go back over n - 1 blanks to the
            // first byte.
            at_end[0] = 'x';
            EXPECT_EQ(trimmed_length(at_end, n), 1) << n;
            // The blank has to be put back, because the text for the next n contains this byte: an
            // 'x' left from n = 3 would be the second byte at n = 4 and give 2 instead of 0.
            at_end[0] = ' ';
        }
    }
    munmap(map, (size_t)page * 3);
}

// Centring rounds the left margin down: "ab   " has 3 spare blanks, so the text starts at 1. Inner
// blanks belong to the text, so " a b " has length 3. An unknown letter such as 'X' leaves the
// field alone but still reports start and length, and a blank or empty field reports 0 for both.
TEST(JustifyText, Letters)
{
    struct Case {
        const char *field;
        char letter;
        const char *want;
        int32_t start, len;
    } cases[] = {
        {"  ab      ", 'L', "ab        ", 0, 2}, {"  ab      ", 'l', "ab        ", 0, 2},
        {"  ab      ", 'R', "        ab", 8, 2}, {"  ab      ", 'r', "        ab", 8, 2},
        {"  ab      ", 'C', "    ab    ", 4, 2}, {"  ab      ", 'c', "    ab    ", 4, 2},
        {"  ab      ", 'X', "  ab      ", 2, 2}, {"ab   ", 'C', " ab  ", 1, 2},
        {"abc", 'R', "abc", 0, 3},              {" a b ", 'L', "a b  ", 0, 3},
        {"      abcd", 'L', "abcd      ", 0, 4}, {"abcd      ", 'R', "      abcd", 6, 4},
        {"     ", 'R', "     ", 0, 0},          {"", 'R', "", 0, 0},
    };
    for (const Case &c : cases) {
        std::string f = c.field;
        // The outputs start at -1 so that the zeros expected for blank fields show they were
        // really written.
        int32_t len = -1, start = -1;
        justify_text(f.data(), (int32_t)f.size(), c.letter, &len, &start);
        EXPECT_EQ(f, c.want) << '"' << c.field << "\" " << c.letter;
        EXPECT_EQ(start, c.start) << '"' << c.field << "\" " << c.letter;
        EXPECT_EQ(len, c.len) << '"' << c.field << "\" " << c.letter;
    }
    std::string f = " x  ";
    justify_text(f.data(), 4, 'r', nullptr, nullptr);   // outputs are optional
    EXPECT_EQ(f, "   x");
}

// The result is a 0-based position, or -1 when nothing matches. A pattern length of -1 means the
// pattern ends at its zero byte, and an empty or null pattern matches at 0. "aaab" with "ab"
// checks that the search resumes correctly after a partial match.
TEST(FindText, TableOfCases)
{
    struct Case {
        const char *text, *pattern;
        int32_t m, want;
    } cases[] = {
        {"", "x", 0, 0},          {"", "x", 1, -1},         {"ab", " & ", 3, -1},
        {"B & A", " & ", 3, 1},   {"A & B & C", " & ", 3, 1}, {"aaab", "ab", 2, 2},
        {"abc", "abc", 3, 0},     {"abc", "c", 1, 2},       {"abc", "cd", 2, -1},
        {"x & ", " & ", -1, 1},   {"abc", "", -1, 0},       {"abcabd", "abd", 3, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find_text(c.text, (int32_t)strlen(c.text), c.pattern, c.m), c.want)
            << '"' << c.text << "\" / \"" << c.pattern << "\" " << c.m;
    EXPECT_EQ(find_text("abc", 3, nullptr, -1), 0);
}

// INT32_MIN is included because its magnitude does not fit in an int32_t, so simply negating it
// would overflow.
TEST(IntToText, TableOfCases)
{
    struct Case {
        int32_t v;
        const char *want;
    } cases[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {10, "10"}, {1000000, "1000000"},
        {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}, {-10, "-10"},
    };
    for (const Case &c : cases) {
        char out[16];
        memset(out, '#', sizeof out);
        int32_t n = int_to_text(c.v, out);
        EXPECT_EQ(std::string(out, (size_t)n), c.want);
        // The marker must survive right behind the digits, so the routine adds no terminator and
        // callers have to use the returned length.
        EXPECT_EQ(out[n], '#') << "wrote past its characters";
    }
}

TEST(PadCopy, CutPadAndOverlap)
{
    char f[8];
    memset(f, '#', sizeof f);
    // The buffer is carried from one step to the next: after the cut to 3 and the padding to 5,
    // f[5] is still '#', which the later checks rely on.
    pad_copy("abcde", 5, f, 3);
    EXPECT_EQ(std::string(f, 4), "abc#");
    pad_copy("ab", 2, f, 5);
    EXPECT_EQ(std::string(f, 6), "ab   #");
    pad_copy(nullptr, 0, f, 4);   // the source is not read
    EXPECT_EQ(std::string(f, 6), "     #");

    char o[12] = "abcdefgh";
    // Source and destination overlap. A plain forward byte copy would read bytes it had just
    // written and repeat "ab" instead of giving "ababcdef".
    pad_copy(o, 6, o + 2, 8);     // destination after source
    EXPECT_EQ(std::string(o, 10), "ababcdef  ");
    char p[12] = "abcdefgh";
    // Here the padding byte p[6] is also the source of 'g', so blanks may be stored only after the
    // copy. p[7] lies outside the width of 7 and keeps its 'h'.
    pad_copy(p + 2, 6, p, 7);     // destination before source
    EXPECT_EQ(std::string(p, 8), "cdefgh h");
}

TEST(AllBytesAreAndFindByte, TableOfCases)
{
    EXPECT_EQ(all_bytes_are(' ', "", 0), 1);
    EXPECT_EQ(all_bytes_are(' ', "   ", 3), 1);
    EXPECT_EQ(all_bytes_are(' ', "  x", 3), 0);
    EXPECT_EQ(all_bytes_are('x', "x x", 3), 0);
    EXPECT_EQ(find_byte(nullptr, 4, '.'), -1);
    EXPECT_EQ(find_byte("lib.set", 7, '.'), 3);
    EXPECT_EQ(find_byte("libset", 6, '.'), -1);
    EXPECT_EQ(find_byte(".", 1, '.'), 0);
    // The dot lies just past the given length of 2, so it must not be found.
    EXPECT_EQ(find_byte("ab.", 2, '.'), -1);
}

}  // namespace

namespace {

// The plain definition: the shorter text extended with blanks, compared byte by byte.
int32_t reference_compare(const std::string &a, const std::string &b)
{
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        unsigned char x = i < a.size() ? (unsigned char)a[i] : ' ';
        unsigned char y = i < b.size() ? (unsigned char)b[i] : ' ';
        // Adding 1 to the index keeps a difference in the first byte distinct from 0, which means
        // equal.
        if (x != y) return x < y ? -(int32_t)(i + 1) : (int32_t)(i + 1);
    }
    return 0;
}

TEST(ComparePadded, RandomTextsMatchTheDefinition)
{
    uint32_t seed = 12345;
    // The seed is fixed, so a failing round comes back on every run. The unsigned arithmetic
    // wraps, and the upper 16 bits are returned because the low bits of such a generator repeat
    // quickly.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    // The set is small so that equal bytes and runs of blanks come up often; it has a byte below
    // the blank and others above it, one of them negative where char is signed.
    const char bytes[] = {' ', 'a', 'b', '\t', '\x7f', '\xe4'};
    for (int round = 0; round < 20000; round++) {
        // A shared prefix of any length, then a difference (or none) anywhere.
        std::string a, b;
        size_t prefix = next() % 30;
        for (size_t i = 0; i < prefix; i++) a += bytes[next() % 6];
        // Both texts share up to 29 bytes and then get separate tails of up to 11, so first
        // differences fall at many positions and either text may be the longer.
        b = a;
        size_t ta = next() % 12, tb = next() % 12;
        for (size_t i = 0; i < ta; i++) a += bytes[next() % 6];
        for (size_t i = 0; i < tb; i++) b += bytes[next() % 6];
        ASSERT_EQ(compare_padded(a.data(), (int32_t)a.size(), b.data(), (int32_t)b.size()),
                  reference_compare(a, b))
            << '"' << a << "\" vs \"" << b << '"';
    }
}

}  // namespace
