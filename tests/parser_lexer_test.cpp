/*
** The lexer and the step splitter: token classes with their values and program
** positions, keywords without regard to case (NORMLEN and longer words beginning with
** it), lexical errors, and steps cut at RUN;, at the next procedure statement and at
** the end of the program, with quotes and comments respected.
*/
#include <gtest/gtest.h>

#include <sstream>

#include "parser_harness.h"
#include "zyn/core/host_core.h"
#include "zyn/parser/lexer.h"

using namespace parser_test;
using namespace zyn::parser;

namespace {

// Lexes source text with a vocabulary taken from the local grammar descriptor and compares the
// tokens, the logged messages and the failed flag of the parse context. The fixture needs no host
// for this: the log sink points at a string stream, and Diagnostics works on a bare parse context.
// The SplitSteps tests hand whole program text to the splitter and compare the steps and the error
// list it fills. The ParserServices tests call the host's routine table, so they run inside a
// TestHost step.
class LexerTest : public ::testing::Test {
protected:
    // The order of these members matters: g is built from gd, v from g and diag from the address
    // of pc, and members are initialised in the order they are declared.
    grammar_descriptor gd = local_descriptor();
    GrammarView g{gd};
    Vocabulary v{g};
    std::ostringstream log;
    parse_context pc{};
    Diagnostics diag{&pc};

    void SetUp() override { zyn::set_log_sink(&log); }
    // The sink is a pointer to this fixture's stream, so it is taken back before the stream is
    // destroyed.
    void TearDown() override { zyn::set_log_sink(nullptr); }

    std::vector<Token> lex_text(const std::string &text, Position first = {1, 1}) { return lex(text, first, v, diag); }
    // Turns a terminal code back into its name, so that the tables below need no code numbers.
    std::string name_of(int code) const { return g.terminal_text(code); }
};

TEST_F(LexerTest, TokenClassesAndValues)
{
    // One source text that must give exactly one token: its terminal, its text without quotes and
    // suffix, and its number, which is 0 where the token carries none.
    struct Case {
        const char *text;
        const char *terminal;
        const char *value;
        double number;
    };
    // Dates count days from 01jan1970, so '31Dec1969'D is -1, and 29feb2000 is 30 * 365 + 7 leap
    // days + 31 + 28 = 11016. Times count seconds from midnight (10:30 is 10 * 3600 + 30 * 60 =
    // 37800) and datetimes seconds from the start of 1970 (one day and one second is 86401). The
    // NORMLEN rows mark the border: a longer word still matches, while normle, one letter short,
    // is an ordinary name.
    const Case cases[] = {
        {"cust_1", "NAMEX", "cust_1", 0},
        {"'my data'n", "VLITERAL", "my data", 0},
        {"'it''s'", "QS", "it's", 0},
        {"\"a;b\"", "QS", "a;b", 0},
        {"''", "QS", "", 0},
        {"42", "INT", "42", 42},
        {"2.5", "NBR", "2.5", 2.5},
        {".5", "NBR", ".5", 0.5},
        {"5.", "NBR", "5.", 5},
        {"1e3", "NBR", "1e3", 1000},
        {"2E-1", "NBR", "2E-1", 0.2},
        {"'01jan1970'd", "DATE", "01jan1970", 0},
        {"'31Dec1969'D", "DATE", "31Dec1969", -1},
        {"'29feb2000'd", "DATE", "29feb2000", 11016},
        {"'1jan70'd", "DATE", "1jan70", 0},
        {"'10:30't", "TIME", "10:30", 37800},
        {"'23:59:59't", "TIME", "23:59:59", 86399},
        {"'02jan1970:00:00:01'dt", "DATETIME", "02jan1970:00:00:01", 86401},
        {"work.tx", "COMPOUND", "work.tx", 0},
        {"a.b.c.d", "COMPOUND", "a.b.c.d", 0},
        {"best12.", "FMT", "best12.", 0},
        {"f8.2", "FMT", "f8.2", 0},
        {"$char10.", "FMT", "$char10.", 0},
        {".", "MISSING", ".", 0},
        {";", "ENDJB", ";", 0},
        {"(", "(", "(", 0},
        {"=", "=", "=", 0},
        {"minsz", "MINSZ", "minsz", 0},
        {"CarTrec", "CARTREC", "CarTrec", 0},
        {"normlen", "NORMLEN$", "normlen", 0},
        {"NORMLENGTH", "NORMLEN$", "NORMLENGTH", 0},
        {"norm", "NORM", "norm", 0},
        {"normle", "NAMEX", "normle", 0},
        {"_char_", "_CHAR_", "_char_", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Token> t = lex_text(c.text);
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(name_of(t[0].code), c.terminal);
        EXPECT_EQ(t[0].text, c.value);
        // The spelling keeps the source text as written, quotes, suffix and case included, unlike
        // the text above.
        EXPECT_EQ(t[0].spelling, c.text);
        EXPECT_DOUBLE_EQ(t[0].number, c.number);
        EXPECT_FALSE(t[0].reported);
    }
    EXPECT_EQ(diag.error_count(), 0) << log.str();
    // The vocabulary is asked in upper case, yet the word lexed in lower case must carry the same
    // keyword code.
    EXPECT_EQ(lex_text("_all_")[0].keyword, v.keyword("_ALL_"));
}

TEST_F(LexerTest, PositionsCountFromTheStepsPlaceInTheProgram)
{
    std::vector<Token> t = lex_text("cartrec data=tx\n  /* a\ncomment */ minsz=2;", Position{5, 3});
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t[0].at.line, 5);
    EXPECT_EQ(t[0].at.column, 3);
    EXPECT_EQ(t[1].at.column, 11);   // data
    EXPECT_EQ(t[3].at.column, 16);   // tx
    EXPECT_EQ(t[4].at.line, 7);      // minsz after the comment
    EXPECT_EQ(t[4].at.column, 12);
}

TEST_F(LexerTest, LexicalErrorsAreReportedWhereTheyAre)
{
    struct Case {
        const char *text;
        const char *message;
    };
    // Messages are searched for as substrings, so an entry may give just the part that matters.
    const Case cases[] = {
        {"a # b", "ERROR: line 1, column 3: the character '#' cannot be used here."},
        {"id kündé;", "ERROR: line 1, column 4: the name kündé has characters other than letters A to Z, digits and _; "
                      "write it as a name literal: 'kündé'n."},
        {"x \xC3\xA9 y", "ERROR: line 1, column 3: the name \xC3\xA9 has characters other than"},
        {"'open", "ERROR: line 1, column 1: the quoted string is not closed (' is missing)."},
        {"x /* open", "ERROR: line 1, column 3: the comment is not closed (*/ is missing)."},
        {"'32jan2020'd", "ERROR: line 1, column 1: '32jan2020'D is not a valid date (ddMONyyyy, as in '01jan2020'd)."},
        {"'25:00't", "is not a valid time"},
        {"'01jan2020'dt", "is not a valid datetime"},
        {"''n", "a name literal cannot be empty."},
        {"1e999", "the number 1e999 is too large."},
        {"$char", "a format name that begins with $ ends with a period"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // All cases share one log and one context; without this reset the traces of an earlier
        // case could satisfy the checks of a later one.
        log.str("");
        pc.failed = 0;
        lex_text(c.text);
        EXPECT_NE(log.str().find(c.message), std::string::npos) << log.str();
        EXPECT_EQ(pc.failed, 1);
    }
}

/* --- steps --------------------------------------------------------------------------- */

TEST(SplitSteps, StepsAndTheirText)
{
    // Five steps in six lines. The word proc is cut off, so the first step starts at column 6;
    // RUN; is not part of a step's text either. The ; and run; inside quotes or a comment cut
    // nothing, and the last step needs neither RUN; nor a semicolon.
    std::vector<std::string> errors;
    std::vector<zyn::StepText> s = zyn::split_steps(
        "proc cartrec data=a; id x; run;\n"
        "cartrec data='b;run;' /* ; run; */ out=c;\n"
        "  target t;\n"
        "CARTREC data=d;\n"
        "PROC other x=1; run;\n"
        "cartrec data=e",
        &errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].procedure, "CARTREC");
    EXPECT_EQ(s[0].text, "cartrec data=a; id x;");
    EXPECT_EQ(s[0].first_line, 1);
    EXPECT_EQ(s[0].first_column, 6);
    EXPECT_EQ(s[1].text, "cartrec data='b;run;' /* ; run; */ out=c;\n  target t;");
    EXPECT_EQ(s[1].first_line, 2);
    EXPECT_EQ(s[1].first_column, 1);
    EXPECT_EQ(s[2].text, "CARTREC data=d;");
    // The procedure name is raised to upper case while the text stays as written.
    EXPECT_EQ(s[3].procedure, "OTHER");
    EXPECT_EQ(s[3].text, "other x=1;");
    EXPECT_EQ(s[4].text, "cartrec data=e");
    EXPECT_EQ(s[4].first_line, 6);
}

TEST(SplitSteps, TextOutsideAnyStepIsReported)
{
    // RUN; and a lone ; between steps give no error, so the list holds three entries only.
    std::vector<std::string> errors;
    std::vector<zyn::StepText> s = zyn::split_steps("id x;\n\n  target y; run;\ncartrec; run; ; run; /* c */ proc;", &errors);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, "cartrec;");
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "line 1, column 1: \"id x;\" is outside any step and is ignored; a step begins with CARTREC.",
                          "line 3, column 3: \"target y;\" is outside any step and is ignored; a step begins with CARTREC.",
                          "line 4, column 30: PROC must be followed by the name of a procedure: proc;",
                      }));
    EXPECT_TRUE(zyn::split_steps("  /* only a comment */ \n", &errors).empty());
}

/* --- the other routines of the parser ------------------------------------------------ */

TEST(ParserServices, ItemTextAndComponents)
{
    zyn::test::TestHost host;
    host.run_in_step([] {
        // The text is padded with blanks up to the buffer size or cut to it, and the result is the
        // number of characters taken from the item: 3 of 6, then 2 of 2. No terminating null is
        // relied on, hence the explicit lengths.
        parse_item item{"abc", 3, {}};
        char buf[6];
        EXPECT_EQ(hs()->item_text(&item, buf, 6, 1), 3);
        EXPECT_EQ(std::string(buf, 6), "abc   ");
        EXPECT_EQ(hs()->item_text(&item, buf, 2, 1), 2);
        EXPECT_EQ(std::string(buf, 2), "ab");

        // The same table must give the same component again, and the two tables must give
        // different ones.
        void *a = nullptr, *b = nullptr, *again = nullptr;
        EXPECT_EQ(hs()->component_create(hs()->parser_tables, &a, g_host->task, g_module_handle), 0);
        EXPECT_EQ(hs()->component_create(hs()->parser_actions, &b, g_host->task, g_module_handle), 0);
        EXPECT_EQ(hs()->component_create(hs()->parser_tables, &again, g_host->task, g_module_handle), 0);
        EXPECT_NE(a, nullptr);
        EXPECT_NE(b, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(a, again);
        // The address of a local variable is neither of the two tables, so creation has to fail.
        void *bad = &a;
        EXPECT_TRUE(host_failed(hs()->component_create(&bad, &bad, g_host->task, g_module_handle)));
        EXPECT_NE(hs()->parser_work_area(), nullptr);
    });
}

TEST(ParserServices, ParseRunWithoutStatementsReportsIt)
{
    // The step is run without a program, so parse_run finds no statements: it must set failed and
    // leave no record.
    zyn::test::TestHost host;
    host.run_in_step([] {
        grammar_descriptor *gd = build_grammar();
        parse_context pc{};
        hs()->parse_run(gd, &pc, 0, 0, 0, 0);
        EXPECT_EQ(pc.failed, 1);
        EXPECT_EQ(pc.record, nullptr);
    });
    EXPECT_NE(host.log().find("There are no statements to parse"), std::string::npos) << host.log();
}

}  // namespace
