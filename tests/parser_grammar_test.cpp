/*
** The grammar descriptor as build_grammar hands it over, checked against what the
** grammar file declares; the allocation failure; and the generator, which refuses a
** grammar that is not LL(1) or names what it does not declare.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parser_harness.h"
#include "zyn/parser/grammar_view.h"

using namespace parser_test;
using zyn::parser::GrammarView;
using zyn::parser::INFINITE_COST;

namespace {

/* The terminals as statements.grammar declares them, read here independently of the
   generator: code order, text in the keyword list, repair costs, token classes. */
struct DeclaredTerminal {
    std::string name, text;
    int delete_cost = 0, insert_cost = 0;
};
struct DeclaredGrammar {
    std::vector<DeclaredTerminal> terminals;   /* index code - 1 */
    int token_classes = 0;
    int code(const std::string &name) const
    {
        for (size_t i = 0; i < terminals.size(); ++i)
            if (terminals[i].name == name) return static_cast<int>(i) + 1;
        return 0;
    }
};

DeclaredGrammar read_declared_terminals()
{
    std::ifstream f(std::string(ZYN_TEST_DATA) + "/../../zyncartr/syntax/statements.grammar");
    EXPECT_TRUE(f.good()) << "statements.grammar not found";
    DeclaredGrammar g;
    int default_delete = 0, default_insert = 0;
    std::string line;
    while (std::getline(f, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string directive;
        in >> directive;
        auto costs = [&](int &del, int &ins) {
            std::string word;
            while (in >> word) {
                int v;
                in >> v;
                (word == "delete" ? del : ins) = v;
            }
        };
        if (directive == "%default") {
            costs(default_delete, default_insert);
            continue;
        }
        if (directive != "%token" && directive != "%punct" && directive != "%keyword" && directive != "%end") continue;
        int code;
        std::string name;
        in >> code >> name;
        EXPECT_EQ(code, static_cast<int>(g.terminals.size()) + 1) << line;
        auto unquote = [](std::string t) { return t.size() >= 2 && t[0] == '"' ? t.substr(1, t.size() - 2) : t; };
        DeclaredTerminal t{unquote(name), unquote(name), default_delete, default_insert};
        std::streampos at = in.tellg();
        std::string maybe_text;
        if (in >> maybe_text && maybe_text[0] == '"') t.text = unquote(maybe_text);
        else {
            in.clear();
            in.seekg(at);
        }
        costs(t.delete_cost, t.insert_cost);
        if (directive == "%token") ++g.token_classes;
        g.terminals.push_back(t);
    }
    return g;
}

/* The descriptor build_grammar hands over agrees with the grammar file: its header, the
   keyword list in terminal-code order, the repair costs, the cheapest insertion strings
   and a prediction table whose every entry belongs to its nonterminal. */
TEST(GrammarDescriptor, AgreesWithTheGrammarFile)
{
    const DeclaredGrammar declared = read_declared_terminals();
    const int tc = static_cast<int>(declared.terminals.size());
    ASSERT_GT(tc, 0);
    zyn::test::TestHost host;
    grammar_descriptor copy{};
    host.run_in_step([&] { copy = *build_grammar(); });
    const grammar_descriptor &gd = copy;
    const grammar_tables &t = statement_grammar;
    EXPECT_EQ(gd.format, GD_FORMAT);
    EXPECT_EQ(gd.terminal_count, tc);
    EXPECT_EQ(gd.first_nonterm, tc + 1);
    EXPECT_EQ(gd.token_classes, declared.token_classes);
    EXPECT_EQ(gd.never_cost, GD_NEVER_COST);
    EXPECT_EQ(gd.predict_count, t.predict_count);
    EXPECT_EQ(gd.insert_count, t.insert_count);
    EXPECT_EQ(gd.extra_count, t.nonterminal_count + declared.token_classes);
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

    // The keyword list: every terminal's text in code order, each preceded by its length.
    const auto *kw = static_cast<const uint8_t *>(gd.table[GD_KEYWORDS]);
    const auto *start = static_cast<const int16_t *>(gd.table[GD_KEYWORD_START]);
    const auto *codes = static_cast<const int16_t *>(gd.table[GD_KEYWORD_CODE]);
    int expected_end = 0;
    for (int j = 0; j < tc; ++j) {
        EXPECT_EQ(codes[j], j + 1);
        EXPECT_EQ(start[j], expected_end);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(kw + start[j] + 1), kw[start[j]]),
                  declared.terminals[j].text);
        expected_end += 1 + static_cast<int>(declared.terminals[j].text.size());
    }

    // Costs as declared (127: never).
    GrammarView g(gd);
    auto cost = [](int c) { return c == GD_NEVER_COST ? INFINITE_COST : c; };
    for (int c = 1; c <= tc; ++c) {
        const DeclaredTerminal &d = declared.terminals[c - 1];
        EXPECT_EQ(g.delete_cost(c), cost(d.delete_cost)) << d.name;
        EXPECT_EQ(g.insert_cost(c), cost(d.insert_cost)) << d.name;
    }
    EXPECT_EQ(g.insert_cost(g.start_symbol()), INFINITE_COST);
    // Each nonterminal's cost is the cost of its cheapest string; a CHILD= clause is
    // inserted as CHILD = name.
    bool child_clause = false;
    const std::vector<int> child{declared.code("CHILD"), declared.code("="), declared.code("NAMEX")};
    for (int i = 0; i < g.nonterminal_count(); ++i) {
        int sym = g.first_nonterm() + i;
        int sum = 0;
        for (int c : g.insertion_string(sym)) sum += g.insert_cost(c);
        if (sym != g.start_symbol()) {
            EXPECT_EQ(g.insert_cost(sym), sum) << i;
        }
        if (g.insertion_string(sym) == child) child_clause = true;
    }
    EXPECT_TRUE(child_clause);

    // Every prediction belongs to its nonterminal and every production is predicted.
    std::vector<bool> predicted(static_cast<size_t>(g.production_count()), false);
    for (int i = 0; i < g.nonterminal_count(); ++i)
        for (int term = 1; term <= tc; ++term) {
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

/* Every action argument that names a slot names one the record has. */
TEST(GrammarDescriptor, ActionsNameSlotsTheRecordHas)
{
    zyn::test::TestHost host;
    grammar_descriptor copy{};
    host.run_in_step([&] { copy = *build_grammar(); });
    GrammarView g(copy);
    int slot_actions = 0;
    for (int k = 1; k <= g.action_count(); ++k) {
        int kind = g.action_kind(k);
        if (kind != ACT_VALUE_SLOT && kind != ACT_VAR_SLOT && kind != ACT_DS_SLOT) continue;
        ++slot_actions;
        ASSERT_FALSE(g.action_args(k).empty()) << "action " << k;
        int slot = g.action_args(k)[0];
        EXPECT_TRUE(slot >= 1 && slot <= SLOT_LAST) << "action " << k << " names slot " << slot;
    }
    EXPECT_GT(slot_actions, 0);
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
%const ONE 1
)";

TEST(GrammarGenerator, AcceptsAnLl1Grammar)
{
    GeneratorRun r = check_grammar(std::string(k_terminals) +
                                   "start : s \"$$$\" ; s : A @MARK(ONE, 2) NAMEX rest ENDJB ; rest : \"=\" NAMEX | %empty ;");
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
        {"start : s \"$$$\" ; s : A @MARK(TWO) ;", "unknown constant TWO"},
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
