/*
** The repair planner. See repair.h for the method.
*/
#include "repair.h"

#include <stdexcept>

namespace zyn::parser {

namespace {

// INFINITE_COST absorbs whatever is added to it, so a sum with an impossible part stays exactly
// INFINITE_COST and loses each strict comparison against a best cost.
int add_costs(int a, int b) { return a >= INFINITE_COST || b >= INFINITE_COST ? INFINITE_COST : a + b; }

}  // namespace

RepairPlanner::RepairPlanner(const GrammarView &g) : g_(g)
{
    for (int p = 0; p < g.production_count(); ++p) {
        const Production &pr = g.production(p);
        Symbols s;
        s.lhs = pr.lhs;
        for (size_t i = 0; i < pr.rhs.size(); ++i) {
            // Actions are negative in rhs and cost nothing to insert, so they are dropped here.
            // The index kept in position still counts them, because e_string() walks the
            // unfiltered rhs: {-3, 12, 40} becomes symbols {12, 40} with positions {1, 2}.
            if (pr.rhs[i] < 0) continue;
            s.symbol.push_back(pr.rhs[i]);
            s.cost.push_back(g.insert_cost(pr.rhs[i]));
            s.position.push_back(static_cast<int>(i));
        }
        prods_.push_back(std::move(s));
    }
}

int RepairPlanner::symbol_cost(int sym) const { return g_.insert_cost(sym); }

void RepairPlanner::cheapest_string(int sym, std::vector<int> *out) const
{
    if (g_.is_terminal(sym)) {
        out->push_back(sym);
        return;
    }
    const std::vector<int> &s = g_.insertion_string(sym);
    out->insert(out->end(), s.begin(), s.end());
}

// Builds the E(X, a) cells of all nonterminals X for one terminal a on first use. References into
// a std::map survive later insertions, so a returned table stays valid while tables for other
// terminals are added.
const std::vector<RepairPlanner::Cell> &RepairPlanner::table_for(int a)
{
    auto it = e_.find(a);
    if (it != e_.end()) return it->second;
    std::vector<Cell> cells(g_.nonterminal_count());
    // A fixed point over the nonterminals; a cell only ever gets cheaper, so the
    // choices recorded form no cycle.
    const int first_nt = g_.first_nonterm();
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t p = 0; p < prods_.size(); ++p) {
            const Symbols &pr = prods_[p];
            Cell &cell = cells[static_cast<size_t>(pr.lhs)];
            int run = 0;
            // run is the cost of inserting the symbols before i. For a production x y B with
            // insertion costs 2 and 3 and a = y, i = 0 gives an infinite total, then run is 2 and
            // e is 0, so the cell becomes 2 at y. Once run reaches the cell's cost, no later
            // symbol can improve it, which relies on costs not being negative.
            for (size_t i = 0; i < pr.symbol.size() && run < cell.cost; ++i) {
                int y = pr.symbol[i];
                int e = y < first_nt ? (y == a ? 0 : INFINITE_COST) : cells[static_cast<size_t>(y - first_nt)].cost;
                int total = add_costs(run, e);
                if (total < cell.cost) {
                    cell.cost = total;
                    cell.production = static_cast<int>(p);
                    cell.position = pr.position[i];
                    changed = true;
                }
                run = add_costs(run, pr.cost[i]);
            }
        }
    }
    // This must wait until the costs have settled: it compares against the final costs and
    // replaces only the recorded production and position.
    choose_in_grammar_order(a, cells);
    return e_.emplace(a, std::move(cells)).first->second;
}

/* Among equally cheap repairs the one written first in the grammar is taken, so that
   the repair does not depend on the order in which the costs settled. A choice may only
   lead to a cell already chosen (or to the terminal itself), which keeps the choices
   free of cycles; cells are chosen in rounds until all are. */
void RepairPlanner::choose_in_grammar_order(int a, std::vector<Cell> &cells) const
{
    size_t n = cells.size();
    std::vector<bool> chosen(n, false);
    struct Candidate {
        int production;
        int position;
        int depends;   // nonterminal index the choice leads to, -1 for the terminal
    };
    std::vector<std::vector<Candidate>> candidates(n);
    for (int p = 0; p < g_.production_count(); ++p) {
        const Production &pr = g_.production(p);
        const Cell &cell = cells[pr.lhs];
        if (cell.cost >= INFINITE_COST) continue;
        int run = 0;
        // The bound is <= here, unlike the < in table_for(): a prefix that already costs as much
        // as the cell still ties when the symbol after it has an E cost of 0. Walking productions
        // and positions upwards puts the earliest choice at the front of each candidate list.
        for (size_t i = 0; i < pr.rhs.size() && run <= cell.cost; ++i) {
            int y = pr.rhs[i];
            if (y < 0) continue;
            bool terminal = g_.is_terminal(y);
            int e = terminal ? (y == a ? 0 : INFINITE_COST) : cells[g_.nt_index(y)].cost;
            if (add_costs(run, e) == cell.cost)
                candidates[pr.lhs].push_back({p, static_cast<int>(i), terminal ? -1 : g_.nt_index(y)});
            run = add_costs(run, symbol_cost(y));
        }
    }
    auto ready = [&](const Candidate &c) { return c.depends < 0 || chosen[c.depends]; };
    auto take = [&](size_t x, const Candidate &c) {
        cells[x].production = c.production;
        cells[x].position = c.position;
        chosen[x] = true;
    };
    for (size_t x = 0; x < n; ++x)
        if (cells[x].cost >= INFINITE_COST) chosen[x] = true;
    for (;;) {
        bool progress = false;
        // While some cell's first candidate is ready, only first candidates are taken. If A and B
        // each prefer the other, neither is ready; the fallback below then takes, say, A's second
        // candidate ending in the terminal, and the next round can give B its first.
        for (size_t x = 0; x < n; ++x)
            if (!chosen[x] && !candidates[x].empty() && ready(candidates[x].front())) {
                take(x, candidates[x].front());
                progress = true;
            }
        if (progress) continue;
        // Equal-cost choices that wait on each other: take any ready one.
        for (size_t x = 0; x < n && !progress; ++x) {
            if (chosen[x]) continue;
            for (const Candidate &c : candidates[x])
                if (ready(c)) {
                    take(x, c);
                    progress = true;
                    break;
                }
        }
        if (!progress) return;   // all chosen; a cell left over keeps its settled choice
    }
}

int RepairPlanner::e_cost(int sym, int a)
{
    if (g_.is_terminal(sym)) return sym == a ? 0 : INFINITE_COST;
    return table_for(a)[g_.nt_index(sym)].cost;
}

void RepairPlanner::e_string(int sym, int a, std::vector<int> *out, int depth)
{
    if (g_.is_terminal(sym)) return;   // E(a, a) is empty
    // A chain of choices longer than the number of nonterminals must visit one of them twice, so
    // this turns endless recursion into an error.
    if (depth > g_.nonterminal_count()) throw std::runtime_error("The error repair found a cycle in the grammar.");
    // The caller must have seen a finite e_cost() for this pair; an unreachable cell has
    // production -1, which is no valid index.
    const Cell &c = table_for(a)[g_.nt_index(sym)];
    const Production &pr = g_.production(c.production);
    for (int i = 0; i < c.position; ++i)
        if (pr.rhs[i] >= 0) cheapest_string(pr.rhs[i], out);
    e_string(pr.rhs[c.position], a, out, depth + 1);
}

Repair RepairPlanner::insertion_before(const std::vector<int> &symbols, int a)
{
    Repair best;
    int run = 0;
    size_t pos = 0;
    // symbols has the stack top first. With C(X1) = 4, E(X1, a) infinite and E(X2, a) = 1, the
    // best total is 5 at the second symbol. A symbol that cannot be inserted makes run infinite
    // and ends the search, so nothing below it is tried.
    for (size_t i = 0; i < symbols.size() && run < best.cost; ++i) {
        int total = add_costs(run, e_cost(symbols[i], a));
        if (total < best.cost) {
            best.cost = total;
            pos = i;
        }
        run = add_costs(run, symbol_cost(symbols[i]));
    }
    if (!best.found()) return best;
    for (size_t i = 0; i < pos; ++i) cheapest_string(symbols[i], &best.inserted);
    e_string(symbols[pos], a, &best.inserted, 0);
    best.kept_code = a;
    return best;
}

Repair RepairPlanner::plan(const std::vector<int16_t> &stack, const std::vector<LookaheadToken> &input)
{
    std::vector<int> symbols;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (*it >= 0) symbols.push_back(*it);
    auto best_for = [&](const LookaheadToken &t) {
        Repair r;
        for (int code : t.codes) {
            Repair c = insertion_before(symbols, code);
            // On equal cost the code listed first in the token is kept.
            if (c.cost < r.cost) r = c;
        }
        return r;
    };
    Repair best;
    if (input.empty()) return best;
    best = best_for(input[0]);
    int deleted = g_.delete_cost(input[0].delete_code);
    // deleted is the cost of dropping tokens 0 to j-1. If the best insertion before token 0 costs
    // 5, deleting it costs 2 and token 1 then needs 1, the total of 3 wins with deleted = 1. The
    // strict comparison keeps the repair with fewer deletions on a tie.
    for (size_t j = 1; j < input.size() && deleted < best.cost; ++j) {
        Repair c = best_for(input[j]);
        int total = add_costs(deleted, c.cost);
        if (total < best.cost) {
            best = c;
            best.cost = total;
            best.deleted = static_cast<int>(j);
        }
        deleted = add_costs(deleted, g_.delete_cost(input[j].delete_code));
    }
    return best;
}

}  // namespace zyn::parser
