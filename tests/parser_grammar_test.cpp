/*
** The grammar descriptor as build_grammar hands it over: its header, the keyword list
** in terminal-code order, the repair costs, the cheapest insertion strings and a
** prediction table whose every entry belongs to its nonterminal; the allocation
** failure; and the generator, which refuses a grammar that is not LL(1).
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "parser_harness.h"
#include "zyn/parser/grammar_view.h"

using namespace parser_test;
using zyn::parser::GrammarView;
using zyn::parser::INFINITE_COST;

namespace {

TEST(GrammarDescriptor, HeaderAndTables)
{
    zyn::test::TestHost host;
    grammar_descriptor copy{};
    host.run_in_step([&] { copy = *build_grammar(); });
    const grammar_descriptor &gd = copy;
    const grammar_tables &t = statement_grammar;
    EXPECT_EQ(gd.format, 1);
    EXPECT_EQ(gd.terminal_count, 67);
    EXPECT_EQ(gd.first_nonterm, 68);
    EXPECT_EQ(gd.token_classes, 19);
    EXPECT_EQ(gd.never_cost, 127);
    EXPECT_EQ(gd.predict_count, t.predict_count);
    EXPECT_EQ(gd.insert_count, t.insert_count);
    EXPECT_EQ(gd.extra_count, t.nonterminal_count + 19);
    EXPECT_EQ(gd.service_a, nullptr);
    EXPECT_EQ(gd.service_b, nullptr);
    EXPECT_EQ(gd.work_handle, nullptr);
    for (int i = 0; i < GD_TABLE_COUNT; ++i) EXPECT_EQ(gd.table[i], t.table[i]) << i;
    // All bytes but the header are zero.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&gd);
    for (size_t i = offsetof(grammar_descriptor, pad_134); i < sizeof gd; ++i)
        if (i < offsetof(grammar_descriptor, token_classes) || i >= offsetof(grammar_descriptor, token_classes) + 4) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }

    // The keyword list: 67 texts in code order, 450 bytes in all.
    const char *words[] = {"ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME",
                           "MISSING", "VLITERAL", "CATNAME", "ZYNDS", "RESERVED1", "RESERVED2", "RESERVED3",
                           "RESERVED4", "RESERVED5", "(", ")", "-", "/", ":", "=", "ALL_CUST", "ALL_ID", "CHAR",
                           "CHARACTER", "CHILD", "CONF", "CUSTOMER", "DATA", "DIMENSION", "HIERARCHY", "ID",
                           "INCLUDE", "ITEMSEP", "ITEM_PRFX", "LEVEL", "MAXSZ", "CARTREC", "MINSZ", "NOMISS",
                           "NORHS", "NORM", "NORMLEN$", "NO_RHS", "NUMERIC", "NUMRULES", "OUT", "PARENT", "RULE",
                           "RULES", "RULESEP", "RULE_ID", "SAME", "SEQUENCE", "SORTBY", "SUPPORT", "TARGET",
                           "WINDOW", "_ALL_", "_CHARACTER_", "_CHAR_", "_NUMERIC_", "$$$"};
    const auto *kw = static_cast<const uint8_t *>(gd.table[GD_KEYWORDS]);
    const auto *start = static_cast<const int16_t *>(gd.table[GD_KEYWORD_START]);
    const auto *codes = static_cast<const int16_t *>(gd.table[GD_KEYWORD_CODE]);
    for (int j = 0; j < 67; ++j) {
        EXPECT_EQ(codes[j], j + 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(kw + start[j] + 1), kw[start[j]]), words[j]);
    }
    EXPECT_EQ(start[66] + 1 + kw[start[66]], 450);

    // Costs.
    GrammarView g(gd);
    for (int c = 1; c <= 67; ++c) {
        std::string w = words[c - 1];
        bool valued = w == "NAMEX" || w == "QS" || w == "INT" || w == "NBR" || w == "COMPOUND" || w == "FMT" ||
                      w == "DATE" || w == "TIME" || w == "DATETIME" || w == "MISSING";
        int del = w == "$$$" ? INFINITE_COST : valued ? 50 : 10;
        int ins = w == "NAMEX" ? 1 : (w == "QS" || w == "INT") ? 2 : w == "FMT" ? 3 : w == "NBR" ? 4
                  : w == "COMPOUND" ? 5 : (w == "DATE" || w == "TIME" || w == "DATETIME" || w == "MISSING") ? 50
                  : w == "$$$" ? INFINITE_COST : 10;
        EXPECT_EQ(g.delete_cost(c), del) << w;
        EXPECT_EQ(g.insert_cost(c), ins) << w;
    }
    EXPECT_EQ(g.insert_cost(g.start_symbol()), INFINITE_COST);
    // Each nonterminal's cost is the cost of its cheapest string; a CHILD= clause is 21.
    bool child_clause = false;
    for (int i = 0; i < g.nonterminal_count(); ++i) {
        int sym = g.first_nonterm() + i;
        int sum = 0;
        for (int c : g.insertion_string(sym)) sum += g.insert_cost(c);
        if (sym != g.start_symbol()) {
            EXPECT_EQ(g.insert_cost(sym), sum) << i;
        }
        std::vector<int> child{30, 25, 2};
        if (g.insertion_string(sym) == child) {
            child_clause = true;
            EXPECT_EQ(g.insert_cost(sym), 21);
        }
    }
    EXPECT_TRUE(child_clause);

    // Every prediction belongs to its nonterminal and every production is predicted.
    std::vector<bool> predicted(static_cast<size_t>(g.production_count()), false);
    for (int i = 0; i < g.nonterminal_count(); ++i)
        for (int term = 1; term <= 67; ++term) {
            int p = g.predict(i, term);
            if (p < 0) continue;
            EXPECT_EQ(g.production(p).lhs, i);
            predicted[static_cast<size_t>(p)] = true;
        }
    for (size_t p = 0; p < predicted.size(); ++p) EXPECT_TRUE(predicted[p]) << p;
    EXPECT_EQ(g.production_count(), t.production_count);
    EXPECT_EQ(g.action_count(), t.action_count);
    EXPECT_EQ(g.nonterminal_count(), t.nonterminal_count);
}

TEST(GrammarDescriptor, AllocationFailureEndsWith1016)
{
    zyn::test::TestHost host;
    int code = host.run_in_step([] { build_grammar(); }, {{"FAILALLOC", "1"}});
    EXPECT_EQ(code, END_NO_MEMORY);
}

/* --- the generator ------------------------------------------------------------------- */

struct GeneratorRun {
    int status;
    std::string output;
};

GeneratorRun check_grammar(const std::string &text)
{
    /* ctest runs the tests of this program in parallel processes: each process its own
       files, or one test reads the grammar another is writing. */
    std::string base = testing::TempDir() + "/parser_grammar_test." + std::to_string(getpid());
    std::string in = base + ".grammar", out = base + ".out";
    std::ofstream(in) << text;
    std::string cmd = std::string(ZYN_BIN_DIR) + "/grammar_gen --check " + in + " > " + out + " 2>&1";
    int rc = std::system(cmd.c_str());
    std::ifstream f(out);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(in.c_str());
    std::remove(out.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, s};
}

const char *k_terminals = R"(
%token 1 ENDJB
%token 2 NAMEX delete 50 insert 1
%punct 3 "="
%keyword 4 A
%keyword 5 B
%end 6 "$$$" delete 127 insert 127
%action MARK 1
)";

TEST(GrammarGenerator, AcceptsAnLl1Grammar)
{
    GeneratorRun r = check_grammar(std::string(k_terminals) +
                                   "start : s \"$$$\" ; s : A @MARK(1) NAMEX rest ENDJB ; rest : \"=\" NAMEX | %empty ;");
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(GrammarGenerator, RefusesConflictsAndMistakes)
{
    struct Case {
        const char *rules;
        const char *message;
    };
    const Case cases[] = {
        // Two alternatives begin with A.
        {"start : s \"$$$\" ; s : A NAMEX ENDJB | A \"=\" ENDJB ;", "LL(1) conflict in s on A"},
        // An empty alternative whose FOLLOW meets another alternative's FIRST.
        {"start : s \"$$$\" ; s : A opt NAMEX ENDJB ; opt : NAMEX | %empty ;", "LL(1) conflict in opt on NAMEX"},
        // Left recursion.
        {"start : s \"$$$\" ; s : s A | B ;", "LL(1) conflict in s on B"},
        {"start : s \"$$$\" ; s : A t ;", "nonterminal t is used but has no rule"},
        {"start : s \"$$$\" ; s : A ; u : B ;", "nonterminal u cannot be reached"},
        {"start : s \"$$$\" ; s : A s ;", "nonterminal s derives no string of terminals"},
        {"start : s ; s : A ;", "the start rule must end with the end marker"},
        {"start : s \"$$$\" ; s : A @NOPE ;", "unknown action NOPE"},
        {"start : s \"$$$\" ; s : A C ;", "unknown terminal C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        GeneratorRun r = check_grammar(std::string(k_terminals) + c.rules);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    GeneratorRun order = check_grammar("%token 2 NAMEX\n");
    EXPECT_EQ(order.status, 1);
    EXPECT_NE(order.output.find("terminal codes must run 1, 2, 3"), std::string::npos) << order.output;
}

}  // namespace
