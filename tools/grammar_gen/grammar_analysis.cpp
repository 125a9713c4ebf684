/*
** The analysis of a grammar: nullable nonterminals, FIRST and FOLLOW sets, the strong
** LL(1) prediction with its conflicts, and each nonterminal's cheapest insertion string
** for the error repair. Action symbols derive the empty string and cost nothing.
*/
#include <algorithm>
#include <functional>

#include "grammar_model.h"

namespace grammar_gen {

namespace {

// The grammar's sets are computed by repeating passes over the productions until nothing changes,
// and each stage relies on the finished result of the one before: nullable and FIRST, then FOLLOW,
// then the prediction table. Two further passes look for unreachable nonterminals and build the
// insertion strings. Problems are not thrown but added as text to Analysis::conflicts, so a caller
// has to see that list empty before relying on the tables. Terminal and action ids count from 1
// and nonterminals from 0, with nonterminal 0 and production 0 as the start.
constexpr long INFINITE_COST = 1L << 40;

struct SeqFirst {
    std::set<int> first;
    bool nullable = true;
};

// Walks the symbols from position from and goes on only while everything so far can be empty. With
// B nullable, the sequence B c gives FIRST(B) plus c. An empty remainder, or one holding only
// actions, comes back nullable with no terminals. It reads the sets in a as they stand, so its
// answer is partial until the loops in analyse have settled.
SeqFirst first_of(const Grammar &g, const Analysis &a, const std::vector<Symbol> &rhs, size_t from)
{
    SeqFirst r;
    for (size_t i = from; i < rhs.size() && r.nullable; ++i) {
        const Symbol &s = rhs[i];
        if (s.kind == SymKind::action) continue;
        if (s.kind == SymKind::terminal) {
            r.first.insert(s.id);
            r.nullable = false;
        } else {
            r.first.insert(a.first[s.id].begin(), a.first[s.id].end());
            r.nullable = a.nullable[s.id];
        }
    }
    (void)g;
    return r;
}

// Follows right-hand sides from nonterminal 0 with a work list. A nonterminal is marked when it is
// pushed, so it is queued once and recursive rules cannot keep the loop going.
void reachability(const Grammar &g, Analysis &a)
{
    size_t n = g.nonterminals.size();
    std::vector<bool> reached(n, false);
    std::vector<int> work{0};
    reached[0] = true;
    while (!work.empty()) {
        int x = work.back();
        work.pop_back();
        for (const Production &p : g.productions)
            if (p.lhs == x)
                for (const Symbol &s : p.rhs)
                    if (s.kind == SymKind::nonterminal && !reached[s.id]) {
                        reached[s.id] = true;
                        work.push_back(s.id);
                    }
    }
    for (size_t i = 0; i < n; ++i)
        if (!reached[i]) a.conflicts.push_back("nonterminal " + g.nonterminals[i] + " cannot be reached from the start rule");
}

// First finds the cheapest cost of each nonterminal and the production that gives it, then expands
// those productions into terminal codes. Costs start as infinite and only fall. For S -> a B and B
// -> b, S stays infinite until B has a cost, then becomes the cost of a plus that of b, with the
// string a b.
void insertion_strings(const Grammar &g, Analysis &a)
{
    size_t n = g.nonterminals.size();
    std::vector<long> cost(n, INFINITE_COST);
    std::vector<int> choice(n, -1);
    auto sym_cost = [&](const Symbol &s) -> long {
        if (s.kind == SymKind::action) return 0;
        if (s.kind == SymKind::terminal) return g.terminals[s.id - 1].insert_cost;
        return cost[s.id];
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t p = 0; p < g.productions.size(); ++p) {
            const Production &pr = g.productions[p];
            long c = 0;
            // The sum is capped, so a production that uses a still unknown nonterminal stays at
            // INFINITE_COST and cannot pass the comparison below.
            for (const Symbol &s : pr.rhs) c = std::min(INFINITE_COST, c + sym_cost(s));
            // The strict comparison matters: for A -> A the sum equals the current cost, so the
            // production is not chosen. Accepting ties would keep this loop running and let build
            // recurse without end. Among equal costs the production found first stays.
            if (c < cost[pr.lhs]) {
                cost[pr.lhs] = c;
                choice[pr.lhs] = static_cast<int>(p);
                changed = true;
            }
        }
    }
    a.insert_cost.assign(n, NEVER_COST);
    a.insert_string.assign(n, {});
    std::vector<int> state(n, 0);   // 0 not built, 1 building, 2 built
    // Called only for nonterminals of finite cost, whose chosen production uses only finite ones
    // too, so choice[x] is never -1 here. State 2 lets a string used in several places be built
    // once.
    std::function<void(int)> build = [&](int x) {
        if (state[x] == 2) return;
        state[x] = 1;
        std::vector<int> out;
        for (const Symbol &s : g.productions[choice[x]].rhs) {
            if (s.kind == SymKind::terminal) out.push_back(s.id);
            else if (s.kind == SymKind::nonterminal) {
                build(s.id);
                const auto &sub = a.insert_string[s.id];
                out.insert(out.end(), sub.begin(), sub.end());
            }
        }
        a.insert_string[x] = out;
        state[x] = 2;
    };
    for (size_t i = 0; i < n; ++i) {
        // Such a nonterminal has no chosen production, so it must skip build; it keeps NEVER_COST
        // and an empty string.
        if (cost[i] >= INFINITE_COST) {
            a.conflicts.push_back("nonterminal " + g.nonterminals[i] + " derives no string of terminals");
            continue;
        }
        // Only the stored cost is capped: a sum of 150 becomes 127, while the string is still
        // built in full.
        a.insert_cost[i] = static_cast<int>(std::min<long>(cost[i], NEVER_COST));
        build(static_cast<int>(i));
    }
}

}  // namespace

// Needs at least one nonterminal and one production, since the start rule is taken from the front
// of the list. Conflicts do not stop the work; all later stages still run and the result is
// returned with the messages.
Analysis analyse(const Grammar &g)
{
    Analysis a;
    size_t n = g.nonterminals.size();
    a.nullable.assign(n, false);
    a.first.assign(n, {});
    a.follow.assign(n, {});

    // Sets only grow and nullable only turns from false to true, so the passes must end. A change
    // to either asks for another pass, because productions handled earlier may depend on it.
    for (bool changed = true; changed;) {
        changed = false;
        for (const Production &p : g.productions) {
            SeqFirst f = first_of(g, a, p.rhs, 0);
            size_t before = a.first[p.lhs].size();
            a.first[p.lhs].insert(f.first.begin(), f.first.end());
            if (a.first[p.lhs].size() != before) changed = true;
            if (f.nullable && !a.nullable[p.lhs]) {
                a.nullable[p.lhs] = true;
                changed = true;
            }
        }
    }
    // What can follow a nonterminal is FIRST of the rest of the production and, if that rest can
    // be empty, whatever follows the left-hand side. In S -> A B $ with B nullable, A is followed
    // by FIRST(B) and $.
    for (bool changed = true; changed;) {
        changed = false;
        for (const Production &p : g.productions)
            for (size_t i = 0; i < p.rhs.size(); ++i) {
                if (p.rhs[i].kind != SymKind::nonterminal) continue;
                int b = p.rhs[i].id;
                SeqFirst rest = first_of(g, a, p.rhs, i + 1);
                size_t before = a.follow[b].size();
                a.follow[b].insert(rest.first.begin(), rest.first.end());
                if (rest.nullable) a.follow[b].insert(a.follow[p.lhs].begin(), a.follow[p.lhs].end());
                if (a.follow[b].size() != before) changed = true;
            }
    }

    // The extra column is there because terminal codes start at 1; column 0 stays unused.
    a.predict.assign(n, std::vector<int>(g.terminal_count() + 1, 0));
    // The first production entered in a cell stays there, and a different one arriving later only
    // adds a conflict message. Values are p + 1 so that production 0 differs from an empty cell,
    // and the sign tells whether FIRST or FOLLOW led to it.
    auto enter = [&](int p, int t, int value) {
        int x = g.productions[p].lhs;
        int &cell = a.predict[x][t];
        if (cell == 0) {
            cell = value;
            return;
        }
        // Undoes the encoding: a cell of 4 or -4 both stand for production 3.
        int other = (cell > 0 ? cell : -cell) - 1;
        // One nullable production can reach the same cell through FIRST and then FOLLOW. That is
        // no conflict, and since FIRST is entered before FOLLOW, the positive value stays.
        if (other == p) return;
        a.conflicts.push_back("LL(1) conflict in " + g.nonterminals[x] + " on " + g.terminals[t - 1].name +
                              ": production " + std::to_string(other) + " (" + describe_production(g, other) +
                              ") and production " + std::to_string(p) + " (" + describe_production(g, p) + ")");
    };
    for (size_t p = 0; p < g.productions.size(); ++p) {
        const Production &pr = g.productions[p];
        SeqFirst f = first_of(g, a, pr.rhs, 0);
        for (int t : f.first) enter(static_cast<int>(p), t, static_cast<int>(p) + 1);
        if (f.nullable)
            for (int t : a.follow[pr.lhs]) enter(static_cast<int>(p), t, -(static_cast<int>(p) + 1));
    }
    // The start rule must end with the end marker, and no other rule may use it.
    const Production &start = g.productions.front();
    // The end marker is expected to be the last terminal, so its code equals the terminal count.
    int end_code = g.terminal_count();
    // An action written after the end marker is reported too, because the last symbol must be the
    // marker itself.
    if (start.rhs.empty() || start.rhs.back().kind != SymKind::terminal || start.rhs.back().id != end_code)
        a.conflicts.push_back("the start rule must end with the end marker " + g.terminals.back().name);
    for (size_t p = 0; p < g.productions.size(); ++p)
        for (size_t i = 0; i < g.productions[p].rhs.size(); ++i) {
            const Symbol &s = g.productions[p].rhs[i];
            if (s.kind == SymKind::nonterminal && s.id == 0)
                a.conflicts.push_back("the start rule " + g.nonterminals[0] + " is used in production " + std::to_string(p));
            if (s.kind == SymKind::terminal && s.id == end_code && (p != 0 || i + 1 != g.productions[p].rhs.size()))
                a.conflicts.push_back("the end marker is used outside the end of the start rule");
        }
    reachability(g, a);
    insertion_strings(g, a);
    return a;
}

// Gives the spelling used in messages. Terminal and action ids are reduced by 1 to index their
// lists while nonterminal ids are used directly; an action with arguments 1 and 2 appears as its
// name after @, followed by (1,2).
std::string symbol_name(const Grammar &g, const Symbol &s)
{
    switch (s.kind) {
    case SymKind::terminal: return g.terminals[s.id - 1].name;
    case SymKind::nonterminal: return g.nonterminals[s.id];
    case SymKind::action: {
        const Action &a = g.actions[s.id - 1];
        std::string r = "@" + a.name;
        if (!a.args.empty()) {
            r += "(";
            for (size_t i = 0; i < a.args.size(); ++i) r += (i ? "," : "") + std::to_string(a.args[i]);
            r += ")";
        }
        return r;
    }
    }
    return "?";
}

std::string describe_production(const Grammar &g, int p)
{
    const Production &pr = g.productions[p];
    std::string r = g.nonterminals[pr.lhs] + " ->";
    bool any = false;
    for (const Symbol &s : pr.rhs) {
        r += " " + symbol_name(g, s);
        // Actions do not count as content, so a production holding only actions is printed with
        // them and still marked (empty).
        any |= s.kind != SymKind::action;
    }
    if (!any) r += " (empty)";
    return r;
}

}  // namespace grammar_gen
