/*
** A read-only view of a grammar descriptor: the fifteen tables decoded once into the
** shapes the parser works with (productions, prediction, actions, keyword texts,
** repair costs, cheapest insertion strings). Everything the parser knows about the
** statement language comes from here.
*/
#ifndef ZYN_PARSER_GRAMMAR_VIEW_H
#define ZYN_PARSER_GRAMMAR_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "../../abi/grammar_descriptor.h"

namespace zyn::parser {

/* "Cannot be inserted or deleted": costs of the descriptor's never value and above. */
inline constexpr int INFINITE_COST = 1 << 28;

struct Production {
    int lhs = 0;                  /* nonterminal index                               */
    std::vector<int16_t> pushed;  /* symbols as the table holds them: last first     */
    std::vector<int16_t> rhs;     /* symbols in written order                        */
    bool empty = true;            /* no terminal or nonterminal (actions only)       */
};

class GrammarView {
public:
    /* Throws std::runtime_error when the descriptor is not usable. */
    explicit GrammarView(const grammar_descriptor &gd);

    int terminal_count() const { return terminal_count_; }
    int end_code() const { return terminal_count_; }             /* "$$$"              */
    int token_classes() const { return token_classes_; }
    int first_nonterm() const { return first_nonterm_; }
    int nonterminal_count() const { return nonterminal_count_; }
    int production_count() const { return static_cast<int>(productions_.size()); }
    int action_count() const { return static_cast<int>(action_kinds_.size()); }
    int start_symbol() const { return first_nonterm_; }           /* lhs of production 0 */

    bool is_terminal(int sym) const { return sym >= 1 && sym <= terminal_count_; }
    bool is_nonterminal(int sym) const { return sym >= first_nonterm_ && sym < first_nonterm_ + nonterminal_count_; }
    int nt_index(int sym) const { return sym - first_nonterm_; }

    const Production &production(int p) const { return productions_[p]; }

    /* The production predicted for nonterminal index nt and lookahead t, or -1. *empty
       tells whether it was predicted because t may follow nt. */
    int predict(int nt, int t, bool *empty = nullptr) const;

    int action_kind(int k) const { return action_kinds_[k - 1]; }
    const std::vector<int> &action_args(int k) const { return action_args_[k - 1]; }

    /* Text of terminal t in the keyword list ("NAMEX", "(", "NORMLEN$", "$$$"). */
    const std::string &terminal_text(int t) const { return texts_[t - 1]; }

    /* Repair costs, INFINITE_COST for "never". */
    int delete_cost(int t) const { return delete_cost_[t - 1]; }
    int insert_cost(int sym) const;
    const std::vector<int> &insertion_string(int sym) const;   /* nonterminal symbol */

    /* Nonterminal symbol code as the traces show it: N<index>. */
    std::string symbol_label(int sym) const;

private:
    int terminal_count_ = 0;
    int token_classes_ = 0;
    int first_nonterm_ = 0;
    int nonterminal_count_ = 0;
    const int16_t *predict_ = nullptr;
    int predict_count_ = 0;
    std::vector<int> base_;
    std::vector<Production> productions_;
    std::vector<int> action_kinds_;
    std::vector<std::vector<int>> action_args_;
    std::vector<std::string> texts_;
    std::vector<int> delete_cost_;
    std::vector<int> insert_cost_;            /* terminals, then nonterminals         */
    std::vector<std::vector<int>> insertion_; /* per nonterminal index                */
};

}  // namespace zyn::parser

#endif
