/*
** The vocabulary of the statement language, taken from the keyword list.
*/
#include "vocabulary.h"

#include <cctype>
#include <stdexcept>

namespace zyn::parser {

namespace {

// Sorts the grammar's terminals into lookup tables once, in the constructor, and answers from them
// afterwards. Token classes are recognised by their text through k_classes and their codes stored
// in TokenCodes; the other terminals become punctuation, whole keywords or keyword prefixes.
// keyword and punct go from text to code, while expected_word and keyword_word go back from code
// to text through the grammar view, which must therefore outlive the Vocabulary.
struct ClassName {
    const char *text;
    int TokenCodes::*field;
    const char *words;    /* how a user reads the class where it is expected */
};

/* ORDER: none; matched by text. */
const ClassName k_classes[] = {
    {"ENDJB", &TokenCodes::endjb, ";"},
    {"NAMEX", &TokenCodes::namex, "a name"},
    {"QS", &TokenCodes::qs, "a quoted string"},
    {"INT", &TokenCodes::integer, "an integer"},
    {"NBR", &TokenCodes::number, "a number"},
    {"COMPOUND", &TokenCodes::compound, "a two-level name"},
    {"FMT", &TokenCodes::fmt, "a format name"},
    {"DATE", &TokenCodes::date, "a date"},
    {"TIME", &TokenCodes::time, "a time"},
    {"DATETIME", &TokenCodes::datetime, "a datetime"},
    {"MISSING", &TokenCodes::missing, "a missing value"},
    {"VLITERAL", &TokenCodes::vliteral, "a name literal"},
};

// Null means the table has no such class; the constructor then passes over the terminal, and
// expected_word shows its raw text.
const ClassName *class_named(const std::string &text)
{
    for (const ClassName &c : k_classes)
        if (text == c.text) return &c;
    return nullptr;
}

}  // namespace

Vocabulary::Vocabulary(const GrammarView &g) : g_(g)
{
    for (int t = 1; t <= g.terminal_count(); ++t) {
        const std::string &text = g.terminal_text(t);
        if (t <= g.token_classes()) {
            if (const ClassName *c = class_named(text)) codes_.*(c->field) = t;
            continue;
        }
        if (t == g.end_code()) {
            codes_.end = t;
            continue;
        }
        // A single letter, digit or underscore is not punctuation and goes on to the keywords.
        if (text.size() == 1 && !std::isalnum(static_cast<unsigned char>(text[0])) && text[0] != '_') {
            punct_[text[0]] = t;
            continue;
        }
        if (text.empty()) continue;
        // A lone "$" was already taken as punctuation above, so the prefix stored here is never
        // empty; an empty one would match every word.
        if (text.back() == '$')
            prefix_keywords_.emplace_back(upper(text.substr(0, text.size() - 1)), t);
        else
            keywords_[upper(text)] = t;
    }
    // Terminals are numbered from 1, so a code still 0 was not found. Construction stops here for
    // a missing class, whereas a missing punctuation mark below just keeps the code 0.
    auto need = [](int code, const char *what) {
        if (code == 0) throw std::runtime_error(std::string("The grammar descriptor has no ") + what + ".");
    };
    need(codes_.endjb, "statement terminator");
    need(codes_.namex, "name class");
    need(codes_.qs, "quoted string class");
    need(codes_.integer, "integer class");
    need(codes_.number, "number class");
    need(codes_.compound, "compound name class");
    need(codes_.fmt, "format name class");
    need(codes_.date, "date class");
    need(codes_.time, "time class");
    need(codes_.datetime, "datetime class");
    need(codes_.missing, "missing value class");
    need(codes_.vliteral, "name literal class");
    codes_.lparen = punct('(');
    codes_.rparen = punct(')');
    codes_.minus = punct('-');
    codes_.slash = punct('/');
    codes_.colon = punct(':');
    codes_.equals = punct('=');
}

// A whole keyword wins over a prefix: with both PLOT$ and PLOTS in the list, PLOTS gets its own
// code and PLOTX that of PLOT$. Among several matching prefixes the one with the lowest terminal
// number wins.
int Vocabulary::keyword(std::string_view word) const
{
    std::string w = upper(word);
    auto it = keywords_.find(w);
    if (it != keywords_.end()) return it->second;
    for (const auto &[prefix, code] : prefix_keywords_)
        if (w.size() >= prefix.size() && w.compare(0, prefix.size(), prefix) == 0) return code;
    return 0;
}

int Vocabulary::punct(char c) const
{
    auto it = punct_.find(c);
    return it == punct_.end() ? 0 : it->second;
}

bool Vocabulary::is_keyword(int code) const
{
    return code > g_.token_classes() && code != codes_.end && g_.terminal_text(code).size() > 1;
}

std::string Vocabulary::keyword_word(int code) const
{
    std::string t = g_.terminal_text(code);
    if (!t.empty() && t.back() == '$') t.pop_back();
    return t;
}

std::string Vocabulary::expected_word(int code) const
{
    // The end code is tested first because it has a wording of its own and would otherwise be
    // shown by its grammar text.
    if (code == codes_.end) return "the end of the statements";
    if (code <= g_.token_classes()) {
        if (const ClassName *c = class_named(g_.terminal_text(code))) return c->words;
        return g_.terminal_text(code);
    }
    return keyword_word(code);
}

}  // namespace zyn::parser
