/*
** The table-driven LL(1) driver. For each statement it pushes the start symbol; a
** nonterminal on top is replaced by the production the prediction table gives for
** the lookahead, a terminal on top must match the lookahead, an action on top runs
** when it is popped. At a syntax error the repair planner chooses the cheapest
** deletions and insertions, one message reports the error, and parsing goes on.
**
** Keywords are not reserved: a word that is a keyword is taken as the keyword where
** the grammar can accept the keyword, and as a name where it can accept a name.
*/
#ifndef ZYN_PARSER_DRIVER_H
#define ZYN_PARSER_DRIVER_H

#include <deque>
#include <vector>

#include "lexer.h"
#include "repair.h"
#include "semantics.h"
#include "trace.h"

namespace zyn::parser {

class Driver {
public:
    Driver(const GrammarView &g, const Vocabulary &v, Semantics &sem, Diagnostics &d, const Tracer &tr);

    /* Parses one statement: its tokens up to and with its ; (if written); end: where
       the statement's end marker stands. */
    void parse_statement(const std::vector<Token> &tokens, Position end);

private:
    bool accepts(int t) const;
    void classify(Token &t) const;
    void repair();
    void skip_statement(const Token &at);
    void note_unknown_word(const Token &t) const;
    int misspelt_option_span() const;
    std::string found_words(const Token &t) const;
    std::string shown(const Token &t) const;
    std::string expected_here() const;
    void trace_token(const Token &t);

    const GrammarView &g_;
    const Vocabulary &v_;
    Semantics &sem_;
    Diagnostics &d_;
    const Tracer &tr_;
    RepairPlanner planner_;

    std::vector<int16_t> stack_;   /* top last                                         */
    std::string statement_word_;   /* the statement's keyword, for notes               */
    std::deque<Token> input_;      /* the rest of the statement; assumed tokens first  */
    Token last_;                   /* the token matched most recently                  */
    bool has_last_ = false;
    int repairs_ = 0;
    int repairs_without_progress_ = 0;
    const Token *traced_ = nullptr;
};

}  // namespace zyn::parser

#endif
