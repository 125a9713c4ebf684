/*
** The words of the statement language as the lexer and the messages need them: the
** codes of the token classes and punctuation, keyword lookup without regard to case,
** and the words in which a terminal is shown to a user. Built from the descriptor's
** keyword list, so the lexer follows the grammar.
*/
#ifndef ZYN_PARSER_VOCABULARY_H
#define ZYN_PARSER_VOCABULARY_H

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "../core/text.h"
#include "grammar_view.h"

namespace zyn::parser {

/* Codes of the token classes and punctuation, found by their texts in the keyword list. */
struct TokenCodes {
    int endjb = 0, namex = 0, qs = 0, integer = 0, number = 0, compound = 0, fmt = 0;
    int date = 0, time = 0, datetime = 0, missing = 0, vliteral = 0;
    int lparen = 0, rparen = 0, minus = 0, slash = 0, colon = 0, equals = 0;
    int end = 0;
};

class Vocabulary {
public:
    explicit Vocabulary(const GrammarView &g);

    const TokenCodes &codes() const { return codes_; }
    /* Keyword code of a word, 0 when it is no keyword. A keyword text ending in "$"
       matches every word that begins with the text before the "$". */
    int keyword(std::string_view word) const;
    /* Code of a punctuation character, 0 when it is none. */
    int punct(char c) const;
    bool is_keyword(int code) const;
    /* A terminal as a user reads it where it is expected: "MINSZ", "=", "a name". */
    std::string expected_word(int code) const;
    /* A keyword as written in messages: its text without a trailing "$". */
    std::string keyword_word(int code) const;

private:
    const GrammarView &g_;
    TokenCodes codes_;
    std::map<std::string, int> keywords_;
    std::vector<std::pair<std::string, int>> prefix_keywords_;
    std::map<char, int> punct_;
};

}  // namespace zyn::parser

#endif
