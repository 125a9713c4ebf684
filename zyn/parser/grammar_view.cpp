/*
** Decoding and checking a grammar descriptor. The parser trusts nothing it has not
** checked here: every index it will follow later is verified once.
*/
#include "grammar_view.h"

#include <algorithm>
#include <stdexcept>

namespace zyn::parser {

namespace {

// Decodes the raw tables of a grammar descriptor into vectors indexed by production, action,
// terminal and nonterminal, and answers the parser's lookups from them. The constructor does the
// decoding and throws through malformed at the first bad value, so a half-decoded view never
// exists. It checks the counts first, because the later steps size and index by them, then derives
// the number of productions from the prediction table and the number of actions from the
// productions. predict_ keeps pointing into the descriptor, which must therefore outlive the view;
// the other tables are copied.
[[noreturn]] void malformed(const std::string &what)
{
    throw std::runtime_error("The grammar descriptor cannot be used: " + what + ".");
}

// The index is zero-based while the message counts tables from one. The caller picks T, and the
// cast cannot check that it matches the table's real element type.
template <class T>
const T *table(const grammar_descriptor &gd, int i)
{
    if (gd.table[i] == nullptr) malformed("table " + std::to_string(i + 1) + " is missing");
    return static_cast<const T *>(gd.table[i]);
}

// All costs from GD_NEVER_COST up collapse into one value, small enough that a few of them can be
// added in an int without overflow.
int cost_of(int byte) { return byte >= GD_NEVER_COST ? INFINITE_COST : byte; }

}  // namespace

GrammarView::GrammarView(const grammar_descriptor &gd)
{
    if (gd.format != GD_FORMAT) malformed("unknown format " + std::to_string(gd.format));
    terminal_count_ = gd.terminal_count;
    token_classes_ = gd.token_classes;
    first_nonterm_ = gd.first_nonterm;
    // extra_count covers the token classes as well as the nonterminals: 50 extras with 12 token
    // classes leave 38 nonterminals.
    nonterminal_count_ = gd.extra_count - gd.token_classes;
    predict_count_ = gd.predict_count;
    if (terminal_count_ < 2 || terminal_count_ > 255) malformed("bad terminal count");
    if (token_classes_ < 1 || token_classes_ >= terminal_count_) malformed("bad token class count");
    // Terminals own the codes 1 to terminal_count_. Keeping nonterminals above them lets a
    // symbol's kind be told from its range alone.
    if (first_nonterm_ <= terminal_count_) malformed("nonterminal codes overlap the terminals");
    // Symbols are stored as int16_t, so no code may pass 32767.
    if (nonterminal_count_ < 1 || first_nonterm_ + nonterminal_count_ > 32767) malformed("bad nonterminal count");
    if (predict_count_ < 1) malformed("empty prediction table");

    const auto *prods = table<int16_t>(gd, GD_PRODUCTIONS);
    const auto *starts = table<int16_t>(gd, GD_PROD_START);
    const auto *lhs = table<int16_t>(gd, GD_PROD_LHS);
    predict_ = table<int16_t>(gd, GD_PREDICT);
    const auto *base = table<int16_t>(gd, GD_PREDICT_BASE);
    const auto *kinds = table<int16_t>(gd, GD_ACTION_KIND);
    const auto *arg_index = table<int16_t>(gd, GD_ACTION_ARGS);
    const auto *args = table<int16_t>(gd, GD_ARGS);
    const auto *keywords = table<uint8_t>(gd, GD_KEYWORDS);
    const auto *kw_start = table<int16_t>(gd, GD_KEYWORD_START);
    const auto *kw_code = table<int16_t>(gd, GD_KEYWORD_CODE);
    const auto *del = table<uint8_t>(gd, GD_DELETE_COST);
    const auto *ins = table<uint8_t>(gd, GD_INSERT_COST);
    const auto *ins_index = table<int16_t>(gd, GD_INSERT_INDEX);
    const auto *ins_strings = table<int16_t>(gd, GD_INSERT_STRINGS);

    base_.assign(base, base + nonterminal_count_);

    // Every production is predicted somewhere, so the prediction table tells how many
    // there are.
    int production_count = 0;
    for (int i = 0; i < predict_count_; ++i) {
        // An entry holds the production number plus one, negated for an empty prediction, and 0
        // means none. Both 7 and -7 name production 6, so the largest magnitude is the count.
        int e = predict_[i] < 0 ? -predict_[i] : predict_[i];
        production_count = std::max(production_count, e);
    }
    if (production_count == 0) malformed("no production is predicted");
    int action_count = 0;
    productions_.resize(production_count);
    for (int p = 0; p < production_count; ++p) {
        Production &pr = productions_[p];
        pr.lhs = lhs[p];
        if (pr.lhs < 0 || pr.lhs >= nonterminal_count_) malformed("production " + std::to_string(p) + " has a bad left-hand side");
        int at = starts[p];
        if (at < 0) malformed("production " + std::to_string(p) + " has a bad start");
        // A production is stored as its length followed by its symbols: with at = 10 and prods[10]
        // = 3, the symbols are at 11 to 13.
        int n = prods[at];
        if (n < 0 || n > 64) malformed("production " + std::to_string(p) + " has a bad length");
        pr.pushed.assign(prods + at + 1, prods + at + 1 + n);
        pr.rhs.assign(pr.pushed.rbegin(), pr.pushed.rend());
        for (int16_t s : pr.pushed) {
            if (s < 0) {
                // Symbol -k stands for action k, counted from 1. Actions do not clear the empty
                // flag, and the largest k decides how much of the action tables is read below.
                action_count = std::max(action_count, -static_cast<int>(s));
                continue;
            }
            if (!is_terminal(s) && !is_nonterminal(s)) malformed("production " + std::to_string(p) + " has a bad symbol");
            pr.empty = false;
        }
    }
    // start_symbol() returns the first nonterminal code, which is right only if production 0
    // belongs to nonterminal index 0.
    if (productions_[0].lhs != 0) malformed("production 0 is not the start rule");

    action_kinds_.assign(kinds, kinds + action_count);
    action_args_.resize(action_count);
    for (int k = 0; k < action_count; ++k) {
        int at = arg_index[k];
        // An index of -1 marks an action without arguments; its list stays empty.
        if (at < -1) malformed("bad argument index of action " + std::to_string(k + 1));
        if (at >= 0) {
            int n = args[at];
            if (n < 0 || n > 16) malformed("bad argument count of action " + std::to_string(k + 1));
            action_args_[k].assign(args + at + 1, args + at + 1 + n);
        }
    }

    texts_.resize(terminal_count_);
    for (int j = 0; j < terminal_count_; ++j) {
        int code = kw_code[j];
        if (!is_terminal(code)) malformed("bad keyword code");
        int at = kw_start[j];
        if (at < 0) malformed("bad keyword start");
        // The keyword list has its own order, so the text is filed under its terminal code, not
        // under j. The byte at the start offset is the length and the characters follow it.
        texts_[code - 1].assign(reinterpret_cast<const char *>(keywords + at + 1), keywords[at]);
    }
    for (int t = 1; t <= terminal_count_; ++t) {
        delete_cost_.push_back(cost_of(del[t - 1]));
        insert_cost_.push_back(cost_of(ins[t - 1]));
    }
    for (int i = 0; i < nonterminal_count_; ++i) {
        // Nonterminal costs follow the terminal costs here as they do in the table, and
        // insert_cost() relies on that layout.
        insert_cost_.push_back(cost_of(ins[terminal_count_ + i]));
        int at = ins_index[i];
        if (at < 0) malformed("bad insertion string index");
        int n = ins_strings[at];
        if (n < 0 || n > 64) malformed("bad insertion string");
        std::vector<int> s(ins_strings + at + 1, ins_strings + at + 1 + n);
        for (int t : s)
            if (!is_terminal(t)) malformed("bad insertion string symbol");
        insertion_.push_back(std::move(s));
    }
}

int GrammarView::predict(int nt, int t, bool *empty) const
{
    // The rows of different nonterminals can share one table, so a slot found by adding the
    // lookahead to the base may belong to another nonterminal; the left-hand side comparison below
    // rejects it. With base 20 and t = 5, slot 25 holding -8 gives production 7 with *empty true.
    // *empty is written only on success.
    if (nt < 0 || nt >= nonterminal_count_ || !is_terminal(t)) return -1;
    int at = base_[nt] + t;
    if (at < 0 || at >= predict_count_) return -1;
    int e = predict_[at];
    if (e == 0) return -1;
    int p = (e < 0 ? -e : e) - 1;
    if (productions_[p].lhs != nt) return -1;
    if (empty) *empty = e < 0;
    return p;
}

int GrammarView::insert_cost(int sym) const
{
    if (is_terminal(sym)) return insert_cost_[sym - 1];
    if (is_nonterminal(sym)) return insert_cost_[terminal_count_ + nt_index(sym)];
    // Action symbols cost nothing to insert.
    return 0;
}

// The symbol must be a nonterminal; unlike insert_cost(), this does not check.
const std::vector<int> &GrammarView::insertion_string(int sym) const { return insertion_[nt_index(sym)]; }

std::string GrammarView::symbol_label(int sym) const
{
    if (is_terminal(sym)) return terminal_text(sym);
    if (is_nonterminal(sym)) return "N" + std::to_string(nt_index(sym));
    if (sym < 0) return "@" + std::to_string(-sym);
    return "?";
}

}  // namespace zyn::parser
