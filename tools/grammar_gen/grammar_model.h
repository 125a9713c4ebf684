/*
** The grammar as the generator holds it: terminals with their codes and repair costs,
** action kinds, nonterminals and productions with their semantic action symbols, and
** the results of the analysis (FIRST, FOLLOW, prediction, cheapest insertions).
*/
#ifndef GRAMMAR_GEN_GRAMMAR_MODEL_H
#define GRAMMAR_GEN_GRAMMAR_MODEL_H

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace grammar_gen {

/* Cost that marks a terminal or nonterminal as never inserted or deleted. */
inline constexpr int NEVER_COST = 127;
/* Nonterminal i has code FIRST_NONTERM_OFFSET + terminal count + i. */

enum class TerminalKind { token_class, punct, keyword, end };

struct Terminal {
    int code = 0;               /* 1..count, in keyword-list order                */
    std::string name;           /* name used in rules: NAMEX, "(", NORMLEN         */
    std::string text;           /* text in the keyword list: NAMEX, (, NORMLEN$    */
    TerminalKind kind = TerminalKind::token_class;
    int delete_cost = 0;
    int insert_cost = 0;
    int line = 0;
};

struct ActionKind {
    std::string name;
    int kind = 0;
    std::string comment;        /* the declaration's comment, for the codes header */
};

/* A named constant (%const): a code that the parser's semantics and the module share,
   usable as an action argument. */
struct Constant {
    std::string name;
    int value = 0;
    std::string comment;
};

enum class SymKind { terminal, nonterminal, action };

struct Symbol {
    SymKind kind = SymKind::terminal;
    int id = 0;                 /* terminal code, nonterminal index, action number */
};

/* One occurrence of an action symbol. */
struct Action {
    int number = 0;             /* 1-based, in order of appearance                 */
    int kind = 0;
    std::string name;
    std::vector<int> args;
};

struct Production {
    int lhs = 0;                /* nonterminal index                               */
    std::vector<Symbol> rhs;    /* in written order                                */
    int line = 0;
};

struct Grammar {
    std::vector<Terminal> terminals;           /* index code - 1                  */
    int token_class_count = 0;
    std::vector<std::string> nonterminals;     /* index = nonterminal index       */
    std::vector<Production> productions;       /* grouped by lhs                  */
    std::vector<Action> actions;               /* index number - 1                */
    std::map<std::string, ActionKind> action_kinds;
    std::vector<std::string> action_kind_order;  /* names in declaration order        */
    std::vector<Constant> constants;            /* in declaration order              */

    int terminal_count() const { return static_cast<int>(terminals.size()); }
    int first_nonterm_code() const { return terminal_count() + 1; }
};

/* Results of the analysis. */
struct Analysis {
    std::vector<bool> nullable;                 /* per nonterminal                  */
    std::vector<std::set<int>> first;           /* per nonterminal: terminal codes  */
    std::vector<std::set<int>> follow;
    /* predict[i][t] = signed prediction (p + 1 for FIRST, -(p + 1) for FOLLOW), 0 none */
    std::vector<std::vector<int>> predict;
    std::vector<int> insert_cost;               /* per nonterminal, capped at NEVER  */
    std::vector<std::vector<int>> insert_string;/* per nonterminal: terminal codes   */
    std::vector<std::string> conflicts;         /* empty when the grammar is LL(1)  */
};

struct GrammarError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Grammar read_grammar(const std::string &text, const std::string &file_name);
Analysis analyse(const Grammar &g);
std::string describe_production(const Grammar &g, int p);
std::string symbol_name(const Grammar &g, const Symbol &s);
std::string write_tables(const Grammar &g, const Analysis &a, const std::string &source_name);
/* The header of the named constants and action kinds (ACT_<name>). */
std::string write_codes(const Grammar &g, const std::string &source_name);

}  // namespace grammar_gen

#endif
