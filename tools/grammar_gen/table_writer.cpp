/*
** Writes the fifteen constant tables of the grammar descriptor as a C++ source file for
** the module: plain constant arrays, no run-time library. Each table is introduced by
** a comment saying what its entries mean and how the parser looks them up.
*/
#include <algorithm>
#include <sstream>

#include "grammar_model.h"

namespace grammar_gen {

namespace {

struct Packed {
    std::vector<int> table;   /* the packed prediction entries, 0 where empty          */
    std::vector<int> base;    /* per nonterminal                                       */
};

/* First-fit packing of the prediction rows, densest row first. Entry (i, t) lands at
   base(i) + t; cells are shared only between rows that never use the same cell, and
   the parser tells them apart by the production's left-hand side. */
Packed pack_prediction(const Grammar &g, const Analysis &a)
{
    size_t n = g.nonterminals.size();
    int tc = g.terminal_count();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    auto count = [&](size_t i) { return std::count_if(a.predict[i].begin(), a.predict[i].end(), [](int v) { return v != 0; }); };
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return count(x) > count(y); });
    Packed pk;
    pk.base.assign(n, 0);
    std::vector<bool> used;
    for (size_t i : order) {
        std::vector<int> ts;
        for (int t = 1; t <= tc; ++t)
            if (a.predict[i][t] != 0) ts.push_back(t);
        if (ts.empty()) {   // a nonterminal with no prediction: its base points anywhere
            pk.base[i] = 0;
            continue;
        }
        for (int b = -ts.front();; ++b) {
            bool fits = true;
            for (int t : ts) {
                size_t at = static_cast<size_t>(b + t);
                if (at < used.size() && used[at]) { fits = false; break; }
            }
            if (!fits) continue;
            for (int t : ts) {
                size_t at = static_cast<size_t>(b + t);
                if (at >= used.size()) {
                    used.resize(at + 1, false);
                    pk.table.resize(at + 1, 0);
                }
                used[at] = true;
                pk.table[at] = a.predict[i][t];
            }
            pk.base[i] = b;
            break;
        }
    }
    return pk;
}

void emit_array(std::ostringstream &o, const char *type, const std::string &name, const std::vector<int> &v,
                const std::vector<std::string> &row_notes = {}, const std::vector<size_t> &row_starts = {})
{
    o << "const " << type << " " << name << "[" << std::max<size_t>(v.size(), 1) << "] = {\n";
    if (v.empty()) o << "    0\n";
    size_t row = 0;
    size_t col = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        bool new_row = row < row_starts.size() && row_starts[row] == i;
        if (new_row) {
            if (col) o << "\n";
            o << "    /* " << row_notes[row] << " */\n";
            col = 0;
            ++row;
        }
        if (col == 0) o << "   ";
        o << " " << v[i] << ",";
        if (++col == 12) {
            o << "\n";
            col = 0;
        }
    }
    if (col) o << "\n";
    o << "};\n\n";
}

std::string c_comment_safe(std::string s)
{
    for (size_t i = 0; (i = s.find("*/", i)) != std::string::npos;) s.replace(i, 2, "* /");
    return s;
}

}  // namespace

std::string write_tables(const Grammar &g, const Analysis &a, const std::string &source_name)
{
    const int tc = g.terminal_count();
    const int fnt = g.first_nonterm_code();
    const size_t nn = g.nonterminals.size();
    std::ostringstream o;

    // 1-3: productions, their starts and left-hand sides.
    std::vector<int> prods, prod_start, prod_lhs;
    std::vector<std::string> prod_notes;
    std::vector<size_t> prod_rows;
    for (size_t p = 0; p < g.productions.size(); ++p) {
        const Production &pr = g.productions[p];
        prod_start.push_back(static_cast<int>(prods.size()));
        prod_lhs.push_back(pr.lhs);
        prod_rows.push_back(prods.size());
        prod_notes.push_back(std::to_string(p) + ": " + c_comment_safe(describe_production(g, static_cast<int>(p))));
        prods.push_back(static_cast<int>(pr.rhs.size()));
        for (auto it = pr.rhs.rbegin(); it != pr.rhs.rend(); ++it) {
            switch (it->kind) {
            case SymKind::terminal: prods.push_back(it->id); break;
            case SymKind::nonterminal: prods.push_back(fnt + it->id); break;
            case SymKind::action: prods.push_back(-it->id); break;
            }
        }
    }
    // 4-5: the packed prediction table.
    Packed pk = pack_prediction(g, a);
    // 6-8: actions.
    std::vector<int> act_kind, act_arg_index, args;
    std::vector<std::string> act_notes;
    std::map<std::vector<int>, int> arg_lists;
    for (const Action &act : g.actions) {
        act_kind.push_back(act.kind);
        if (act.args.empty()) {
            act_arg_index.push_back(-1);
            continue;
        }
        auto it = arg_lists.find(act.args);
        if (it == arg_lists.end()) {
            it = arg_lists.emplace(act.args, static_cast<int>(args.size())).first;
            args.push_back(static_cast<int>(act.args.size()));
            args.insert(args.end(), act.args.begin(), act.args.end());
        }
        act_arg_index.push_back(it->second);
    }
    // 9-11: keyword list.
    std::vector<int> kw, kw_start, kw_code;
    for (const Terminal &t : g.terminals) {
        kw_start.push_back(static_cast<int>(kw.size()));
        kw_code.push_back(t.code);
        kw.push_back(static_cast<int>(t.text.size()));
        for (unsigned char c : t.text) kw.push_back(c);
    }
    // 12-13: costs.
    std::vector<int> del, ins;
    for (const Terminal &t : g.terminals) {
        del.push_back(t.delete_cost);
        ins.push_back(t.insert_cost);
    }
    for (size_t i = 0; i < nn; ++i) ins.push_back(a.insert_cost[i]);
    // 14-15: cheapest insertion strings, each distinct string stored once.
    std::vector<int> ins_index, ins_strings;
    std::map<std::vector<int>, int> seen;
    for (size_t i = 0; i < nn; ++i) {
        auto it = seen.find(a.insert_string[i]);
        if (it == seen.end()) {
            it = seen.emplace(a.insert_string[i], static_cast<int>(ins_strings.size())).first;
            ins_strings.push_back(static_cast<int>(a.insert_string[i].size()));
            ins_strings.insert(ins_strings.end(), a.insert_string[i].begin(), a.insert_string[i].end());
        }
        ins_index.push_back(it->second);
    }
    for (const std::vector<int> *t : {&prods, &prod_start, &pk.table, &pk.base, &args, &ins_strings, &kw_start})
        for (int v : *t)
            if (v < -32768 || v > 32767) throw GrammarError("a table entry does not fit in 16 bits");

    o << "/*\n"
      << "** GENERATED FILE - DO NOT EDIT. Written by tools/grammar_gen from " << source_name << ".\n"
      << "** Change the grammar and rebuild; the build regenerates this file.\n"
      << "**\n"
      << "** The fifteen tables of the grammar descriptor (abi/grammar_descriptor.h):\n"
      << "**   terminals " << tc << " (codes 1.." << tc << ", " << g.token_class_count << " token classes, "
      << "end marker " << tc << "), nonterminals " << nn << " (codes " << fnt << ".." << fnt + static_cast<int>(nn) - 1
      << "),\n"
      << "**   productions " << g.productions.size() << ", actions " << g.actions.size() << ", prediction entries "
      << pk.table.size() << ", insertion-string entries " << ins_strings.size() << ".\n"
      << "** Symbols in productions: 1.." << tc << " terminal, " << fnt << "+i nonterminal i, -k action k.\n"
      << "*/\n"
      << "#include \"abi/grammar_descriptor.h\"\n\n"
      << "namespace {\n\n";

    o << "/* Nonterminals: index, code, insertion cost, cheapest insertion string.\n";
    for (size_t i = 0; i < nn; ++i) {
        o << "**   " << i << " " << fnt + static_cast<int>(i) << " " << g.nonterminals[i] << "  cost " << a.insert_cost[i]
          << ":";
        for (int t : a.insert_string[i]) o << " " << c_comment_safe(g.terminals[t - 1].name);
        o << "\n";
    }
    o << "*/\n\n";

    o << "/* 1. Productions: per production its length n, then its n symbols last first (ready to push).\n"
      << "**    Production p occupies gt_productions[gt_prod_start[p]] .. + n. */\n";
    emit_array(o, "int16_t", "gt_productions", prods, prod_notes, prod_rows);
    o << "/* 2. Start of production p in gt_productions (index of its length). */\n";
    emit_array(o, "int16_t", "gt_prod_start", prod_start);
    o << "/* 3. Left-hand side of production p, as nonterminal index. */\n";
    emit_array(o, "int16_t", "gt_prod_lhs", prod_lhs);
    o << "/* 4. Prediction: e = gt_predict[gt_predict_base[i] + t] for nonterminal i and lookahead t.\n"
      << "**    e = p + 1: production p, t begins it; e = -(p + 1): empty production p, t follows i.\n"
      << "**    Valid only when gt_prod_lhs[|e| - 1] == i and the index lies inside the table;\n"
      << "**    anything else is a syntax error. */\n";
    emit_array(o, "int16_t", "gt_predict", pk.table);
    o << "/* 5. Base of nonterminal i in gt_predict. */\n";
    emit_array(o, "int16_t", "gt_predict_base", pk.base);
    o << "/* 6. Kind of action k (entry k - 1).\n";
    for (const Action &act : g.actions) o << "**   " << act.number << " " << symbol_name(g, Symbol{SymKind::action, act.number}) << " kind " << act.kind << "\n";
    o << "*/\n";
    emit_array(o, "int16_t", "gt_action_kind", act_kind);
    o << "/* 7. Arguments of action k (entry k - 1): index in gt_args, -1 for none. */\n";
    emit_array(o, "int16_t", "gt_action_args", act_arg_index);
    o << "/* 8. Action arguments: at each index a count c, then c values. */\n";
    emit_array(o, "int16_t", "gt_args", args);
    o << "/* 9. Keyword list: the text of each terminal in code order, preceded by its length byte. */\n";
    emit_array(o, "uint8_t", "gt_keywords", kw);
    o << "/* 10. Start of the text of terminal entry j in gt_keywords (index of its length byte). */\n";
    emit_array(o, "int16_t", "gt_keyword_start", kw_start);
    o << "/* 11. Terminal code of keyword-list entry j. */\n";
    emit_array(o, "int16_t", "gt_keyword_code", kw_code);
    o << "/* 12. Deletion cost of terminal t (entry t - 1); " << NEVER_COST << " never. */\n";
    emit_array(o, "uint8_t", "gt_delete_cost", del);
    o << "/* 13. Insertion cost of terminal t (entry t - 1), then of nonterminal i (entry " << tc
      << " + i); " << NEVER_COST << " never. */\n";
    emit_array(o, "uint8_t", "gt_insert_cost", ins);
    o << "/* 14. Cheapest insertion string of nonterminal i: index in gt_insert_strings. */\n";
    emit_array(o, "int16_t", "gt_insert_index", ins_index);
    o << "/* 15. Cheapest insertion strings: at each index a count c, then c terminal codes. */\n";
    emit_array(o, "int16_t", "gt_insert_strings", ins_strings);

    o << "}  // namespace\n\n"
      << "extern const grammar_tables statement_grammar = {\n"
      << "    " << fnt << ",   /* first_nonterm     */\n"
      << "    " << tc << ",   /* terminal_count    */\n"
      << "    " << nn << ",   /* nonterminal_count */\n"
      << "    " << g.productions.size() << ",  /* production_count  */\n"
      << "    " << g.actions.size() << ",   /* action_count      */\n"
      << "    " << pk.table.size() << ",  /* predict_count     */\n"
      << "    " << ins_strings.size() << ",   /* insert_count      */\n"
      << "    " << nn + g.token_class_count << ",   /* extra_count       */\n"
      << "    {gt_productions, gt_prod_start, gt_prod_lhs, gt_predict, gt_predict_base,\n"
      << "     gt_action_kind, gt_action_args, gt_args, gt_keywords, gt_keyword_start,\n"
      << "     gt_keyword_code, gt_delete_cost, gt_insert_cost, gt_insert_index, gt_insert_strings},\n"
      << "};\n";
    return o.str();
}

}  // namespace grammar_gen
