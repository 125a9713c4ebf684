/*
** Least-cost error repair (Fischer, Milton and Quiring): at a syntax error, the
** cheapest combination of deleting the next tokens and inserting a terminal string in
** front of the first token kept, with the descriptor's deletion and insertion costs
** and cheapest insertion strings.
**
**   E(X, a)   cheapest string y with X =>* y a ...: inserting y lets a be accepted
**             while X is on top of the stack (computed per terminal, on demand, cached).
**   insertion before a, stack X1 (top) .. Xm:
**             min over i of C(X1) + .. + C(X(i-1)) + C(E(Xi, a));
**             the string is S(X1) .. S(X(i-1)) E(Xi, a).
**   deletions: branch and bound over the number k of tokens deleted; deleting costs
**             D(a0) + .. + D(a(k-1)), and the search stops once the deletions alone
**             cost as much as the best repair found.
** The end marker costs "never" both ways, so a repair never crosses the end of a
** statement. The repair is least-cost locally, at the point of the error.
*/
#ifndef ZYN_PARSER_REPAIR_H
#define ZYN_PARSER_REPAIR_H

#include <map>
#include <vector>

#include "grammar_view.h"

namespace zyn::parser {

struct Repair {
    int cost = INFINITE_COST;
    int deleted = 0;              /* tokens to delete in front of the input          */
    std::vector<int> inserted;    /* terminals to insert in front of the token kept  */
    int kept_code = 0;            /* the code the kept token is accepted as          */
    bool found() const { return cost < INFINITE_COST; }
};

/* The codes a lookahead token can be taken as (a keyword word: keyword or name). */
struct LookaheadToken {
    std::vector<int> codes;
    int delete_code = 0;
};

class RepairPlanner {
public:
    explicit RepairPlanner(const GrammarView &g);

    /* stack: the parse stack with its top last (actions are skipped). */
    Repair plan(const std::vector<int16_t> &stack, const std::vector<LookaheadToken> &input);

    /* The cheapest insertion before a terminal a, or a repair that was not found. */
    Repair insertion_before(const std::vector<int> &symbols, int a);

private:
    struct Cell {
        int cost = INFINITE_COST;
        int production = -1;
        int position = -1;
    };
    const std::vector<Cell> &table_for(int a);
    void choose_in_grammar_order(int a, std::vector<Cell> &cells) const;
    int e_cost(int sym, int a);
    void e_string(int sym, int a, std::vector<int> *out, int depth);
    int symbol_cost(int sym) const;
    void cheapest_string(int sym, std::vector<int> *out) const;

    /* A production's grammar symbols (actions left out) with their insertion costs. */
    struct Symbols {
        int lhs = 0;
        std::vector<int> symbol;
        std::vector<int> cost;
        std::vector<int> position;   /* index in the production's rhs */
    };

    const GrammarView &g_;
    std::vector<Symbols> prods_;
    std::map<int, std::vector<Cell>> e_;
};

}  // namespace zyn::parser

#endif
