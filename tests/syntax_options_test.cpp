/*
** Option checking: a parse result built by hand goes through check_options, and the test
** reads proc_options, the declarations made on each data set, the messages with their
** directives and the end code.
*/
#include <cmath>
#include <functional>
#include <limits>

#include "syntax_fake_host.h"

using namespace syntax_test;

namespace {

// Placed in the fixture's data in this order, these become variables 1 to 4, the numbers used in
// the TARGET, ID and SEQUENCE slots.
const FakeVar k_cust{"CUST", VAR_CHARACTER, 8, 8};
const FakeVar k_item{"ITEM", VAR_CHARACTER, 12, 12};
const FakeVar k_time{"TIME", VAR_NUMERIC, 8, 12};
const FakeVar k_region{"REGION", VAR_CHARACTER, 3, 3};

// A StepBuilder fills the parse result that fake_parse_run leaves in the parse context, check()
// runs check_options on it inside a step, and the test compares the options, the log and the calls
// recorded in each FakeDs. Tests with several cases build a local StepBuilder per case, which
// replaces the fixture's record in g_seen.result; check() must run while that builder is alive.
class OptionsTest : public ::testing::Test {
protected:
    zyn::test::TestHost host;
    FakeHost fake;
    FakeDs data{{k_cust, k_item, k_time, k_region}};
    FakeDs out, rules;
    // KID and MOM have the same length and character type, so a complete DIMENSION statement
    // passes without a message.
    FakeDs dim{{{"KID", VAR_CHARACTER, 8, 8}, {"MOM", VAR_CHARACTER, 8, 8}, {"LVL", VAR_NUMERIC, 8, 4}}};
    // Must stay declared after fake. The FakeHost constructor resets g_seen, and the StepBuilder
    // constructor then stores its record in g_seen.result; the other way round the record would be
    // lost and check_options would find none.
    StepBuilder step;

    /* DATA=, OUT=, RULES DATA=, TARGET ITEM and ID CUST: a step that passes. */
    StepBuilder &complete()
    {
        return step.ds(SLOT_DATA, data).ds(SLOT_OUT, out).ds(SLOT_RULES_DATA, rules).vars(SLOT_TARGET, {2}).vars(
            SLOT_ID, {1});
    }

    /* Runs check_options in a step; inspect sees proc_options before the step ends. */
    int check(const std::function<void(const proc_options &)> &inspect = {}, const zyn::test::Settings &settings = {})
    {
        // Stays -1 unless check_options returns.
        int rc = -1;
        int code = host.run_in_step(
            [&] {
                // Both structures live only in the step body. An inspector that keeps a copy of
                // the options may use its plain numbers afterwards, but not its pointers.
                grammar_descriptor gd{};
                proc_options opt{};
                rc = check_options(&gd, &opt);
                if (inspect) inspect(opt);
            },
            settings);
        // A code other than -1 from run_in_step takes precedence over the value check_options
        // returned.
        return code == -1 ? rc : code;
    }
};

TEST_F(OptionsTest, AllMissingPartsAreReportedInOrder)
{
    // The fixture's record exists but has no slot given. The checker works through all five
    // required parts before it ends, so one run reports every gap.
    EXPECT_EQ(check(), END_STATEMENTS);
    std::vector<std::string> want{"ERROR: DATA= data set not valid.", "ERROR: Target variable not valid.",
                                  "ERROR: Id variable(s) not valid.", "OUT= data set not valid.",
                                  "RULES DATA= data set not valid."};
    EXPECT_EQ(g_seen.log, want);
}

TEST_F(OptionsTest, EachMissingPartAlone)
{
    struct Case {
        int slot;
        const char *message;
    };
    const Case cases[] = {{SLOT_DATA, "ERROR: DATA= data set not valid."},
                          {SLOT_TARGET, "ERROR: Target variable not valid."},
                          {SLOT_ID, "ERROR: Id variable(s) not valid."},
                          {SLOT_OUT, "OUT= data set not valid."},
                          {SLOT_RULES_DATA, "RULES DATA= data set not valid."}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        g_seen.log.clear();
        // A new builder starts with every slot empty, so just the slot of this case is missing
        // after the lines below.
        StepBuilder b;
        if (c.slot != SLOT_DATA) b.ds(SLOT_DATA, data);
        if (c.slot != SLOT_OUT) b.ds(SLOT_OUT, out);
        if (c.slot != SLOT_RULES_DATA) b.ds(SLOT_RULES_DATA, rules);
        if (c.slot != SLOT_TARGET) b.vars(SLOT_TARGET, {2});
        if (c.slot != SLOT_ID) b.vars(SLOT_ID, {1});
        EXPECT_EQ(check(), END_STATEMENTS);
        // Exactly one entry: a missing part does not bring a second message about something else.
        EXPECT_EQ(g_seen.log, std::vector<std::string>{c.message});
    }
}

TEST_F(OptionsTest, FailedParseOrNoRecordEndsQuietly)
{
    // With every required part present, the silence below can come only from the failed mark or
    // the missing record.
    complete();
    g_seen.fail_parse = 1;
    EXPECT_EQ(check(), END_STATEMENTS);
    EXPECT_TRUE(g_seen.log.empty());

    // The mark is taken back first, so that the second run tests the missing record alone.
    g_seen.fail_parse = 0;
    g_seen.result = nullptr;
    EXPECT_EQ(check(), END_STATEMENTS);
    EXPECT_TRUE(g_seen.log.empty());
}

TEST_F(OptionsTest, ParserIsStartedWithTheNameCallback)
{
    complete();
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(g_seen.parse_runs, 1);
    // callback_seen is what parse_run found in the context when it was called, so the callback has
    // to be set before the parse starts.
    EXPECT_EQ(g_seen.callback_seen, &name_part_callback);
    EXPECT_EQ(g_seen.callback_done, 1);
}

TEST_F(OptionsTest, DefaultsOfACompleteStep)
{
    complete();
    EXPECT_EQ(check([&](const proc_options &o) {
                  EXPECT_EQ(o.data_ds, data.ds());
                  EXPECT_EQ(o.out_ds, out.ds());
                  EXPECT_EQ(o.rules_ds, rules.ds());
                  EXPECT_EQ(o.dimension_ds, nullptr);
                  EXPECT_EQ(o.min_size, 1);
                  EXPECT_EQ(o.max_size, 1000);
                  EXPECT_EQ(o.leaf_capacity, 20);
                  EXPECT_EQ(o.fanout, 501);
                  EXPECT_EQ(o.num_rules, 0);
                  EXPECT_EQ(o.same, 0);
                  // Without a SEQUENCE variable the window stays 0; with one and no WINDOW= it
                  // becomes 2147483647, as SequenceLimits shows.
                  EXPECT_EQ(o.window, 0);
                  EXPECT_EQ(o.sequence_var, nullptr);
                  EXPECT_EQ(o.hierarchy, nullptr);
                  // One sum covers five flags: it is 0 when none of them is set.
                  EXPECT_EQ(o.normalize + o.id_nomiss + o.target_nomiss + o.no_rhs + o.include_all, 0);
                  // A failed ASSERT leaves only this lambda, which is enough to keep the next line
                  // from reading through a null pointer.
                  ASSERT_NE(o.target_var, nullptr);
                  EXPECT_EQ(o.target_var->var_num, 2);
                  EXPECT_EQ(o.id_count, 1);
                  EXPECT_EQ(o.id_vars[0].var_num, 1);
              }),
              0);
    EXPECT_TRUE(g_seen.log.empty());
    /* TARGET first, then the ID list in one call. */
    EXPECT_EQ(data.declared, (std::vector<std::vector<int32_t>>{{2}, {1}}));
}

TEST_F(OptionsTest, FlagsAndNumbers)
{
    complete().flag(FLAG_NORM).flag(FLAG_ID_NOMISS).flag(FLAG_TARGET_NOMISS).flag(FLAG_NO_RHS).flag(
        FLAG_INCLUDE_ALL).flag(FLAG_SORTBY_CONF).number(SLOT_NUMRULES, 7.9);
    EXPECT_EQ(check([](const proc_options &o) {
                  EXPECT_EQ(o.normalize, 1);
                  EXPECT_EQ(o.id_nomiss, 1);
                  EXPECT_EQ(o.target_nomiss, 1);
                  EXPECT_EQ(o.no_rhs, 1);
                  EXPECT_EQ(o.include_all, 1);
                  // The fraction is dropped, not rounded: 7.9 becomes 7.
                  EXPECT_EQ(o.num_rules, 7);
                  EXPECT_EQ(o.leaf_capacity, DEFAULT_LEAF_CAPACITY);
                  EXPECT_EQ(o.fanout, DEFAULT_FANOUT);
              }),
              0);
}

TEST_F(OptionsTest, IdListIsDeclaredInOneCall)
{
    // The IDs are listed as 4, 1 on purpose: the order of the statement must survive, both in
    // id_vars and in the declaration, without sorting.
    step.ds(SLOT_DATA, data).ds(SLOT_OUT, out).ds(SLOT_RULES_DATA, rules).vars(SLOT_TARGET, {2}).vars(SLOT_ID, {4, 1});
    EXPECT_EQ(check([](const proc_options &o) {
                  ASSERT_EQ(o.id_count, 2);
                  EXPECT_EQ(o.id_vars[0].var_num, 4);
                  EXPECT_EQ(o.id_vars[1].var_num, 1);
              }),
              0);
    EXPECT_EQ(data.declared, (std::vector<std::vector<int32_t>>{{2}, {4, 1}}));
}

constexpr double k_none = std::numeric_limits<double>::quiet_NaN();   /* slot not given */

TEST_F(OptionsTest, BasketSizes)
{
    // For a refused case min_size and max_size are placeholders that are not compared.
    struct Case {
        double minsz, maxsz;
        int rc, min_size, max_size;
    };
    // The maximum must be strictly larger, so 5 and 5 is refused and 4 and 5 passes. A single
    // option is compared with the other's default: MINSZ=1000 meets the maximum of 1000 and
    // MAXSZ=1 meets the minimum of 1, both refused, while MAXSZ=2 passes. 1e12 is cut to
    // 2147483647, the largest 32-bit value.
    const Case cases[] = {
        {k_none, k_none, 0, 1, 1000}, {5, 5, 3000, 0, 0},          {4, 5, 0, 4, 5},
        {1000, k_none, 3000, 0, 0},   {k_none, 1, 3000, 0, 0},     {k_none, 2, 0, 1, 2},
        {1, 1e12, 0, 1, 2147483647},  {k_none, 4.99e3, 0, 1, 4990},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "MINSZ=" << c.minsz << " MAXSZ=" << c.maxsz);
        g_seen.log.clear();
        StepBuilder b;
        b.ds(SLOT_DATA, data).ds(SLOT_OUT, out).ds(SLOT_RULES_DATA, rules).vars(SLOT_TARGET, {2}).vars(SLOT_ID, {1});
        // isnan is needed because NaN is not equal even to itself. Leaving the slot untouched is
        // what makes the option absent; number() would mark it as given.
        if (!std::isnan(c.minsz)) b.number(SLOT_MINSZ, c.minsz);
        if (!std::isnan(c.maxsz)) b.number(SLOT_MAXSZ, c.maxsz);
        int rc = check([&](const proc_options &o) {
            if (c.rc != 0) return;
            EXPECT_EQ(o.min_size, c.min_size);
            EXPECT_EQ(o.max_size, c.max_size);
        });
        EXPECT_EQ(rc, c.rc);
        if (c.rc == 0)
            EXPECT_TRUE(g_seen.log.empty());
        else
            EXPECT_EQ(g_seen.log,
                      std::vector<std::string>{"ERROR: Maximum Basket size must be larger than minimum Basket size "});
    }
}

TEST_F(OptionsTest, SequenceLimits)
{
    // The expected values are doubles because SAME and WINDOW may go beyond the 32-bit range; for
    // a refused case they are not compared.
    struct Case {
        double same, window;
        int rc;
        double want_same, want_window;
    };
    // Both values are truncated toward zero before SAME is compared with WINDOW, so -2.9 becomes
    // -2, and 2147483648.5 becomes 2147483648, which is below 2147483649. A negative WINDOW passes
    // as long as SAME is lower, as with -1e15 and -5. The pair ending in 994 and 996 lies above 2
    // to the 53rd, where a double holds only even whole numbers, so any loss there would show.
    const Case cases[] = {
        {k_none, k_none, 0, 0, 2147483647},
        {0, k_none, 0, 0, 2147483647},
        {5, 5, 3000, 0, 0},
        {6, 5, 3000, 0, 0},
        {2.9, 3, 0, 2, 3},          /* SAME=2.9 is taken as 2 */
        {2.9, 2.5, 3000, 0, 0},     /* 2 >= 2                  */
        {-2.9, k_none, 0, -2, 2147483647},
        /* Beyond int32 the values are kept, never clamped: times in milliseconds. */
        {k_none, 3e9, 0, 0, 3e9},
        {k_none, 1e15, 0, 0, 1e15},
        {2147483648.5, 2147483649.0, 0, 2147483648.0, 2147483649.0},
        {9007199254740994.0, 9007199254740996.0, 0, 9007199254740994.0, 9007199254740996.0},
        {-1e15, -5, 0, -1e15, -5},
        {3e9, 3e9, 3000, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "SAME=" << c.same << " WINDOW=" << c.window);
        g_seen.log.clear();
        StepBuilder b;
        b.ds(SLOT_DATA, data).ds(SLOT_OUT, out).ds(SLOT_RULES_DATA, rules).vars(SLOT_TARGET, {2}).vars(SLOT_ID, {1});
        b.vars(SLOT_SEQUENCE, {3});
        if (!std::isnan(c.same)) b.number(SLOT_SAME, c.same);
        if (!std::isnan(c.window)) b.number(SLOT_WINDOW, c.window);
        // data is shared by all cases, so declarations of earlier cases would otherwise add up in
        // the comparison below.
        data.declared.clear();
        int rc = check([&](const proc_options &o) {
            if (c.rc != 0) return;
            EXPECT_EQ(o.same, c.want_same);
            EXPECT_EQ(o.window, c.want_window);
            ASSERT_NE(o.sequence_var, nullptr);
            EXPECT_EQ(o.sequence_var->var_num, 3);
        });
        EXPECT_EQ(rc, c.rc);
        if (c.rc == 0) {
            EXPECT_TRUE(g_seen.log.empty());
            /* The SEQUENCE variable is not declared. */
            EXPECT_EQ(data.declared, (std::vector<std::vector<int32_t>>{{2}, {1}}));
        } else {
            /* The refusal, then a note with the values as the run took them. */
            ASSERT_EQ(g_seen.log.size(), 3u);
            EXPECT_EQ(g_seen.log[0], "ERROR: Invalid SAME or WINDOW option.");
            EXPECT_EQ(g_seen.log[1], "       Cannot process the SEQUENCE statement.");
            // The casts truncate as the checker does, so SAME=2.9 with WINDOW=2.5 is expected as 2
            // and 2. Each refused case gives both values; k_none must not get here, since
            // converting NaN to an integer is undefined.
            EXPECT_EQ(g_seen.log[2], "NOTE: SAME=" + std::to_string((long long)c.same) + " is not below WINDOW=" +
                                         std::to_string((long long)c.window) +
                                         ": SAME must be below WINDOW; without SAME= (0), WINDOW must be above 0.");
        }
    }
}

TEST_F(OptionsTest, NotANumberTruncatesToZero)
{
    // number() marks the slot as given, so the NaN itself reaches the checker. The tables above
    // cannot express this, because they read NaN as an absent option. The run passes since 0 is
    // below the default window.
    complete().vars(SLOT_SEQUENCE, {3}).number(SLOT_SAME, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(check([](const proc_options &o) { EXPECT_EQ(o.same, 0); }), 0);
}

TEST_F(OptionsTest, DimensionNeedsBothChildAndParent)
{
    struct Case {
        bool child, parent, level;
        bool kept;
    };
    // The second case shows that LEVEL does not make up for a missing CHILD.
    const Case cases[] = {{true, false, false, false},
                          {false, true, true, false},
                          {false, false, false, false},
                          {true, true, false, true},
                          {true, true, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.child << c.parent << c.level);
        g_seen.log.clear();
        dim.declared.clear();
        dim.closed = 0;
        StepBuilder b;
        b.ds(SLOT_DATA, data).ds(SLOT_OUT, out).ds(SLOT_RULES_DATA, rules).vars(SLOT_TARGET, {2}).vars(SLOT_ID, {1});
        b.ds(SLOT_DIM_DATA, dim);
        // Collects the declarations expected on dim: one call per given variable, in the order
        // CHILD, PARENT, LEVEL.
        std::vector<std::vector<int32_t>> declared;
        if (c.child) {
            b.vars(SLOT_CHILD, {1});
            declared.push_back({1});
        }
        if (c.parent) {
            b.vars(SLOT_PARENT, {2});
            declared.push_back({2});
        }
        if (c.level) {
            b.vars(SLOT_LEVEL, {3});
            declared.push_back({3});
        }
        EXPECT_EQ(check([&](const proc_options &o) {
                      // A dropped DIMENSION statement leaves dimension_ds null, and the run still
                      // returns 0.
                      EXPECT_EQ(o.dimension_ds, c.kept ? dim.ds() : nullptr);
                      if (c.kept) {
                          EXPECT_EQ(o.child_var->var_num, 1);
                          EXPECT_EQ(o.parent_var->var_num, 2);
                          EXPECT_EQ(o.level_var != nullptr, c.level);
                      }
                  }),
                  0);
        // Holds for dropped statements too: the variables that were given are declared before the
        // data set is given up.
        EXPECT_EQ(dim.declared, declared);
        if (c.kept) {
            EXPECT_TRUE(g_seen.log.empty());
            EXPECT_EQ(dim.closed, 0);
            EXPECT_EQ(dim.vars_done, 1);
        } else {
            EXPECT_EQ(g_seen.log, (std::vector<std::string>{
                                      "ERROR: Both PARENT and CHILD variables must be specified for the",
                                      "       DIMENSION data set. Ignoring DIMENSION statement."}));
            // The checker closes the data set it drops, once. One that is kept is still open when
            // check() returns.
            EXPECT_EQ(dim.closed, 1);
        }
        // The next kept case expects a count of 1, so the count must start again from 0.
        dim.vars_done = 0;
    }
}

TEST_F(OptionsTest, NormlenOnlyWarns)
{
    // The warning depends on the value, not on the option being given: 0 is silent, 1 and 1024
    // warn, and all three runs return 0.
    for (double v : {0.0, 1.0, 1024.0}) {
        SCOPED_TRACE(v);
        g_seen.log.clear();
        StepBuilder b;
        b.ds(SLOT_DATA, data).ds(SLOT_OUT, out).ds(SLOT_RULES_DATA, rules).vars(SLOT_TARGET, {2}).vars(SLOT_ID, {1});
        b.number(SLOT_NORMLEN, v);
        EXPECT_EQ(check(), 0);
        if (v > 0)
            EXPECT_EQ(g_seen.log, std::vector<std::string>{"WARNING: NORMLENGTH option is not available in this version."});
        else
            EXPECT_TRUE(g_seen.log.empty());
    }
}

TEST_F(OptionsTest, RulesOptionsWithoutEffect)
{
    complete();
    proc_options plain{};
    // The first run gives the baseline. Only plain numbers of the copy are read later, because its
    // pointers refer to a step that has ended.
    EXPECT_EQ(check([&](const proc_options &o) { plain = o; }), 0);

    StepBuilder b;
    b.ds(SLOT_DATA, data).ds(SLOT_OUT, out).ds(SLOT_RULES_DATA, rules).vars(SLOT_TARGET, {2}).vars(SLOT_ID, {1});
    static char prefix[] = "I_", sep[] = ",";
    // From here on the baseline step gets rule variables, sort flags and text options; none of
    // them may change a compared field or add a message.
    b.vars(SLOT_RULE, {1}).vars(SLOT_RULE_ID, {2}).flag(FLAG_SORTBY_CONF).flag(FLAG_SORTBY_SUPPORT);
    option_slots *s = b.record()->slots;
    // StepBuilder has no method for text options, so their slots are filled directly, with the
    // text in aux.
    for (int n : {SLOT_ITEM_PRFX, SLOT_ITEMSEP, SLOT_RULESEP}) {
        s->slot[n].given = 1;
        s->slot[n].aux = n == SLOT_ITEM_PRFX ? prefix : sep;
    }
    EXPECT_EQ(check([&](const proc_options &o) {
                  EXPECT_EQ(o.min_size, plain.min_size);
                  EXPECT_EQ(o.max_size, plain.max_size);
                  EXPECT_EQ(o.num_rules, plain.num_rules);
                  EXPECT_EQ(o.normalize, plain.normalize);
                  EXPECT_EQ(o.no_rhs, plain.no_rhs);
                  EXPECT_EQ(o.include_all, plain.include_all);
                  EXPECT_EQ(o.id_count, plain.id_count);
                  EXPECT_EQ(o.window, plain.window);
              }),
              0);
    EXPECT_TRUE(g_seen.log.empty());
}

TEST_F(OptionsTest, TwentyHierarchyDataSetsPassTwentyOneFail)
{
    // FakeDs cannot be copied or moved, which rules out a growing vector. A deque builds its
    // elements in place and keeps their addresses, which serve as the data set handles.
    std::deque<FakeDs> sets;
    for (int i = 0; i < 21; ++i) sets.emplace_back(std::vector<FakeVar>{{"C", VAR_CHARACTER, 4, 4}, {"P", VAR_CHARACTER, 4, 4}});
    // The passing size comes first: declared is not cleared between the runs, and the check on
    // sets[19] expects a single entry.
    for (int n : {20, 21}) {
        SCOPED_TRACE(n);
        g_seen.log.clear();
        StepBuilder b;
        b.ds(SLOT_DATA, data).ds(SLOT_OUT, out).ds(SLOT_RULES_DATA, rules).vars(SLOT_TARGET, {2}).vars(SLOT_ID, {1});
        for (int i = 0; i < n; ++i) b.hier(&sets[static_cast<size_t>(i)]);
        int rc = check([&](const proc_options &o) {
            if (n != 20) return;
            ASSERT_NE(o.hierarchy, nullptr);
            ASSERT_EQ(o.hierarchy->level_count, 20);
            for (int i = 0; i < 20; ++i) {
                // The levels keep the order in which the HIERARCHY data sets were given.
                EXPECT_EQ(o.hierarchy->level_table[i].level_ds, sets[static_cast<size_t>(i)].ds());
                EXPECT_EQ(o.hierarchy->level_table[i].level_child->var_num, 1);
                EXPECT_EQ(o.hierarchy->level_table[i].level_parent->var_num, 2);
            }
        });
        if (n == 20) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(g_seen.log.empty());
            EXPECT_EQ(sets[19].declared, (std::vector<std::vector<int32_t>>{{1, 2}}));
        } else {
            EXPECT_EQ(rc, END_STATEMENTS);
            // The limit is reported once, with no further message for the data set beyond it.
            EXPECT_EQ(g_seen.log, std::vector<std::string>{"ERROR: Too many levels in the item hierarchy."});
        }
    }
}

TEST_F(OptionsTest, DeclarationFailureIsAHostFailure)
{
    complete();
    // The status applies to every declaration on data, so the first one, for TARGET, already
    // fails. fake_declare records the call before returning it, hence one entry below.
    data.fail_declare = 0x40000123;
    EXPECT_EQ(check(), END_HOST_FAILED);
    EXPECT_EQ(g_seen.rc, std::vector<int32_t>{0x40000123});
    EXPECT_EQ(data.declared.size(), 1u);   /* stopped after the TARGET declaration */
}

/* Every allocation of the checker failing in turn ends with 1016, whichever it is. */
TEST_F(OptionsTest, EachAllocationFailureEndsWith1016)
{
    FakeDs h1{{{"C", VAR_CHARACTER, 4, 4}, {"P", VAR_CHARACTER, 4, 4}}};
    // CUST gets a label here so that the copying of a label is among the allocations; ITEM and the
    // others have none.
    data.vars[0].label = "Customer";
    complete().vars(SLOT_SEQUENCE, {3}).ds(SLOT_DIM_DATA, dim).vars(SLOT_CHILD, {1}).vars(SLOT_PARENT, {2}).vars(
        SLOT_LEVEL, {3}).hier(&h1);
    // FAILALLOC names the allocation that fails, counted from 1. The loop stops at the first
    // number that no longer causes END_NO_MEMORY, and that run must succeed. The expected sum is
    // 18, so the loop should stop at 19. An allocation added to or removed from the checker
    // changes this sum.
    int n = 1;
    // The bound only keeps the loop finite if the runs never stop failing.
    for (; n < 100; ++n) {
        int rc = check({}, {{"FAILALLOC", std::to_string(n)}});
        if (rc != END_NO_MEMORY) {
            EXPECT_EQ(rc, 0) << "allocation " << n;
            break;
        }
    }
    /* parse context, 6 var_refs, hier_list and its table, 2 hierarchy var_refs and the
       name and label copies of TARGET, ID, CHILD, PARENT and the two HIERARCHY variables */
    EXPECT_EQ(n - 1, 1 + 6 + 2 + 2 + 7);
}

}  // namespace
