/*
** The statements as the host's parser reads them into the parse result: a step with
** every statement and option, the synonyms, the syntax errors the language defines,
** variable lists of all forms resolved against the right data set, integer bounds,
** number kinds, data set names, paths and options, and the errors that name a line and
** column.
*/
#include <gtest/gtest.h>

#include "parser_harness.h"

using namespace parser_test;

namespace {

// Feeds short programs to the host's statement parser and compares the plain values that come back
// with hand-worked ones. The fixture writes small CSV files before a test body runs. Its parse()
// passes the program to parse_program(), which runs a step, copies slots, flags and hierarchy into
// a ParseView, and adds the log. Expected variable numbers are 1-based column positions in those
// CSV headers, so reordering a header changes the expectations of many tests. Tables of cases run
// under SCOPED_TRACE, so a failure shows the input that caused it.
class Statements : public zyn::test::HostTest {
protected:
    void SetUp() override
    {
        // Variable numbers follow this header: cust 1, store 2, item 3, qty 4, t 5, x1 to x3 6 to
        // 8, label 9. The single row also settles the kinds: cust, store, item and label hold text
        // and count as character, the rest as numeric.
        host.write_file("tx.csv", "cust,store,item,qty,t,x1,x2,x3,label\na,n,apple,1,10,1,2,3,l\n");
        host.write_file("rules.csv", "rule,ruleid,conf\nA==>B,1,50\n");
        host.write_file("dim.csv", "child,parent,level\napple,fruit,1\n");
        for (const char *h : {"h1", "h2", "h3"}) host.write_file(std::string(h) + ".csv", "child,parent\napple,fruit\n");
    }
    // Statement text goes in as a whole program, so "proc" and "run;" may be left out, as most
    // cases here do. The name callback stays on, which is parse_program's default.
    ParseView parse(const std::string &program, int trace_mode = 0) { return parse_program(host, program, trace_mode); }
};

// A bare braced list cannot be an argument of EXPECT_EQ: the macro would split it at its commas
// and the comparison template could not deduce its type.
std::vector<int> nums(std::initializer_list<int> l) { return std::vector<int>(l); }

// Puts every option in one step so that slots filled from different data sets are checked side by
// side; a value landing in a neighbouring slot or looked up in the wrong data set shows up here.
TEST_F(Statements, EveryStatementAndOptionFillsItsSlotOrFlag)
{
    ParseView v = parse(
        "proc cartrec data=tx out=scored minsz=2 maxsz=50 norm normlen=0 no_rhs include all_cust;\n"
        "  customer cust store / nomiss;\n"
        "  target item / nomiss;\n"
        "  rules data=rules item_prfx='I_' rule=rule itemsep=',' rulesep='==>' rule_id=ruleid numrules=10\n"
        "        sortby conf sortby support;\n"
        "  sequence t same=1 window=5.5;\n"
        "  dimension data=dim child=child parent=parent level=level;\n"
        "  hierarchy data=h1 h2 h3;\n"
        "run;\n");
    // These two checks stop the test at once, because view_of() leaves every slot at its default
    // when there is no record and the checks below would then only add noise.
    ASSERT_FALSE(v.failed) << v.log;
    ASSERT_TRUE(v.has_record);
    EXPECT_EQ(v.slot[SLOT_DATA].ds, "WORK.TX");
    EXPECT_EQ(v.slot[SLOT_OUT].ds, "WORK.SCORED");
    EXPECT_FALSE(v.slot[3].given);
    EXPECT_EQ(v.slot[SLOT_RULES_DATA].ds, "WORK.RULES");
    EXPECT_EQ(v.slot[SLOT_DIM_DATA].ds, "WORK.DIM");
    EXPECT_EQ(v.slot[SLOT_ID].vars, nums({1, 2}));
    EXPECT_EQ(v.slot[SLOT_TARGET].vars, nums({3}));
    EXPECT_EQ(v.slot[SLOT_PARENT].vars, nums({2}));   // of DIM, not of TX
    EXPECT_EQ(v.slot[SLOT_CHILD].vars, nums({1}));
    EXPECT_EQ(v.slot[SLOT_LEVEL].vars, nums({3}));
    EXPECT_EQ(v.slot[SLOT_MINSZ].number, 2);
    EXPECT_EQ(v.slot[SLOT_MAXSZ].number, 50);
    EXPECT_EQ(v.slot[SLOT_NUMRULES].number, 10);
    EXPECT_FALSE(v.slot[14].given);   // slots 14 and 15: no statement fills them
    EXPECT_FALSE(v.slot[15].given);
    // An ungiven slot also reads as number 0, so NORMLEN=0 can be told from no NORMLEN= at all
    // only by the given mark.
    EXPECT_TRUE(v.slot[SLOT_NORMLEN].given);
    EXPECT_EQ(v.slot[SLOT_NORMLEN].number, 0);
    EXPECT_EQ(v.slot[SLOT_ITEM_PRFX].text, "I_");
    EXPECT_EQ(v.slot[SLOT_ITEMSEP].text, ",");
    EXPECT_EQ(v.slot[SLOT_RULESEP].text, "==>");
    EXPECT_EQ(v.slot[SLOT_SAME].number, 1);
    EXPECT_EQ(v.slot[SLOT_WINDOW].number, 5.5);
    EXPECT_EQ(v.slot[SLOT_RULE].vars, nums({1}));      // of RULES
    EXPECT_EQ(v.slot[SLOT_RULE_ID].vars, nums({2}));
    EXPECT_EQ(v.slot[SLOT_SEQUENCE].vars, nums({5}));
    // The whole set is compared, so a flag set by mistake fails as well as one that is lacking.
    // Both SORTBY options keep their flag; the second does not replace the first.
    EXPECT_EQ(v.flags, (std::set<int>{FLAG_NORM, FLAG_SORTBY_CONF, FLAG_SORTBY_SUPPORT, FLAG_ID_NOMISS,
                                      FLAG_TARGET_NOMISS, FLAG_NO_RHS, FLAG_INCLUDE_ALL}));
    // One DATA= with three names makes three hierarchy nodes, chained in the order written.
    EXPECT_EQ(v.hierarchy, (std::vector<std::string>{"WORK.H1", "WORK.H2", "WORK.H3"}));
    EXPECT_TRUE(errors_of(v.log).empty()) << v.log;
}

TEST_F(Statements, SynonymsGiveTheSameResult)
{
    const std::string head = "cartrec data=tx out=o; ";
    struct Pair {
        const char *a;
        const char *b;
    };
    // The two programs of a pair differ only in spelling. The last pair differs in letter case
    // alone, for keywords as well as for data set and variable names.
    const Pair pairs[] = {
        {"cartrec data=tx no_rhs;", "cartrec data=tx norhs;"},
        {"cartrec data=tx include all_cust;", "cartrec data=tx include all_id;"},
        {"cartrec data=tx; customer cust item;", "cartrec data=tx; id cust item;"},
        {"cartrec data=tx; id _character_;", "cartrec data=tx; id _char_;"},
        {"cartrec data=tx; id cust-character-label;", "cartrec data=tx; id cust-char-label;"},
        {"cartrec data=tx normlen=5;", "cartrec data=tx normlength=5;"},
        {"CARTREC DATA=TX MINSZ=3; TARGET ITEM;", "cartrec Data=tx minSz=3; target item;"},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.a);
        ParseView a = parse(p.a), b = parse(p.b);
        EXPECT_FALSE(a.failed) << a.log;
        // same_result() compares the failed marks too, so checking a for failure above covers b.
        // It leaves the log out.
        EXPECT_TRUE(a.same_result(b)) << a.log << b.log;
    }
    // And they mean what they say.
    EXPECT_EQ(parse("cartrec data=tx; id _char_;").slot[SLOT_ID].vars, nums({1, 2, 3, 9}));
    // Equal results could still be equally wrong, so the values themselves are checked. The range
    // runs by position from cust (1) to label (9) and keeps the character variables: 1, 2, 3 and
    // 9, while 4 to 8 are numeric and drop out.
    EXPECT_EQ(parse("cartrec data=tx; id cust-char-label;").slot[SLOT_ID].vars, nums({1, 2, 3, 9}));
    EXPECT_EQ(parse("cartrec data=tx normlength=5;").slot[SLOT_NORMLEN].number, 5);
    EXPECT_EQ(parse("cartrec data=tx include all_id;").flags, std::set<int>{FLAG_INCLUDE_ALL});
}

TEST_F(Statements, TheLanguagesSyntaxErrorsAreErrors)
{
    const char *cases[] = {
        "cartrec data=tx; rules data=rules itemsep=',';",                       // ITEMSEP outside RULE=
        "cartrec data=tx; rules data=rules rulesep=',';",                       // RULESEP outside RULE=
        "cartrec data=tx; rules data=rules rule=rule rulesep='>' itemsep=',';", // wrong order
        "cartrec data=tx; rules data=rules sortby=conf;",
        "cartrec data=tx include=all_cust;",
        "cartrec data=tx; hierarchy h1 h2;",                                    // no DATA=
        "cartrec data=tx; hierarchy data=;",                                    // no data set
        "cartrec data=tx; dimension child=child data=dim;",                     // DATA= not first
        "cartrec data=tx minsz=2.5;",
        "cartrec data=tx; target;",
        "cartrec data=tx; target item qty;",                                    // one variable only
        "cartrec data=tx; sequence t-x1;",                                      // form 1 only
        "cartrec data=tx; id cust / missing;",
    };
    // Wording is not checked here, only that the parse is marked failed and that the log holds at
    // least one line beginning with "ERROR: ".
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        ParseView v = parse(c);
        EXPECT_TRUE(v.failed);
        EXPECT_FALSE(errors_of(v.log).empty()) << v.log;
    }
}

TEST_F(Statements, AcceptedEdgeCases)
{
    // An empty ID list is accepted; it gives the ID slot nothing.
    ParseView empty = parse("cartrec data=tx; id;");
    EXPECT_FALSE(empty.failed) << empty.log;
    EXPECT_FALSE(empty.slot[SLOT_ID].given);
    // CHILD=, PARENT= and LEVEL= in any order, and the last value of a slot wins.
    ParseView dim = parse("cartrec data=tx; dimension data=dim level=level parent=parent child=child parent=child;");
    EXPECT_FALSE(dim.failed) << dim.log;
    // PARENT=parent first gives variable 2 of DIM, then PARENT=child replaces it with 1. The list
    // holds one number, so the later value overwrites the earlier one and is not appended.
    EXPECT_EQ(dim.slot[SLOT_PARENT].vars, nums({1}));
    EXPECT_EQ(dim.slot[SLOT_LEVEL].vars, nums({3}));
    // RULE= resolves against the RULES data set even when DATA= comes after it.
    ParseView rules = parse("cartrec data=tx; rules rule_id=ruleid rule=conf data=rules;");
    EXPECT_FALSE(rules.failed) << rules.log;
    // RULE_ID= and RULE= are read before the data set is known, yet give ruleid (2) and conf (3)
    // of RULES, so the lookup has to wait until the DATA= of the statement has been read.
    EXPECT_EQ(rules.slot[SLOT_RULE_ID].vars, nums({2}));
    EXPECT_EQ(rules.slot[SLOT_RULE].vars, nums({3}));
    // Without a DATA= of its own, RULES has nowhere to look RULE= up: not in the
    // procedure's data set, even though it has a variable of that name.
    ParseView no_data = parse("cartrec data=tx; rules rule=cust;");
    // The unresolved RULE= is not an error: the parse succeeds and the slot simply stays ungiven.
    EXPECT_FALSE(no_data.failed) << no_data.log;
    EXPECT_FALSE(no_data.slot[SLOT_RULE].given);
    // Keywords are not reserved: variables may be called like them.
    host.write_file("kw.csv", "id,target,data,numeric\n1,2,3,4\n");
    // In "id id data" the first word is the statement and the next two are variables 1 and 3 of
    // KW. A word's place decides its meaning, not its spelling.
    ParseView kw = parse("cartrec data=kw; id id data; target target; sequence numeric;");
    EXPECT_FALSE(kw.failed) << kw.log;
    EXPECT_EQ(kw.slot[SLOT_ID].vars, nums({1, 3}));
    EXPECT_EQ(kw.slot[SLOT_TARGET].vars, nums({2}));
    EXPECT_EQ(kw.slot[SLOT_SEQUENCE].vars, nums({4}));
    // Null statements and comments are nothing.
    ParseView quiet = parse("cartrec /* a ; comment */ data=tx;; ; target item;");
    EXPECT_FALSE(quiet.failed) << quiet.log;
    EXPECT_EQ(quiet.slot[SLOT_TARGET].vars, nums({3}));
}

TEST_F(Statements, NumberKindsOfSameAndWindow)
{
    struct Case {
        const char *value;
        double expected;
    };
    // Dates count days from 1 January 1970, times count seconds from midnight, and datetimes count
    // seconds from the start of that day. So '10:30't is 10 * 3600 + 30 * 60 = 37800, and
    // '02jan1970:00:01'dt is one day and one minute, 86400 + 60 = 86460.
    const Case cases[] = {
        {"3", 3},
        {"2.5", 2.5},
        {".5", 0.5},
        {"1e3", 1000},
        {"'01jan1970'd", 0},
        {"'02JAN2020'd", 18263},
        {"'10:30't", 37800},
        {"'01:02:03.5't", 3723.5},
        {"'02jan1970:00:01'dt", 86460},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ParseView v = parse(std::string("cartrec data=tx; sequence t same=") + c.value + " window=" + c.value + ";");
        EXPECT_FALSE(v.failed) << v.log;
        // Exact comparison is sound because each expected value, fractions included, is a whole
        // number or ends in .5 and so has an exact double.
        EXPECT_EQ(v.slot[SLOT_SAME].number, c.expected);
        EXPECT_EQ(v.slot[SLOT_WINDOW].number, c.expected);
    }
    ParseView bad = parse("cartrec data=tx; sequence t same='31feb2020'd;");
    EXPECT_TRUE(bad.failed);
    EXPECT_FALSE(bad.slot[SLOT_SAME].given);
    // The message repeats the literal as typed but writes its suffix letter in upper case.
    EXPECT_NE(bad.log.find("'31feb2020'D is not a valid date"), std::string::npos) << bad.log;
}

TEST_F(Statements, IntegerBounds)
{
    struct Case {
        const char *option;
        bool ok;
        const char *message;
    };
    // Each limit is tried on both sides: 0 and 1 for MINSZ=, 1024 and 1025 for NORMLEN=. Columns
    // count from 1 and point at the number, not the option: "cartrec data=tx " is 16 characters
    // and "minsz=" 6 more, so the 0 stands in column 23. The twenty-digit value is too large for a
    // 64-bit integer, yet must be quoted digit for digit. NORMLENGTH= is reported under the name
    // NORMLEN.
    const Case cases[] = {
        {"minsz=1", true, ""},
        {"minsz=0", false, "line 1, column 23: MINSZ=0 is out of range: it must be at least 1."},
        {"maxsz=0", false, "MAXSZ=0 is out of range: it must be at least 1."},
        {"normlen=0", true, ""},
        {"normlen=1024", true, ""},
        {"normlen=1025", false, "NORMLEN=1025 is out of range: it must be between 0 and 1024."},
        {"normlength=99999999999999999999", false, "NORMLEN=99999999999999999999 is out of range"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option);
        ParseView v = parse(std::string("cartrec data=tx ") + c.option + ";");
        EXPECT_EQ(v.failed, !c.ok) << v.log;
        if (!c.ok) {
            EXPECT_NE(v.log.find(c.message), std::string::npos) << v.log;
        }
    }
    ParseView n = parse("cartrec data=tx; rules data=rules numrules=0;");
    EXPECT_TRUE(n.failed);
    // A value out of range is not stored, so the slot reads as if the option had not been written.
    EXPECT_FALSE(n.slot[SLOT_NUMRULES].given);
    EXPECT_NE(n.log.find("NUMRULES=0 is out of range"), std::string::npos) << n.log;
}

TEST_F(Statements, VariableListForms)
{
    // Column order matters to the ranges below: s (4) and c (8) hold text, the others numbers, and
    // s stands between a3 and b01 so that ranges by position and by number give different results.
    host.write_file("v.csv", "a1,a2,a3,s,b01,b02,n,c\n1,2,3,x,1,2,5,y\n");
    struct Case {
        const char *list;
        std::vector<int> vars;
    };
    // A single dash counts through the number at the end of the names, a double dash goes by
    // position: a2--n takes 2 to 7, including the character variable s. With -numeric- or
    // -character- between the names the range also goes by position but keeps one kind, so
    // a1-numeric-c loses 4 and 8.
    const Case cases[] = {
        {"a2", {2}},
        {"A1-a3", {1, 2, 3}},
        {"b01-b02", {5, 6}},
        {"a2--n", {2, 3, 4, 5, 6, 7}},
        {"a1-numeric-c", {1, 2, 3, 5, 6, 7}},
        {"a1-character-c", {4, 8}},
        {"a:", {1, 2, 3}},
        {"_numeric_", {1, 2, 3, 5, 6, 7}},
        {"_character_", {4, 8}},
        {"_all_", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"'s'n", {4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        ParseView v = parse(std::string("cartrec data=v; id ") + c.list + ";");
        EXPECT_FALSE(v.failed) << v.log;
        EXPECT_EQ(v.slot[SLOT_ID].vars, c.vars);
    }
    struct Bad {
        const char *list;
        const char *message;
    };
    // The list starts in column 20, so zz in "a1 zz" stands in column 23. A repeated variable is
    // reported at its second mention, column 25 for "c a1 c", and repeats are found after
    // expansion, since a: brings in a1 again.
    const Bad bad[] = {
        {"a1 zz", "line 1, column 23: variable ZZ is not in data set WORK.V."},
        {"a1-a4", "variable A4 of the range A1-A4 is not in data set WORK.V."},
        {"a3-a1", "the numbered range A3-A1 runs backwards"},
        {"a1-s", "A1-S is not a numbered range"},
        {"n--a1", "variable N comes after A1 in data set WORK.V"},
        {"a1-character-a3", "there are no character variables from A1 to A3"},
        {"q:", "no variable of data set WORK.V begins with Q."},
        {"c a1 c", "line 1, column 25: variable C is named more than once in this list."},
        {"a1 a:", "variable A1 is named more than once in this list."},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.list);
        ParseView v = parse(std::string("cartrec data=v; id ") + b.list + ";");
        EXPECT_TRUE(v.failed);
        // One bad item discards the whole list: in "a1 zz" the good a1 does not reach the slot
        // either.
        EXPECT_FALSE(v.slot[SLOT_ID].given);
        EXPECT_NE(v.log.find(b.message), std::string::npos) << v.log;
    }
    // RULES has numeric variables, ruleid and conf, so _numeric_ itself succeeds and the complaint
    // must be about x.
    ParseView none = parse("cartrec data=rules; id _numeric_ x;");
    EXPECT_NE(none.log.find("variable X is not in data set WORK.RULES."), std::string::npos) << none.log;
    // Both columns of H1 hold text. A keyword that matches no variable is an error, whereas an ID
    // statement with no list at all is accepted.
    ParseView no_numeric = parse("cartrec data=h1; id _numeric_;");
    EXPECT_TRUE(no_numeric.failed);
    EXPECT_NE(no_numeric.log.find("data set WORK.H1 has no numeric variables."), std::string::npos) << no_numeric.log;
}

TEST_F(Statements, VariablesAreErrorsAtTheirLineAndColumn)
{
    ParseView v = parse("proc cartrec data=tx out=o;\n"
                        "  id cust;\n"
                        "  target qtyx;\n"
                        "  sequence label;\n"
                        "  dimension data=dim child=item parent=parent;\n"
                        "run;\n");
    EXPECT_TRUE(v.failed);
    // The full list is compared in order: one bad name does not stop the others from being
    // reported, and none is reported twice. ITEM is a variable of TX, but CHILD= is looked up in
    // DIM, where it does not exist.
    EXPECT_EQ(errors_of(v.log),
              (std::vector<std::string>{
                  "ERROR: line 3, column 10: variable QTYX is not in data set WORK.TX.",
                  "ERROR: line 4, column 12: variable LABEL of data set WORK.TX is character; a numeric variable is needed here.",
                  "ERROR: line 5, column 28: variable ITEM is not in data set WORK.DIM.",
              }))
        << v.log;
    // Statements without an error keep their values in a failed parse: cust is still there, and so
    // is PARENT= although CHILD= in the same statement was refused.
    EXPECT_EQ(v.slot[SLOT_ID].vars, nums({1}));
    EXPECT_FALSE(v.slot[SLOT_TARGET].given);
    EXPECT_FALSE(v.slot[SLOT_SEQUENCE].given);
    EXPECT_FALSE(v.slot[SLOT_CHILD].given);
    EXPECT_EQ(v.slot[SLOT_PARENT].vars, nums({2}));
}

TEST_F(Statements, VariablesOfADataSetThatIsNotThereAreNotLookedUp)
{
    ParseView v = parse("cartrec data=nothere; id cust; target item;");
    EXPECT_TRUE(v.failed);
    std::vector<std::string> e = errors_of(v.log);
    // Stops here on a wrong count, since e[0] is read next. One error means that cust and item
    // brought no follow-up errors about variables of a data set that could not be opened.
    ASSERT_EQ(e.size(), 1u) << v.log;
    EXPECT_EQ(e[0].rfind("ERROR: line 1, column 14: ", 0), 0u) << e[0];
    EXPECT_NE(e[0].find("NOTHERE"), std::string::npos) << e[0];
    EXPECT_FALSE(v.slot[SLOT_DATA].given);
    EXPECT_FALSE(v.slot[SLOT_ID].given);
}

TEST_F(Statements, DataSetNamesPathsAndLibraries)
{
    std::filesystem::create_directories(host.dir() / "lib2");
    host.write_file("lib2/tx2.csv", "k,v\n1,2\n");
    host.write_file("sub/path.csv", "p,q\n1,2\n");
    // TX2 exists only in this second folder, so finding v as variable 2 shows that the library
    // name led there.
    host.add_library("MYLIB", (host.dir() / "lib2").string());

    ParseView lib = parse("cartrec data=mylib.tx2; id v;");
    EXPECT_FALSE(lib.failed) << lib.log;
    EXPECT_EQ(lib.slot[SLOT_DATA].ds, "MYLIB.TX2");
    EXPECT_EQ(lib.slot[SLOT_ID].vars, nums({2}));

    ParseView work = parse("cartrec data=work.tx; id item;");
    EXPECT_EQ(work.slot[SLOT_DATA].ds, "WORK.TX");

    // A plain quoted string is taken as a file path, while the same quotes followed by n, as in
    // the 'tx'n case below, make a name that is looked up in WORK.
    ParseView path = parse("cartrec data='" + host.path("sub/path.csv") + "'; id q;");
    EXPECT_FALSE(path.failed) << path.log;
    EXPECT_EQ(path.slot[SLOT_ID].vars, nums({2}));

    ParseView literal = parse("cartrec data='tx'n; id item;");
    EXPECT_FALSE(literal.failed) << literal.log;
    EXPECT_EQ(literal.slot[SLOT_DATA].ds, "WORK.TX");

    struct Bad {
        const char *name;
        const char *message;
    };
    // Where the whole wording matters the full message is given; for nolib.tx it is enough that
    // the log names the library. Column 14 is the first character after "cartrec data=".
    const Bad bad[] = {
        {"a.b.c", "line 1, column 14: the data set name A.B.C has more than two levels"},
        {"abcdefghi", "line 1, column 14: the data set name ABCDEFGHI cannot be used; the data set is not opened."},
        {"toolonglib.tx", "the data set name TOOLONGLIB.TX cannot be used"},
        {"best12.", "the data set name BEST12. has no member name."},
        {"nolib.tx", "NOLIB"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        ParseView v = parse(std::string("cartrec data=") + b.name + ";");
        EXPECT_TRUE(v.failed);
        EXPECT_FALSE(v.slot[SLOT_DATA].given);
        EXPECT_NE(v.log.find(b.message), std::string::npos) << v.log;
    }
}

TEST_F(Statements, WithoutANameCallbackTheParserSplitsNamesItself)
{
    // The last argument leaves name_callback null in the parse context. Both a two-level name and
    // the refusal of a third level must come out as they do with the callback.
    ParseView v = parse_program(host, "cartrec data=work.tx out=scored; target item;", 0, false);
    EXPECT_FALSE(v.failed) << v.log;
    EXPECT_EQ(v.slot[SLOT_DATA].ds, "WORK.TX");
    EXPECT_EQ(v.slot[SLOT_TARGET].vars, nums({3}));
    ParseView deep = parse_program(host, "cartrec data=a.b.c;", 0, false);
    EXPECT_NE(deep.log.find("has more than two levels"), std::string::npos) << deep.log;
}

TEST_F(Statements, DataSetOptionsGoToTheDataSetLayer)
{
    ParseView keep = parse("cartrec data=tx(keep=item cust firstobs=1 obs=5); id _all_;");
    EXPECT_FALSE(keep.failed) << keep.log;
    EXPECT_EQ(keep.slot[SLOT_ID].vars.size(), 2u);   // only the kept variables are there
    ParseView drop = parse("cartrec data=tx (drop=label x1 x2 x3); id _all_;");
    // TX has nine variables and four are dropped, so _all_ finds five. The options may follow the
    // name directly or after a space.
    EXPECT_FALSE(drop.failed) << drop.log;
    EXPECT_EQ(drop.slot[SLOT_ID].vars.size(), 5u);
    ParseView hier = parse("cartrec data=tx; hierarchy data=h1(obs=1) h2 (keep=child parent) h3;");
    EXPECT_FALSE(hier.failed) << hier.log;
    // Options belong to the name before them and do not end the list: the words inside the
    // parentheses are not taken for further data sets.
    EXPECT_EQ(hier.hierarchy.size(), 3u);

    struct Bad {
        const char *options;
        const char *message;
    };
    const Bad bad[] = {
        {"(where=x)", "the data set option WHERE= is not known; the options are OBS=, FIRSTOBS=, KEEP= and DROP=."},
        {"(obs=)", "OBS= needs a whole number of 0 or more."},
        {"(firstobs=0)", "FIRSTOBS= needs a whole number of 1 or more."},
        {"(keep=)", "KEEP= needs at least one variable name."},
        {"(obs=1 2)", "OBS= takes one number; found 2."},
        {"(keep=a 3)", "KEEP= takes variable names only; found 3."},
        {"(item)", "a data set option is written NAME=value"},
        {"(keep=nothere)", "NOTHERE"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.options);
        ParseView v = parse(std::string("cartrec data=tx") + b.options + ";");
        EXPECT_TRUE(v.failed);
        // A bad option refuses the data set as a whole; it is not opened with the option ignored.
        EXPECT_FALSE(v.slot[SLOT_DATA].given);
        EXPECT_NE(v.log.find(b.message), std::string::npos) << v.log;
    }
}

TEST_F(Statements, TheNameCallbackEndingTheProcedureEndsTheParse)
{
    // The 2nd memory request of the step is the callback's name_parts record (the 1st
    // is the descriptor): the callback ends the procedure with 1016 from inside the
    // parser, which unwinds and hands the end code on.
    bool returned = false;
    // The step text lives outside the lambda because the host keeps a pointer to it and the lambda
    // is left in the middle, from inside parse_run.
    zyn::StepText step;
    step.procedure = "CARTREC";
    step.text = "cartrec data=tx; target item;";
    int code = host.run_in_step(
        [&] {
            zyn::set_step_statements(&step);
            grammar_descriptor *gd = build_grammar();
            parse_context pc{};
            pc.name_callback = name_part_callback;
            g_host->step->parse = &pc;
            hs()->parse_run(gd, &pc, 0, 0, 0, 0);
            // Reached only if parse_run comes back, which it must not do once the callback has
            // ended the procedure.
            returned = true;
        },
        {{"FAILALLOC", "2"}});
    // Has to stand after run_in_step: a reset at the end of the lambda, as in parse_statements(),
    // would be skipped when the step ends early, and the host would keep a pointer to a local
    // variable.
    zyn::set_step_statements(nullptr);
    // A step whose body runs to its end gives -1, as the harness expects; here the end code must
    // come through the parser unchanged.
    EXPECT_EQ(code, END_NO_MEMORY) << host.log();
    EXPECT_FALSE(returned);
}

TEST_F(Statements, OutputDataSetsAreOpenedForOutput)
{
    // No tx2 file exists in WORK, which would be an error for DATA= but is fine for OUT=. An
    // unknown library is refused for both.
    ParseView v = parse("cartrec data=tx out=tx2;");
    EXPECT_FALSE(v.failed) << v.log;
    EXPECT_EQ(v.slot[SLOT_OUT].ds, "WORK.TX2");
    ParseView bad = parse("cartrec data=tx out=nolib.x;");
    EXPECT_TRUE(bad.failed);
    EXPECT_FALSE(bad.slot[SLOT_OUT].given);
}

}  // namespace
