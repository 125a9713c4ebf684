/*
** Python reprs of frozensets of items: string literals in single or double quotes
** with backslash escapes (\x, \u, \U and octal as UTF-8), bare values up to the next
** comma, and numpy scalars written np.int64(3), taken as their inner text.
*/
#include "python_repr.h"

#include <cctype>
#include <cstdint>
#include <stdexcept>

namespace zyn::rules_import {

namespace {

// Appends one code point as one to four UTF-8 bytes: U+00E9 gives C3 (C0 | 3) and A9 (80 | 29).
// Callers pass at most 10FFFF, which the four-byte form holds.
void put_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Reads one repr from left to right with a single cursor, i_. Each parsing step leaves i_ just
// past what it took, and fail() reports the position from it, so an object serves for one parse.
class ReprParser {
public:
    explicit ReprParser(const std::string &t) : t_(t) {}

    Items parse()
    {
        Items items;
        skip_blanks();
        bool wrapped = eat("frozenset(");
        skip_blanks();
        // Python writes the empty frozenset as frozenset(), without braces.
        if (wrapped && eat(")")) return finish(items);
        expect('{', "'{' opening the set");
        skip_blanks();
        if (!eat("}")) {
            for (;;) {
                skip_blanks();
                // After a comma an item is required, so {'a',} fails in item() at the brace.
                items.push_back(item());
                skip_blanks();
                if (eat("}")) break;
                expect(',', "',' or '}' after an item");
            }
        }
        if (wrapped) {
            skip_blanks();
            expect(')', "')' closing frozenset(");
        }
        return finish(items);
    }

private:
    // Held by reference: the text has to outlive the parser.
    const std::string &t_;
    size_t i_ = 0;

    // Text left over after the set is an error, so frozenset({'a'}) x is refused instead of being
    // cut short.
    Items finish(Items &items)
    {
        skip_blanks();
        if (i_ != t_.size()) fail("the end of the set");
        return items;
    }

    [[noreturn]] void fail(const std::string &expected) const
    {
        throw std::invalid_argument("expected " + expected + " at character " + std::to_string(i_ + 1) +
                                    " of " + t_);
    }
    void skip_blanks()
    {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    }
    bool eat(const char *s)
    {
        std::string w(s);
        // i_ does not pass the end of t_, so compare cannot throw; a remainder shorter than w just
        // differs, and i_ stays put.
        if (t_.compare(i_, w.size(), w) != 0) return false;
        i_ += w.size();
        return true;
    }
    void expect(char c, const std::string &what)
    {
        if (i_ >= t_.size() || t_[i_] != c) fail(what);
        ++i_;
    }

    std::string item()
    {
        if (i_ < t_.size() && (t_[i_] == '\'' || t_[i_] == '"')) return string_literal();
        size_t start = i_;
        int depth = 0;
        // Parentheses are counted so that a comma or brace inside a call does not end the value. A
        // ')' with no open one ends it and is left for the caller.
        while (i_ < t_.size()) {
            char c = t_[i_];
            if (c == '(') ++depth;
            if (c == ')') {
                if (depth == 0) break;
                --depth;
            }
            if (depth == 0 && (c == ',' || c == '}')) break;
            ++i_;
        }
        std::string v = t_.substr(start, i_ - start);
        while (!v.empty() && v.back() == ' ') v.pop_back();
        if (v.empty()) fail("an item");
        /* numpy 2 writes its scalars as np.int64(3) or np.str_('a'). */
        if (v.rfind("np.", 0) == 0 && v.back() == ')') {
            // A ')' gets into v only after its '(', so open is found. In np.int64(3) open is 8 and
            // the size 11, so one character from 9 is taken: 3.
            size_t open = v.find('(');
            std::string inner = v.substr(open + 1, v.size() - open - 2);
            if (!inner.empty() && (inner[0] == '\'' || inner[0] == '"')) {
                ReprParser p(inner);
                std::string s = p.string_literal();
                if (p.i_ != inner.size()) fail("a closing ')' after the numpy value");
                return s;
            }
            return inner;
        }
        return v;
    }

    std::string string_literal()
    {
        // item() has checked that a quote stands here. The other kind of quote is plain text, as
        // in "it's".
        char q = t_[i_++];
        std::string out;
        for (;;) {
            if (i_ >= t_.size()) fail(std::string("the closing ") + q);
            char c = t_[i_++];
            if (c == q) return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= t_.size()) fail("an escaped character");
            char e = t_[i_++];
            switch (e) {
            case '\\': out += '\\'; break;
            case '\'': out += '\''; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            // The digits name a code point, not a byte: \xe9 becomes the two bytes of U+00E9.
            case 'x': put_utf8(out, hex(2)); break;
            case 'u': put_utf8(out, hex(4)); break;
            case 'U': put_utf8(out, hex(8)); break;
            default:
                if (e >= '0' && e <= '7') {
                    // Takes one to three octal digits: \101 gives 1, 8, then 65, the letter A.
                    uint32_t v = uint32_t(e - '0');
                    for (int k = 0; k < 2 && i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '7'; ++k)
                        v = v * 8 + uint32_t(t_[i_++] - '0');
                    put_utf8(out, v);
                } else {
                    // Steps back so that the reported position is the unknown letter itself.
                    --i_;
                    fail("a known escape after the backslash");
                }
            }
        }
    }

    uint32_t hex(int digits)
    {
        uint32_t v = 0;
        for (int k = 0; k < digits; ++k) {
            if (i_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_])))
                fail(std::to_string(digits) + " hexadecimal digits");
            char c = t_[i_++];
            // c | 0x20 lowers a letter, so E and e both give 14; e9 makes 14 * 16 + 9 = 233. Eight
            // digits still fit in 32 bits.
            v = v * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        }
        if (v > 0x10FFFF) fail("a code point of at most 10FFFF");
        return v;
    }
};

}  // namespace

Items parse_frozenset_repr(const std::string &text)
{
    return ReprParser(text).parse();
}

}  // namespace zyn::rules_import
