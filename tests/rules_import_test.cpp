/*
** `zyn rules import`, run as a user runs it: each export form's hand-written fixture
** (tests/data/rules_import, written from the forms' published descriptions) converted
** and scored end to end; malformed inputs give one located error line and leave the
** old RULES data set as it was; items a layout cannot hold are refused.
*/
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/test_host.h"

namespace {

// Runs the import command through run_zyn_program and judges it by its exit status, its printed
// output and the files it leaves. For a good import the RULES data set often goes into the folder
// of a TestHost, where h.run then scores baskets with it, so the converted rules are proved by the
// recommendations they give. For a refused one the status is 2 and the output file must be
// untouched or absent. Inputs, and any old output to be preserved, therefore have to be written
// before run_import, and the import has to finish before h.run.
const std::string k_fixtures = std::string(ZYN_TEST_DATA) + "/rules_import/";

using Outcome = zyn::test::CommandOutcome;

// The arguments are one string, so a path inside it has to go through quoted() first.
Outcome run_import(const std::string &args) { return zyn::test::run_zyn_program("rules import " + args); }

// Nothing inside s is escaped, so s must not hold a single quote itself.
std::string quoted(const std::string &s) { return "'" + s + "'"; }

/* Baskets for the association fixtures, which all hold the same four rules:
   1 bread => milk, 2 bread & milk => butter, 3 (a quoted item) => it's,
   4 Bio Äpfel => milk (the SPMF fixture has no rule 3 and numbers Bio Äpfel 3). */
const char *const k_baskets =
    "cust,item\n"
    "C1,bread\n"
    "C2,bread\nC2,milk\n"
    "C3,\"chips, salted\"\n"
    "C4,\"say \"\"cheese\"\"\"\n"
    "C5,Bio Äpfel\n";

// Reads tx and rules from the host's folder, so the import must have written its output there as
// member RULES. The rows of recs.csv are then a customer and the number of a rule.
const char *const k_recommend =
    "proc cartrec data=tx out=recs no_rhs; id cust; target item; rules data=rules; run;";

// Each fixture is imported twice, once with --from and once leaving the form to be detected, and
// both must name the same form and give the same rows.
TEST(RulesImport, EveryFormConvertsAndScores)
{
    // The field from is the form's name, used for --from and looked for in the output; extra holds
    // options that are passed in both modes; rows is recs.csv without its header.
    struct Case {
        std::string file, from, extra, rows;
    };
    /* NO_RHS: a customer gets a rule whose left side it has and whose right side it lacks. */
    const Case cases[] = {
        {"mlxtend_rules.csv", "mlxtend", "", "C1,1\nC2,2\nC3,3\nC5,4\n"},
        {"arules_rules.csv", "arules", "", "C1,1\nC2,2\nC4,3\nC5,4\n"},
        {"spark_rules", "spark", "", "C1,1\nC2,2\nC3,3\nC5,4\n"},
        {"spmf_rules.txt", "spmf", "--transactions 10", "C1,1\nC2,2\nC5,3\n"},
        {"spmf_ids.txt", "spmf", "--items " + quoted(k_fixtures + "spmf_names.txt"), "C1,1\nC2,2\nC5,3\n"},
    };
    for (const Case &c : cases) {
        for (bool detect : {false, true}) {
            SCOPED_TRACE(c.file + (detect ? " detected" : " --from"));
            zyn::test::TestHost h;
            h.write_file("tx.csv", k_baskets);
            // The library WORK is pointed at the host's folder, so --out rules becomes the
            // rules.csv that k_recommend reads.
            Outcome o = run_import((detect ? "" : "--from " + c.from + " ") + c.extra + " --lib WORK=" +
                                   quoted(h.dir().string()) + " --out rules " + quoted(k_fixtures + c.file));
            ASSERT_EQ(o.status, 0) << o.output;
            EXPECT_NE(o.output.find("(" + c.from + ") written to WORK.RULES in RULES layout 1"), std::string::npos)
                << o.output;
            auto r = h.run(k_recommend);
            ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
            std::string out = h.read_file("recs.csv");
            // Drops the header line, so only the data rows are compared.
            EXPECT_EQ(out.substr(out.find('\n') + 1), c.rows);
        }
    }
}

TEST(RulesImport, WritesIntoADatabaseLibrary)
{
    if (!ZYN_WITH_SQLITE) GTEST_SKIP() << "this build has no SQLite engine";
    /* The output goes through the data set layer, so a SQLite library takes it as well. */
    zyn::test::TestHost h;
    const std::string db = h.path("shop.db");
    // The two-part name shop.rules selects the library given by --lib, and the library's sqlite:
    // prefix selects the engine.
    Outcome o = run_import("--lib SHOP=" + quoted("sqlite:" + db) + " --out shop.rules " +
                           quoted(k_fixtures + "mlxtend_rules.csv"));
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("written to SHOP.RULES in RULES layout 1"), std::string::npos) << o.output;
    h.write_file("tx.csv", k_baskets);
    // The --lib of the import command does not carry over to the host, which needs the same
    // library added under the same name.
    h.add_library("SHOP", "sqlite:" + db);
    auto r = h.run("proc cartrec data=tx out=recs no_rhs; id cust; target item; rules data=shop.rules; run;");
    ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
    std::string out = h.read_file("recs.csv");
    // These are the rows the mlxtend fixture gives when it is imported into a folder, so the
    // engine makes no difference to scoring.
    EXPECT_EQ(out.substr(out.find('\n') + 1), "C1,1\nC2,2\nC3,3\nC5,4\n");
}

// The sources give support and confidence as fractions and the RULES data set holds percent, so
// 0.8 becomes CONF 80. The widest rule here has three items, which sets the number of ITEM
// columns; shorter rules leave ITEM3 empty.
TEST(RulesImport, RulesCarryPercentCountsAndReadableSides)
{
    zyn::test::TestHost h;
    ASSERT_EQ(run_import("--out " + quoted(h.path("a.csv")) + " " + quoted(k_fixtures + "arules_rules.csv")).status, 0);
    // In rule 2, LHS 2 and RHS 1 say that ITEM1 and ITEM2 are the left side and ITEM3 the right.
    // _LHAND and _RHAND repeat the sides as text, with " & " between items.
    EXPECT_EQ(h.read_file("a.csv"),
              "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3,_LHAND,_RHAND\n"
              "1,1,1,4,80,1.33333333333333,40,bread,milk,,bread,milk\n"
              "2,2,1,2,50,1.66666666666667,20,bread,milk,butter,bread & milk,butter\n"
              "3,1,1,1,50,2.5,10,\"say \"\"cheese\"\"\",it's,,\"say \"\"cheese\"\"\",it's\n"
              "4,1,1,1,50,0.833333333333333,10,Bio Äpfel,milk,,Bio Äpfel,milk\n");
    /* mlxtend gives no count: COUNT is missing; the sides keep the source's item order. */
    ASSERT_EQ(run_import("--out " + quoted(h.path("m.csv")) + " " + quoted(k_fixtures + "mlxtend_rules.csv")).status, 0);
    std::string m = h.read_file("m.csv");
    EXPECT_NE(m.find("\n2,2,1,,50,1.6666666666666667,20,milk,bread,butter,milk & bread,butter\n"), std::string::npos) << m;
    /* SPMF without --transactions: COUNT from #SUP, SUPPORT missing. */
    ASSERT_EQ(run_import("--out " + quoted(h.path("s.csv")) + " " + quoted(k_fixtures + "spmf_rules.txt")).status, 0);
    std::string s = h.read_file("s.csv");
    // The 4 stands in COUNT while the field after the lift is empty: a support count cannot become
    // a percentage when the number of transactions is unknown.
    EXPECT_NE(s.find("\n1,1,1,4,80,1.3333333333333333,,bread,milk,,bread,milk\n"), std::string::npos) << s;
}

TEST(RulesImport, SequenceRulesBecomeLayout4AndScoreInTime)
{
    zyn::test::TestHost h;
    Outcome o = run_import("--lib WORK=" + quoted(h.dir().string()) + " --out work.seq " +
                           quoted(k_fixtures + "arules_sequences.csv"));
    ASSERT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("(arules-sequences) written to WORK.SEQ in RULES layout 4"), std::string::npos) << o.output;
    std::string seq = h.read_file("seq.csv");
    // Rule 2 has three item sets, which is the 3 after its number, although they hold four items.
    // COUNT is missing, then come CONF 50, SUPPORT 20 and LIFT 1.5.
    EXPECT_NE(seq.find("\n2,3,,50,20,1.5,bread & milk,butter,jam,\"bread & milk, then butter\",jam\n"), std::string::npos)
        << seq;
    // C1 and C3 hold the same two items in opposite time order, and only C1 gets a row. C2 has
    // bread and milk at the same time 1, then butter and jam, and gets rule 2 but not rule 1.
    h.write_file("tx.csv",
                 "cust,t,item\n"
                 "C1,1,bread\nC1,2,milk\n"
                 "C2,1,bread\nC2,1,milk\nC2,3,butter\nC2,5,jam\n"
                 "C3,1,milk\nC3,2,bread\n"
                 "C4,1,Bio Äpfel\nC4,4,\"say \"\"cheese\"\"\"\n");
    auto r = h.run("proc cartrec data=tx out=recs; id cust; target item; sequence t; rules data=seq; run;");
    ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
    std::string out = h.read_file("recs.csv");
    EXPECT_EQ(out.substr(out.find('\n') + 1), "C1,1\nC2,2\nC4,3\n");
}

TEST(RulesImport, BadInputIsLocatedAndLeavesTheOldRules)
{
    // An empty from leaves the form to be detected. The message is the part of the error line that
    // follows the folder, so it starts with the file's own name.
    struct Case {
        std::string name, from, text, message;
    };
    const Case cases[] = {
        {"m.csv", "mlxtend", ",antecedents,consequents,support,confidence\n0,frozenset({'a'}),frozenset({'b'),0.1,0.5\n",
         "m.csv, line 2, field consequents: expected ',' or '}' after an item"},
        {"m.csv", "mlxtend", ",antecedents,consequents,support,confidence\n0,frozenset({'a'}),frozenset({'b'}),0.1\n",
         "m.csv, line 2: expected 5 fields as in the header, found 4"},
        {"m.csv", "mlxtend", ",antecedents,consequents,support\n", "m.csv, line 1, header: expected a column 'confidence'"},
        {"m.csv", "mlxtend", ",antecedents,consequents,support,confidence\n0,frozenset({'a'}),frozenset({'b'}),x,0.5\n",
         "m.csv, line 2, field support: expected a number, found 'x'"},
        {"a.csv", "arules", "\"rules\",\"support\",\"confidence\"\n\"1\",\"{a} -> {b}\",0.1,0.5\n",
         "a.csv, line 2, field rules: expected a rule like {a,b} => {c}"},
        {"a.csv", "arules", "\"rules\",\"support\",\"confidence\"\n\"1\",\"{a} => {b}\",0.1,0.5\n\"2\",\"{a} => {b},0.1,0.5\n",
         "a.csv, line 3, field 2: a quoted field is never closed"},
        {"a.csv", "arules", "\"rules\",\"support\",\"confidence\"\n\"1\",\"{a} =\n> {b}\",0.1,0.5\n",
         "a.csv, line 2, field rules: expected a rule like {a,b} => {c}, found '{a} =\\n> {b}'"},
        {"q.csv", "arules-sequences", "\"rule\",\"support\",\"confidence\"\n\"1\",\"<{a},{b> => <{c}>\",0.1,0.5\n",
         "q.csv, line 2, field rule: expected an itemset in braces"},
        {"q.csv", "arules-sequences", "\"rule\",\"support\",\"confidence\"\n\"1\",\"<{a & b}> => <{c}>\",0.1,0.5\n",
         "q.csv, line 2, item 'a & b': a sequence itemset holds its items separated by \" & \""},
        {"s.json", "spark", "{\"antecedent\":[\"a\"],\"consequent\":[\"b\"],\"confidence\":0.5}\n{\"antecedent\":[\"a\"],\n",
         "s.json, line 2, column 21: expected one JSON object a line (Spark's .write.json), found '{\"antecedent\":[\"a\"],'"},
        {"x.csv", "spark", "cust,item\n1,a\n",
         "x.csv, line 1, column 1: expected one JSON object a line (Spark's .write.json), found 'cust,item'"},
        {"s.json", "spark", "{\"antecedent\":[\"a\"],\"consequent\":[\"b\"],\"confidence\":1e400}\n",
         "s.json, line 1, field confidence: a number is beyond the range of a double"},
        {"p.txt", "", "1,2 ==> 3 #SUP: 3 #CONF: 0.5\n", "p.txt, line 1, left side: this is SPMF sequential-rule output"},
        {"s.json", "spark", "{\"antecedent\":[\"a\"],\"consequent\":\"b\",\"confidence\":0.5}\n",
         "s.json, line 1, field consequent: expected an array of items"},
        {"p.txt", "spmf", "1 ==> 2 #SUP: 3 #CONF: 0.5\n1 2 => 3 #SUP: 3 #CONF: 0.5\n",
         "p.txt, line 2: expected a rule like '1 2 ==> 3 #SUP: 5 #CONF: 0.8'"},
        {"p.txt", "spmf", "@ITEM=1=a\n1 ==> 2 #SUP: 3 #CONF: 0.5\n", "p.txt, line 2, item 2: expected an item id of the @ITEM names"},
        {"p.txt", "spmf", "1 ==> 2 #SUP: 3\n", "p.txt, line 1, #CONF: expected the rule's confidence"},
        {"l.json", "spark", "{\"antecedent\":[\"" + std::string(40000, 'x') + "\"],\"consequent\":[\"b\"],\"confidence\":0.5}\n",
         "l.json, line 1, item 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...': an item value of 40000 bytes is longer than the 32767"},
        {"u.txt", "", "no rules here\n", "u.txt, line 1: cannot tell which export form this is; give --from"},
        {"e.csv", "mlxtend", ",antecedents,consequents,support,confidence\n", "e.csv: there are no rules in it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        zyn::test::TestHost h;
        h.write_file(c.name, c.text);
        // This stands for the rules of an earlier import; the text need not be valid, since it is
        // only compared afterwards.
        h.write_file("rules.csv", "old\n");
        std::string from = c.from.empty() ? "" : "--from " + c.from + " ";
        Outcome o = run_import(from + "--out " + quoted(h.path("rules.csv")) + " " + quoted(h.path(c.name)));
        EXPECT_EQ(o.status, 2);
        // A result of 0 from rfind with start 0 means that the output begins with this prefix.
        EXPECT_EQ(o.output.rfind("zyn: rules import: ", 0), 0u) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        // The first line break must also be the last character, which proves that exactly one line
        // was printed.
        EXPECT_EQ(o.output.find('\n'), o.output.size() - 1) << "one line: " << o.output;
        EXPECT_EQ(h.read_file("rules.csv"), "old\n");
        // The data set's schema file must not be left behind either, or it would describe rules
        // that were never written.
        EXPECT_FALSE(h.file_exists("rules.schema.json"));
    }
}

// Three texts that R can write without the usual quotes or header names are imported, then an
// output that would overwrite its own input is refused.
TEST(RulesImport, UnquotedRTextAndOutputOverInput)
{
    zyn::test::TestHost h;
    /* write(..., quote=FALSE): the commas of a rule split it into fields; the braces join them. */
    const std::string text = "rules,support,confidence,lift,count\n{bread,jam} => {milk},0.4,0.8,1.5,4\n"
                             "2,{a} => {b,c},0.1,0.2,1,1\n";
    // The first row has no row name and the second begins with the row name 2, so both shapes have
    // to be read under one header. Support 0.4 and confidence 0.8 of the first become SUPPORT 40
    // and CONF 80.
    h.write_file("u.csv", text);
    ASSERT_EQ(run_import("--out " + quoted(h.path("r.csv")) + " " + quoted(h.path("u.csv"))).status, 0);
    EXPECT_EQ(h.read_file("r.csv"),
              "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3,_LHAND,_RHAND\n"
              "1,2,1,4,80,1.5,40,bread,jam,milk,bread & jam,milk\n"
              "2,1,2,1,20,1,10,a,b,c,a,b & c\n");
    // The angle brackets make this a sequence rule. Its commas separate fields, item sets and
    // items alike, yet it must come out as the three item sets a, b & c, and d.
    h.write_file("s.csv", "rule,support,confidence,lift\n<{a},{b,c}> => <{d}>,0.4,0.8,1.2\n");
    ASSERT_EQ(run_import("--out " + quoted(h.path("q.csv")) + " " + quoted(h.path("s.csv"))).status, 0);
    EXPECT_NE(h.read_file("q.csv").find("\n1,3,,80,40,1.2,a,b & c,d,"), std::string::npos) << h.read_file("q.csv");
    /* write.csv's header has a blank field over the row names; the form is still told. */
    h.write_file("w.csv", "\"\",\"rules\",\"support\",\"confidence\",\"lift\",\"count\"\n\"1\",\"{a} => {b}\",0.1,0.5,1,1\n");
    ASSERT_EQ(run_import("--out " + quoted(h.path("w2.csv")) + " " + quoted(h.path("w.csv"))).status, 0);
    EXPECT_NE(h.read_file("w2.csv").find("\n1,1,1,1,50,1,10,a,b,a,b\n"), std::string::npos) << h.read_file("w2.csv");
    /* The output may not replace the input it is read from, by path or as a member. */
    for (const std::string &out : {quoted(h.path("u.csv")), std::string("U")}) {
        Outcome o = run_import("--lib WORK=" + quoted(h.dir().string()) + " --out " + out + " " + quoted(h.path("u.csv")));
        EXPECT_EQ(o.status, 2) << out;
        EXPECT_NE(o.output.find("--out names the input file"), std::string::npos) << o.output;
        // Being refused is not enough: the input has to keep its text byte for byte.
        EXPECT_EQ(h.read_file("u.csv"), text);
    }
}

/* arules writes item labels without quotes, so "{Salt, Sea}" may be one item or two: the
   split at every comma is kept with a warning naming each line, and --items with the
   real names splits the lists exactly, or refuses a line it cannot split so. */
TEST(RulesImport, ItemsHoldingCommasAreWarnedOfOrSplitByTheirNames)
{
    const std::string rules = quoted(k_fixtures + "arules_commas.csv");
    const std::string names = quoted(k_fixtures + "arules_item_names.txt");
    zyn::test::TestHost h;
    // Without --items the import succeeds with a warning, so the status is still 0 and the guess
    // can be seen in the file.
    Outcome guessed = run_import("--out " + quoted(h.path("g.csv")) + " " + rules);
    ASSERT_EQ(guessed.status, 0) << guessed.output;
    EXPECT_NE(guessed.output.find("zyn: rules import: WARNING: " + k_fixtures +
                                  "arules_commas.csv, line 2, field rules: the item list {Salt, Sea} has a comma "
                                  "followed by a blank; it is split at every comma into 'Salt', ' Sea'. If an item's "
                                  "name holds a comma, give the item names, one a line, with --items FILE"),
              std::string::npos)
        << guessed.output;
    EXPECT_NE(guessed.output.find("arules_commas.csv, line 4, field rules: the item list {Cheese, aged 2, years}"),
              std::string::npos)
        << guessed.output;
    // The guess counts two items on the left, so LHS is 2, and the second keeps its leading blank
    // as ' Sea'. With the names given below, the same rule has LHS 1.
    EXPECT_NE(h.read_file("g.csv").find("\n1,2,1,2,50,1.25,20,Salt, Sea,Jam,"), std::string::npos);

    Outcome exact = run_import("--items " + names + " --lib WORK=" + quoted(h.dir().string()) + " --out rules " + rules);
    ASSERT_EQ(exact.status, 0) << exact.output;
    EXPECT_EQ(exact.output.find("WARNING"), std::string::npos) << exact.output;
    // An item that holds a comma is quoted in the CSV. In rule 2 the left side has two items,
    // bread and Salt, Sea, and their text in _LHAND joins them with " & ".
    EXPECT_EQ(h.read_file("rules.csv"),
              "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2,ITEM3,_LHAND,_RHAND\n"
              "1,1,1,2,50,1.25,20,\"Salt, Sea\",Jam,,\"Salt, Sea\",Jam\n"
              "2,2,1,1,50,0.9,10,bread,\"Salt, Sea\",milk,\"bread & Salt, Sea\",milk\n"
              "3,1,1,1,25,2,10,bread,\"Cheese, aged 2, years\",,bread,\"Cheese, aged 2, years\"\n");
    // C1 matches rule 1 by the whole item Salt, Sea. C2 also has bread and matches all three
    // rules. C3 holds a plain Sea, which is no item of these rules, and gets no row.
    h.write_file("tx.csv", "cust,item\nC1,\"Salt, Sea\"\nC2,bread\nC2,\"Salt, Sea\"\nC3,Sea\n");
    auto r = h.run(k_recommend);
    ASSERT_EQ(r.steps.at(0).end_code, 0) << r.log;
    std::string out = h.read_file("recs.csv");
    EXPECT_EQ(out.substr(out.find('\n') + 1), "C1,1\nC2,3\nC2,1\nC2,2\n");

    /* Sequence elements are item lists as well. */
    h.write_file("s.csv", "\"rule\",\"support\",\"confidence\",\"lift\"\n\"1\",\"<{Salt, Sea},{bread}> => <{Jam}>\",0.1,0.5,2\n");
    // The name must be found inside the braces of an item set too: Salt, Sea fills one item set,
    // so the rule still has three.
    ASSERT_EQ(run_import("--items " + names + " --out " + quoted(h.path("q.csv")) + " " + quoted(h.path("s.csv"))).status, 0);
    EXPECT_NE(h.read_file("q.csv").find("\n1,3,,50,10,2,\"Salt, Sea\",bread,Jam,"), std::string::npos) << h.read_file("q.csv");

    /* Past ten lines the warnings are counted in one. */
    std::string many = "rules,support,confidence\n";
    for (int k = 0; k < 13; ++k) many += "\"{a, b} => {c}\",0.1,0.5\n";
    h.write_file("many.csv", many);
    Outcome counted = run_import("--from arules --out " + quoted(h.path("m.csv")) + " " + quoted(h.path("many.csv")));
    ASSERT_EQ(counted.status, 0) << counted.output;
    EXPECT_NE(counted.output.find("many.csv, line 11, field rules: the item list {a, b}"), std::string::npos);
    EXPECT_EQ(counted.output.find("many.csv, line 12, field rules"), std::string::npos) << counted.output;
    EXPECT_NE(counted.output.find("many.csv: 3 more lines have item lists split the same way, the last on line 14"),
              std::string::npos)
        << counted.output;
}

TEST(RulesImport, ItemListsThatTheNamesDoNotSplitAreRefused)
{
    // The names go to n.txt and the rules to r.csv. A message names both files with their folder,
    // which changes from run to run, so it is checked in parts.
    struct Case {
        std::string names, rules;
        std::vector<std::string> messages;   /* parts of the one line, around the folder */
    };
    const std::string head = "\"rules\",\"support\",\"confidence\"\n\"1\",\"{a} => {b}\",0.1,0.5\n";
    // In the first case a is found but nothing matches from Salt on. In the second, Salt, Sea is a
    // name, and so are Salt and ' Sea' with its blank, so the list has two readings and none is
    // chosen. In the third, blank lines do not count as names.
    const Case cases[] = {
        {"a\nb\nJam\n", head + "\"2\",\"{a,Salt, Sea} => {Jam}\",0.1,0.5\n",
         {"r.csv, line 3, field rules: the item list {a,Salt, Sea} cannot be split at its commas into items named in ",
          "n.txt: the split stops at 'Salt, Sea' (is a name missing there?)"}},
        {"a\nb\nSalt, Sea\nSalt\n Sea\n", head + "\"2\",\"{Salt, Sea} => {b}\",0.1,0.5\n",
         {"r.csv, line 3, field rules: the item list {Salt, Sea} can be split into items named in ",
          "n.txt in more than one way (one is 'Salt', ' Sea'): a name there is made of others joined by a comma"}},
        {"\n\n", head, {"n.txt: expected the item names, one a line; the file holds none"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.messages[0]);
        zyn::test::TestHost h;
        h.write_file("n.txt", c.names);
        h.write_file("r.csv", c.rules);
        h.write_file("old.csv", "old\n");
        Outcome o = run_import("--items " + quoted(h.path("n.txt")) + " --out " + quoted(h.path("old.csv")) + " " +
                               quoted(h.path("r.csv")));
        EXPECT_EQ(o.status, 2);
        for (const std::string &m : c.messages) EXPECT_NE(o.output.find(m), std::string::npos) << o.output;
        // A good rule came before the bad one in two of the cases, and still nothing of it may
        // reach the output.
        EXPECT_EQ(h.read_file("old.csv"), "old\n");
    }
    /* Other forms quote an item that holds a comma: their lists need no names. */
    Outcome o = run_import("--items " + quoted(k_fixtures + "arules_item_names.txt") + " --out r " +
                           quoted(k_fixtures + "mlxtend_rules.csv"));
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.output.find("--items applies only to the spmf, arules and arules-sequences forms; mlxtend writes"),
              std::string::npos)
        << o.output;
}

TEST(RulesImport, CommandLineMistakesSayWhatIsWrong)
{
    // Each pair is a command line and a part of the message. A count of 0 transactions is refused
    // because supports are divided by it.
    const std::pair<std::string, std::string> cases[] = {
        {"rules improt x.csv", "zyn: rules: 'improt' is not a subcommand of zyn rules; its subcommand is import"},
        {"rules import --out r --transactions 0 x.txt",
         "--transactions: a number of transactions above 0 is needed, not '0'"},
    };
    // The arguments go to the program directly and not through run_import, as the first case
    // misspells the subcommand itself.
    for (const auto &[args, message] : cases) {
        Outcome o = zyn::test::run_zyn_program(args);
        EXPECT_EQ(o.status, 2) << args;
        EXPECT_NE(o.output.find(message), std::string::npos) << o.output;
    }
}

TEST(RulesImport, ItemsKeepTheirExactText)
{
    /* Escapes of Python reprs and of JSON come back as the bytes they stand for. */
    zyn::test::TestHost h;
    h.write_file("m.csv",
                 ",antecedents,consequents,support,confidence,lift\n"
                 "0,\"frozenset({'tab\\there', 'caf\\xe9', '  two  spaces', \"\"o'neil\"\"})\","
                 "\"frozenset({'back\\\\slash', np.str_('Ünïcode'), 7})\",0.1,0.5,1\n");
    ASSERT_EQ(run_import("--out " + quoted(h.path("r.csv")) + " " + quoted(h.path("m.csv"))).status, 0);
    std::string r = h.read_file("r.csv");
    // The 10 is SUPPORT, and the seven items follow in source order: a real tab, the é of \xe9 as
    // UTF-8, the double blanks kept, one backslash, the wrapper gone and 7 as text.
    EXPECT_NE(r.find(",10,tab\there,café,  two  spaces,o'neil,back\\slash,Ünïcode,7,"), std::string::npos) << r;
}

/* Only a regular file is read (a device or a FIFO would be read without end, or wait
   for a writer), and a line has a bound; a missing file says so. */
TEST(RulesImport, InputsThatAreNoFilesOrHaveNoEndAreRefused)
{
    zyn::test::TestHost h;
    // Nothing ever writes to this FIFO, so an import that opened it in the usual way would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(h.path("fifo.csv").c_str(), 0600), 0);
    // This is 17 MiB without a line break, just over the bound of 16 MiB for a line.
    h.write_file("long.csv", std::string(17 << 20, 'x'));
    const std::pair<std::string, std::string> cases[] = {
        {"/dev/zero", "/dev/zero: this is a character device, not a file; rules are read from a file"},
        {h.path("fifo.csv"), "fifo.csv: this is a FIFO, not a file"},
        {h.path("none.csv"), "none.csv: the file does not exist"},
        {h.path("long.csv"), "long.csv, line 1: the line is longer than 16 MiB"},
    };
    // The type of the file is named in the message, so a device, a FIFO and a missing file are
    // told apart.
    for (const auto &[file, message] : cases) {
        Outcome o = run_import("--out " + quoted(h.path("r.csv")) + " " + quoted(file));
        EXPECT_EQ(o.status, 2) << file;
        EXPECT_NE(o.output.find(message), std::string::npos) << o.output;
        // None of the refused inputs may leave an output file, not even an empty one.
        EXPECT_FALSE(h.file_exists("r.csv"));
    }
}

/* An export given straight to RULES DATA= is named as what it is, with the command that
   converts it. */
TEST(RulesImport, ExportGivenAsADataSetSaysHowToConvertIt)
{
    // The note has to name the right form for each fixture, not merely say that the data set is no
    // RULES data set.
    for (const char *fixture : {"mlxtend_rules.csv", "arules_rules.csv"}) {
        zyn::test::TestHost h;
        // Copied in binary so that the bytes reach the host unchanged. The name exp.csv makes it
        // the member WORK.EXP that the note mentions.
        std::ifstream in(k_fixtures + fixture, std::ios::binary);
        h.write_file("exp.csv", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        h.write_file("tx.csv", k_baskets);
        auto r = h.run("proc cartrec data=tx out=recs; id cust; target item; rules data=exp; run;");
        EXPECT_EQ(r.steps.at(0).end_code, 3000);
        // The form's name is taken from the fixture's name up to the underscore, as mlxtend from
        // mlxtend_rules.csv. The expected text stops at the quote that opens the path, because the
        // folder differs from run to run.
        EXPECT_NE(r.log.find("NOTE: WORK.EXP looks like rules exported in the " +
                             std::string(fixture).substr(0, std::string(fixture).find('_')) +
                             " form; convert them into a RULES data set first: zyn rules import --out imported '"),
                  std::string::npos)
            << r.log;
    }
}

}  // namespace
