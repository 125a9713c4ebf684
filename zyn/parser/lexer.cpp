/*
** Lexing the statements of a step.
*/
#include "lexer.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "../core/text.h"
#include "literal_values.h"

namespace zyn::parser {

namespace {

// Turns a step's text into tokens in one pass from left to right. run skips blanks and comments,
// notes the position and lets lex_one choose a reader by the first character; the reader moves i_
// forward through advance, which keeps line and column in step, and sets the token's code and
// value. run then takes the spelling from the range that was consumed. Errors go to the
// diagnostics and reading continues where it can, mostly with a token marked reported, so that its
// value counts as a placeholder.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// The cast is needed because the character functions are undefined for negative char values, which
// bytes from 0x80 up can be.
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

class Lexer {
public:
    // The text is only viewed, so it must outlive the lexer; the tokens own copies of their
    // strings.
    Lexer(std::string_view text, Position first, const Vocabulary &v, Diagnostics &d)
        : s_(text), line_(first.line), col_(first.column), v_(v), d_(d), c_(v.codes())
    {
    }

    std::vector<Token> run()
    {
        while (skip_space_and_comments()) {
            Position at{line_, col_};
            size_t start = i_;
            Token t;
            // The position is set before lexing because the readers report their errors at t.at.
            t.at = at;
            lex_one(t);
            if (t.code == 0) continue;   // a character that was reported and skipped
            t.spelling.assign(s_.substr(start, i_ - start));
            // Strings and name literals are left out because their content may really be empty: ''
            // must keep an empty text and not receive its two quotes.
            if (t.text.empty() && t.code != c_.qs && t.code != c_.vliteral) t.text = t.spelling;
            out_.push_back(std::move(t));
        }
        return std::move(out_);
    }

private:
    // Past the end this gives '\0', which lets lookahead go without bounds checks. Loops that
    // accept arbitrary characters still test i_, since a '\0' may also stand in the text.
    char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }

    void advance(size_t n = 1)
    {
        // Columns count bytes, so a tab or each byte of a UTF-8 character adds one. Moving i_ any
        // other way would make later error positions wrong.
        for (; n > 0 && i_ < s_.size(); --n, ++i_) {
            if (s_[i_] == '\n') {
                ++line_;
                col_ = 1;
            } else {
                ++col_;
            }
        }
    }

    /* Skips blanks and comments; false at the end of the text. */
    bool skip_space_and_comments()
    {
        for (;;) {
            while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) advance();
            if (peek() == '/' && peek(1) == '*') {
                Position at{line_, col_};
                advance(2);
                while (i_ < s_.size() && !(peek() == '*' && peek(1) == '/')) advance();
                if (i_ >= s_.size()) {
                    d_.error(at, "the comment is not closed (*/ is missing).");
                    // The open comment has swallowed the rest of the text; tokens read before it
                    // are still returned.
                    return false;
                }
                advance(2);
                continue;
            }
            return i_ < s_.size();
        }
    }

    void lex_one(Token &t)
    {
        char c = peek();
        if (c == ';') {
            advance();
            t.code = c_.endjb;
            return;
        }
        if (c == '\'' || c == '"') return quoted(t);
        // This test comes before the one for a lone period, so .5 is a number and only a period
        // without a digit after it is the missing value.
        if (digit(c) || (c == '.' && digit(peek(1)))) return number(t);
        if (c == '.') {
            advance();
            t.code = c_.missing;
            return;
        }
        if (name_start(c)) return word(t);
        // Tested before punctuation: a $ directly followed by a letter, digit or _ begins a format
        // name, while a lone $ falls through to the keyword list.
        if (c == '$' && (name_start(peek(1)) || digit(peek(1)))) return dollar_format(t);
        if (int p = v_.punct(c)) {
            advance();
            t.code = p;
            return;
        }
        if (static_cast<unsigned char>(c) >= 0x80) return non_ascii_name(t, i_);
        std::string shown = std::isprint(static_cast<unsigned char>(c)) ? std::string(1, c) : "\\x" + hex(c);
        d_.error(t.at, "the character '" + shown + "' cannot be used here.");
        // The code stays 0, which tells run to drop the token; advancing is what keeps run from
        // meeting the same character forever.
        advance();
    }

    static std::string hex(char c)
    {
        const char *digits = "0123456789ABCDEF";
        unsigned char u = static_cast<unsigned char>(c);
        return std::string{digits[u >> 4], digits[u & 15]};
    }

    void quoted(Token &t)
    {
        char q = peek();
        advance();
        std::string content;
        bool closed = false;
        while (i_ < s_.size()) {
            if (peek() == q) {
                // A doubled quote stands for one: 'it''s' reads as it's. The other kind of quote
                // and line breaks are ordinary content.
                if (peek(1) == q) {
                    content += q;
                    advance(2);
                    continue;
                }
                advance();
                closed = true;
                break;
            }
            content += peek();
            advance();
        }
        t.code = c_.qs;
        t.text = content;
        // An open string has consumed the text to its end, so there is no suffix to look for.
        if (!closed) {
            d_.error(t.at, std::string("the quoted string is not closed (") + q + " is missing).");
            t.reported = true;
            return;
        }
        // A literal suffix follows the closing quote at once: n d t dt.
        size_t n = 0;
        while (name_char(peek(n))) ++n;
        // The whole word after the quote is compared, so 'x'data is not taken for a date: no
        // suffix matches, nothing is consumed, and data becomes the next token.
        std::string suffix;
        for (size_t k = 0; k < n; ++k) suffix += upcase_char(peek(k));
        if (suffix == "N") {
            advance(n);
            t.code = c_.vliteral;
            if (content.empty()) {
                d_.error(t.at, "a name literal cannot be empty.");
                t.reported = true;
            }
        } else if (suffix == "D" || suffix == "T" || suffix == "DT") {
            advance(n);
            std::optional<double> v;
            const char *what = "";
            if (suffix == "D") {
                t.code = c_.date;
                v = date_value(content);
                what = "date (ddMONyyyy, as in '01jan2020'd)";
            } else if (suffix == "T") {
                t.code = c_.time;
                v = time_value(content);
                what = "time (hh:mm or hh:mm:ss, as in '10:30't)";
            } else {
                t.code = c_.datetime;
                v = datetime_value(content);
                what = "datetime (as in '01jan2020:10:30:00'dt)";
            }
            if (v) {
                t.number = *v;
            } else {
                // The token keeps its literal code with number 0, so the grammar still sees a
                // date, time or datetime here.
                d_.error(t.at, "'" + content + "'" + suffix + " is not a valid " + what + ".");
                t.reported = true;
            }
        }
    }

    void number(Token &t)
    {
        size_t start = i_;
        bool integer = true;
        while (digit(peek())) advance();
        // A period before a letter or _ is left alone: 3.x yields the integer 3 first, while 3.
        // and 3.5 are non-integer numbers.
        if (peek() == '.' && !name_start(peek(1))) {
            integer = false;
            advance();
            while (digit(peek())) advance();
        }
        // The exponent is taken only when digits follow it, so 1e3 is one number but 2em is 2 and
        // then the word em.
        if ((peek() == 'e' || peek() == 'E') &&
            (digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && digit(peek(2))))) {
            integer = false;
            advance(2);
            while (digit(peek())) advance();
        }
        std::string text(s_.substr(start, i_ - start));
        t.code = integer ? c_.integer : c_.number;
        t.number = std::strtod(text.c_str(), nullptr);
        // Overflow, as in 1e999, makes strtod return infinity; 0 replaces it so that no infinite
        // value travels on.
        if (!std::isfinite(t.number)) {
            d_.error(t.at, "the number " + text + " is too large.");
            t.number = 0;
            t.reported = true;
        }
    }

    /* name, lib.member (COMPOUND), or best12. f8.2 (FMT). */
    void word(Token &t)
    {
        size_t start = i_;
        while (name_char(peek())) advance();
        // The start of the word is passed along so the error and the resulting name cover the
        // letters already read.
        if (static_cast<unsigned char>(peek()) >= 0x80) return non_ascii_name(t, start);
        bool compound = false;
        while (peek() == '.' && name_start(peek(1))) {
            compound = true;
            advance();
            while (name_char(peek())) advance();
        }
        // A period not followed by a letter or _ makes the word a format name, with optional
        // decimals: best12. and f8.2 both end here.
        if (!compound && peek() == '.') {
            advance();
            while (digit(peek())) advance();
            t.code = c_.fmt;
            return;
        }
        if (compound) {
            t.code = c_.compound;
            return;
        }
        std::string_view w = s_.substr(start, i_ - start);
        // Only plain words are looked up, so a keyword inside a compound or format name has no
        // effect.
        t.keyword = v_.keyword(w);
        t.code = t.keyword != 0 ? t.keyword : c_.namex;
    }

    /* A name with characters beyond A to Z, digits and _ (kündé, from a header in UTF-8):
       one error for the whole word, which then stands as a name literal, so that the
       statement reads on without an error per byte and a cascade of names cut apart. */
    void non_ascii_name(Token &t, size_t start)
    {
        while (name_char(peek()) || static_cast<unsigned char>(peek()) >= 0x80) advance();
        std::string w(s_.substr(start, i_ - start));
        d_.error(t.at, "the name " + w + " has characters other than letters A to Z, digits and _; " +
                           "write it as a name literal: '" + w + "'n.");
        t.code = c_.vliteral;
        // run does not fill in the text of a name literal, so it must be set here.
        t.text = w;
        t.reported = true;
    }

    /* $char10. $10. : a character format name. */
    void dollar_format(Token &t)
    {
        // Digits count as name characters, so in $10. the 10 is read as the name and digits after
        // the period as decimals.
        advance();
        while (name_char(peek())) advance();
        if (peek() == '.') {
            advance();
            while (digit(peek())) advance();
            t.code = c_.fmt;
            return;
        }
        d_.error(t.at, "a format name that begins with $ ends with a period, as in $char10.");
        // It still becomes a format token, so a missing period costs one error and the statement
        // can be read on.
        t.code = c_.fmt;
        t.reported = true;
    }

    std::string_view s_;
    size_t i_ = 0;
    int line_;
    int col_;
    const Vocabulary &v_;
    Diagnostics &d_;
    const TokenCodes &c_;
    std::vector<Token> out_;
};

}  // namespace

std::vector<Token> lex(std::string_view text, Position first, const Vocabulary &vocab, Diagnostics &diag)
{
    return Lexer(text, first, vocab, diag).run();
}

}  // namespace zyn::parser
