/*
** Least-cost repair of syntax errors: the repair chosen for a table of broken
** statements and its message, parsing going on to find a later error, repaired token
** streams that parse without error, and the planner's cost against a brute-force
** search over small edits.
*/
#include <gtest/gtest.h>

#include <random>

#include "parser_harness.h"
#include "zyn/parser/repair.h"
#include "zyn/parser/trace.h"
#include "zyn/parser/vocabulary.h"

using namespace parser_test;
using zyn::parser::GrammarView;
using zyn::parser::INFINITE_COST;
using zyn::parser::LookaheadToken;
using zyn::parser::Production;
using zyn::parser::Repair;
using zyn::parser::RepairPlanner;

namespace {

// Checks repairs from the outside in. The RepairTest programs run in a host with three small data
// sets, and the ERROR lines and slots are compared. Traced runs are turned back into source by
// matched_terminals and source_of and parsed a second time, which shows that the repaired token
// stream is itself acceptable. PlannerTest needs no host: it drives the prediction table with a
// small stack machine up to the first error, asks RepairPlanner for a repair there and compares
// its cost with an exhaustive search.
class RepairTest : public zyn::test::HostTest {
protected:
    void SetUp() override
    {
        // Column order gives the variable numbers: item is the third column, which a test below
        // expects as variable 3. No column is called qtyx.
        host.write_file("tx.csv", "cust,store,item,qty,t\na,n,apple,1,10\n");
        host.write_file("rules.csv", "rule,ruleid\nA,1\n");
        host.write_file("dim.csv", "child,parent\na,b\n");
    }
};

/* Each program ends with a statement whose variable is not in WORK.TX: its error shows
   that parsing went on after the repair. */
TEST_F(RepairTest, RepairsAndTheirMessages)
{
    // The errors are the complete list in log order, so an extra message fails a case just as a
    // missing one does.
    struct Case {
        const char *program;
        std::vector<std::string> errors;
    };
    const std::string later = "ERROR: line 2, column 8: variable QTYX is not in data set WORK.TX.";
    // Where the token found is dropped, the message ends with "reading on after"; where terminals
    // are only inserted in front of it, that part is absent. One repair can lead to the next
    // error: in "id cust store - - -;" two dashes may stand together, so the third, at column 36,
    // is the first error. The name assumed before it makes that dash legal, and the ; at column 37
    // then lacks a name of its own.
    const Case cases[] = {
        {"cartrec data=tx minsz 5;",   // insertion
         {"ERROR: line 1, column 23: expected = after MINSZ, found integer 5.", later}},
        {"cartrec data=tx maxsz=2.5;",   // deletion, then insertion
         {"ERROR: line 1, column 23: expected an integer after =, found number 2.5; reading on after 2.5.", later}},
        {"cartrec data=tx out=;", {"ERROR: line 1, column 21: expected a name after =, found ;.", later}},
        {"cartrec data=tx include=all_cust;",
         {"ERROR: line 1, column 24: expected one of ALL_CUST or ALL_ID after INCLUDE, found =; reading on after =.", later}},
        {"cartrec data=tx; rules data=rules sortby conf support;",
         {"ERROR: line 1, column 47: expected SORTBY after CONF, found SUPPORT.", later}},
        {"cartrec data=tx; target item / nomis;",
         {"ERROR: line 1, column 32: expected NOMISS after /, found name nomis; reading on after nomis.", later}},
        {"cartrec data=tx; id cust -;", {"ERROR: line 1, column 27: expected a name after -, found ;.", later}},
        {"cartrec data=tx; id cust ) store;",
         {"ERROR: line 1, column 26: expected one of ;, a name, a name literal, -, /, :, _ALL_, _CHARACTER_, _CHAR_ "
          "or _NUMERIC_ after cust, found ); reading on after ).",
          later}},
        {"cartrec data=tx; hierarchy h1 h2;",
         {"ERROR: line 1, column 28: expected DATA = after HIERARCHY, found name h1.", later}},
        {"cartrec data=tx; hierarchy data=;", {"ERROR: line 1, column 33: expected a name after =, found ;.", later}},
        {"cartrec data=tx; rules data=rules itemsep=',';",
         {"ERROR: line 1, column 35: expected one of ;, (, DATA, ITEM_PRFX, NUMRULES, RULE, RULE_ID or SORTBY after "
          "rules, found ITEMSEP; reading on after ITEMSEP.",
          later}},
        {"cartrec data=tx; rules data=rules rule=rule rulesep='>' itemsep=',';",
         {"ERROR: line 1, column 57: expected one of ;, DATA, ITEM_PRFX, NUMRULES, RULE, RULE_ID or SORTBY after '>', "
          "found ITEMSEP; reading on after ITEMSEP.",
          later}},
        {"cartrec data=tx; dimension child=child data=dim;",
         {"ERROR: line 1, column 28: expected DATA after DIMENSION, found CHILD; reading on after CHILD.",
          "ERROR: line 1, column 40: expected one of ;, CHILD, LEVEL or PARENT after child, found DATA; reading on after DATA.",
          later}},
        {"cartrec data=tx; targt item;",
         {"ERROR: line 1, column 18: expected one of CUSTOMER, DIMENSION, HIERARCHY, ID, CARTREC, RULES, SEQUENCE or "
          "TARGET, found name targt.",
          later}},
        {"cartrec data=tx; ) ;",
         {"ERROR: line 1, column 18: expected one of CUSTOMER, DIMENSION, HIERARCHY, ID, CARTREC, RULES, SEQUENCE or "
          "TARGET, found ); reading on after ).",
          later}},
        {"cartrec data=tx; sequence t same=;", {"ERROR: line 1, column 34: expected an integer after =, found ;.", later}},
        {"cartrec data=tx; id cust store - - -;",
         {"ERROR: line 1, column 36: expected a name after -, found -.",
          "ERROR: line 1, column 37: expected a name after -, found ;.", later}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        // The line break keeps the added statement's position the same whatever the length of the
        // program before it.
        ParseView v = parse_program(host, std::string(c.program) + "\ntarget qtyx;");
        EXPECT_TRUE(v.failed);
        EXPECT_EQ(errors_of(v.log), c.errors) << v.log;
    }
}

TEST_F(RepairTest, AMissingTerminatorAtTheEndOfTheStep)
{
    // The text ends at column 29, so the error stands one past it, at 30. The closing ; is missing
    // as well, but it gets no second message.
    ParseView v = parse_program(host, "cartrec data=tx minsz=3 maxsz");
    EXPECT_EQ(errors_of(v.log), (std::vector<std::string>{"ERROR: line 1, column 30: expected = and an integer after MAXSZ, "
                                                           "found the end of the statements."}))
        << v.log;
    EXPECT_EQ(v.slot[SLOT_MINSZ].number, 3);      // what was written stays
    EXPECT_FALSE(v.slot[SLOT_MAXSZ].given);       // the assumed integer is not a value
    ParseView t = parse_program(host, "cartrec data=tx; target item");
    EXPECT_EQ(errors_of(t.log), (std::vector<std::string>{"ERROR: line 1, column 29: expected ; after item, found the end of "
                                                           "the statements."}))
        << t.log;
    // This statement lacked only its terminator, so its variable list is kept.
    EXPECT_EQ(t.slot[SLOT_TARGET].vars, std::vector<int>{3});
}

TEST_F(RepairTest, AssumedValuesCauseNoSecondError)
{
    // The repair takes `tx` as the data set of an assumed DATA=; it is not opened, and
    // the variables of the procedure's DATA= are then not looked up either.
    ParseView v = parse_program(host, "cartrec id tx; target nothere; rules data=nope;");
    // One error is for ID and one for the data set NOPE. The count is what shows that NOTHERE is
    // passed over in silence, while a data set written in a later statement is still checked.
    EXPECT_EQ(errors_of(v.log).size(), 2u) << v.log;
    EXPECT_NE(v.log.find("found ID; reading on after ID."), std::string::npos) << v.log;
    EXPECT_NE(v.log.find("NOPE"), std::string::npos) << v.log;
    EXPECT_FALSE(v.slot[SLOT_DATA].given);
}

TEST_F(RepairTest, AStatementThatCannotBeRepairedIsSkipped)
{
    // More repairs than any statement needs: the rest of the statement is given up.
    std::string many = "cartrec data=tx;\nid";
    for (int i = 0; i < 60; ++i) many += " a -";
    many += " ;\ntarget qtyx;";
    ParseView v = parse_program(host, many);
    std::vector<std::string> e = errors_of(v.log);
    // At least one ordinary repair, the message that gives up and the later error. The index
    // e.size() - 2 below also depends on this check.
    ASSERT_GE(e.size(), 3u) << v.log;
    EXPECT_NE(e[e.size() - 2].find("its remaining words are not read."), std::string::npos) << v.log;
    EXPECT_EQ(e.back(), "ERROR: line 3, column 8: variable QTYX is not in data set WORK.TX.");
}

/* The terminals the driver matched, from the syntax trace; "" ends a statement. */
std::vector<std::string> matched_terminals(const std::string &log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // The prefix is 11 characters long, so the rest of the line is the terminal's name.
        if (line.rfind("SYN: match ", 0) == 0) out.push_back(line.substr(11));
        // A marker, not a terminal: it tells source_of to drop what it has gathered of the current
        // statement.
        if (line.find("the rest of the statement is skipped") != std::string::npos) out.push_back("#skipped");
    }
    return out;
}

/* A source text for the matched terminals; statements that were skipped are left out. */
std::string source_of(const std::vector<std::string> &terms)
{
    // Terminals that stand for a class of tokens have no text of their own, so each gets a sample
    // that lexes to the same terminal. Keywords and punctuation are not listed and are written as
    // their own names.
    const std::map<std::string, std::string> values = {
        {"ENDJB", ";"},       {"NAMEX", "x"},          {"QS", "'s'"},       {"INT", "1"},
        {"NBR", "1.5"},       {"COMPOUND", "a.b"},     {"FMT", "f8."},      {"DATE", "'01jan2020'd"},
        {"TIME", "'10:00't"}, {"DATETIME", "'01jan2020:10:00'dt"}, {"VLITERAL", "'x'n"}, {"MISSING", "."},
        {"NORMLEN$", "NORMLEN"}};
    // A statement is gathered in stmt and joins the result only at its end marker, so a skipped
    // one can still be thrown away whole.
    std::string all, stmt;
    for (const std::string &t : terms) {
        if (t == "#skipped") {
            stmt.clear();
            continue;
        }
        // The end marker has no source text; it becomes a line break.
        if (t == "$$$") {
            all += stmt + "\n";
            stmt.clear();
            continue;
        }
        // For example MINSZ, =, INT becomes "MINSZ = 1 ".
        auto it = values.find(t);
        stmt += (it != values.end() ? it->second : t) + " ";
    }
    return all;
}

// Tells syntax errors from others by their wording. The sample name x need not be a variable of
// any data set, so messages about unknown names must not count here.
bool has_syntax_error(const std::string &log)
{
    for (const std::string &e : errors_of(log))
        if (e.find(": expected ") != std::string::npos || e.find("cannot be read on") != std::string::npos) return true;
    return false;
}

TEST_F(RepairTest, RepairedTokenStreamsParseWithoutError)
{
    std::vector<std::string> programs = {
        "cartrec data=tx minsz 5 maxsz=2.5 out=; target item / nomis; id a - - ;",
        "cartrec data=tx; rules data=rules itemsep=',' rule=r rulesep='a' itemsep='b' sortby=conf;",
        "cartrec data=tx; dimension child=c data=dim level; hierarchy h1 (obs 5) h2; sequence ; ) ( ;",
        "cartrec data=tx include=all_cust normlen minsz = = 3; targt x y z; id _all_ - : x--;",
    };
    // And random token streams made of the language's words.
    const char *words[] = {"cartrec", "data", "=", "tx", "(", ")", ";", "-", "/", ":", "id", "target", "rules",
                           "sequence", "dimension", "hierarchy", "minsz", "5", "2.5", "'s'", "nomiss", "child",
                           "parent", "_all_", "numeric", "char", "sortby", "conf", "include", "all_id", "obs",
                           "keep", "'01jan2020'd", "rule", "itemsep", "rulesep", "same", "window", "out"};
    // The seed is fixed and the raw output is reduced with %, so each run tries the same programs,
    // 5 to 44 words after the first.
    std::mt19937 rng(7);
    for (int i = 0; i < 30; ++i) {
        std::string p = "cartrec";
        int n = 5 + static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) p += std::string(" ") + words[rng() % (sizeof(words) / sizeof(words[0]))];
        programs.push_back(p);
    }
    for (const std::string &p : programs) {
        SCOPED_TRACE(p);
        // The trace supplies the matched terminals. The text is handed over whole, because
        // splitting it into steps would cut it where a random cartrec begins a statement.
        ParseView first = parse_statements(host, p, zyn::parser::TRACE_SYN);
        std::string repaired = source_of(matched_terminals(first.log));
        SCOPED_TRACE(repaired);
        ParseView again = parse_statements(host, repaired);
        EXPECT_FALSE(has_syntax_error(again.log)) << again.log;
    }
}

/* --- the planner against brute force ---------------------------------------------- */

class PlannerTest : public ::testing::Test {
protected:
    grammar_descriptor gd = local_descriptor();
    GrammarView g{gd};
    zyn::parser::Vocabulary v{g};

    // Gives the terminal code for a word in the statement table below. The ; is asked for before
    // the one-character case, as it has a code of its own; an unknown keyword gives 0 and fails
    // the test.
    int code(const std::string &word) const
    {
        if (word == "NAMEX") return v.codes().namex;
        if (word == "INT") return v.codes().integer;
        if (word == "NBR") return v.codes().number;
        if (word == "QS") return v.codes().qs;
        if (word == ";") return v.codes().endjb;
        if (word.size() == 1) return v.punct(word[0]);
        int k = v.keyword(word);
        EXPECT_NE(k, 0) << word;
        return k;
    }

    /* Runs the stack over the codes; returns how many were matched. */
    size_t run(std::vector<int16_t> &stack, const std::vector<int> &codes) const
    {
        // The back of the stack is the top. A negative entry is popped without using up a code, a
        // terminal must equal the next code, and a nonterminal is replaced by the symbols of its
        // predicted production. On an error the stack is left as it stood there, with the
        // offending symbol still on top, which is the state the planner is given.
        size_t i = 0;
        while (!stack.empty() && i < codes.size()) {
            int x = stack.back();
            if (x < 0) {
                stack.pop_back();
                continue;
            }
            if (g.is_terminal(x)) {
                if (x != codes[i]) return i;
                stack.pop_back();
                ++i;
                continue;
            }
            int p = g.predict(g.nt_index(x), codes[i]);
            if (p < 0) return i;
            stack.pop_back();
            const Production &pr = g.production(p);
            // Appended as stored, so the last entry of pushed is the first to be read.
            stack.insert(stack.end(), pr.pushed.begin(), pr.pushed.end());
        }
        return i;
    }

    // The stack is taken by value, so a trial leaves the caller's stack as it was. Symbols may
    // remain on it afterwards; only the codes have to be used up.
    bool accepts_all(std::vector<int16_t> stack, const std::vector<int> &codes) const
    {
        return run(stack, codes) == codes.size();
    }
};

TEST_F(PlannerTest, CostEqualsTheBruteForceMinimum)
{
    // Each statement must contain an error, which the check on at below makes sure of.
    const char *statements[] = {
        "CARTREC DATA = NAMEX MINSZ INT ;",
        "CARTREC DATA = NAMEX MAXSZ = NBR ;",
        "CARTREC OUT = ;",
        "CARTREC INCLUDE = ALL_CUST ;",
        "TARGET NAMEX / NAMEX ;",
        "RULES SORTBY CONF SUPPORT ;",
        "ID NAMEX - ;",
        "HIERARCHY NAMEX NAMEX ;",
        "DIMENSION CHILD = NAMEX DATA = NAMEX ;",
        "SEQUENCE NAMEX SAME = ;",
        "RULES ITEMSEP = QS ;",
        "CARTREC ) ;",
    };
    const int end = g.end_code();
    for (const char *s : statements) {
        SCOPED_TRACE(s);
        std::vector<int> codes;
        std::istringstream in(s);
        for (std::string w; in >> w;) codes.push_back(code(w));
        // The end marker follows the statement as in real input, so there is a last token that a
        // repair can keep.
        codes.push_back(end);
        std::vector<int16_t> stack{static_cast<int16_t>(g.start_symbol())};
        // In the first statement the codes CARTREC to MINSZ match and the run stops at INT, so at
        // is 5 and rest is INT, ; and the end marker.
        size_t at = run(stack, codes);
        ASSERT_LT(at, codes.size()) << "no error";
        std::vector<int> rest(codes.begin() + static_cast<long>(at), codes.end());
        std::vector<LookaheadToken> look;
        for (int c : rest) look.push_back(LookaheadToken{{c}, c});
        RepairPlanner planner(g);
        Repair r = planner.plan(stack, look);
        // Without a repair, r.deleted could not be used as an index below.
        ASSERT_TRUE(r.found());

        // The repair lets the token kept be accepted.
        std::vector<int> repaired = r.inserted;
        // The token kept is the first one after those deleted. For MINSZ INT, inserting = and
        // deleting nothing gives the codes = INT.
        repaired.push_back(rest[static_cast<size_t>(r.deleted)]);
        EXPECT_TRUE(accepts_all(stack, repaired));

        // Brute force: up to 3 deletions, then up to 2 inserted terminals.
        int best = INFINITE_COST;
        // The summed cost of deleting the tokens before rest[k], so k is also the number of
        // deletions.
        int deleted = 0;
        for (size_t k = 0; k < 4 && k < rest.size(); ++k) {
            // Code 0 means no insertion. When a is 0, b stays 0 too, so a single inserted terminal
            // is tried once, as a.
            for (int a = 0; a <= g.terminal_count(); ++a)
                for (int b = 0; b <= (a == 0 ? 0 : g.terminal_count()); ++b) {
                    std::vector<int> y;
                    int cost = deleted;
                    for (int t : {a, b})
                        if (t != 0) {
                            y.push_back(t);
                            // The cap keeps sums with an infinite cost from growing past it. As
                            // best starts at the same value, a terminal that may never be inserted
                            // is dropped by the test below.
                            cost = std::min(INFINITE_COST, cost + g.insert_cost(t));
                        }
                    // Most pairs cannot beat the best cost so far and are passed over before the
                    // slower stack run.
                    if (cost >= best) continue;
                    y.push_back(rest[k]);
                    if (accepts_all(stack, y)) best = cost;
                }
            // Added only after rest[k] has been tried as the token kept, since deleting it counts
            // from the next round on.
            deleted = std::min(INFINITE_COST, deleted + g.delete_cost(rest[k]));
        }
        // The search covers small edits only, so its minimum is an upper bound: the planner may
        // find a longer but cheaper repair. Equality is required only when its repair lies within
        // the limits searched.
        EXPECT_LE(r.cost, best);
        if (r.inserted.size() <= 2 && r.deleted <= 3) {
            EXPECT_EQ(r.cost, best);
        }
    }
}

}  // namespace
