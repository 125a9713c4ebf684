/*
** Variable descriptions: proc_options as the option checker leaves it, described by
** describe_variables against data sets given as lists of variables; the test reads the
** filled var_refs, the messages with their directives and the end code.
*/
#include <functional>

#include "syntax_fake_host.h"

using namespace syntax_test;

namespace {

// Each test starts from base(), changes refs or adds statements, and passes the options to
// describe(), which runs describe_variables inside a step. The fakes answer from data, dim or a
// local FakeDs, and record what was called in g_seen and in the FakeDs. The fixture lives for one
// test, so a test that loops over cases must itself reset whatever it compares.
class DescribeTest : public ::testing::Test {
protected:
    zyn::test::TestHost host;
    FakeHost fake;
    // Tests refer to a variable by its position, counted from 1: ITEM is 2, NUM is 4, PRICE is 6.
    // Reordering the list changes which variable a test means. The values are name, type, length,
    // text width, format and label.
    FakeDs data{{{"CUST", VAR_CHARACTER, 3, 3, "", "Customer"},
                 {"ITEM", VAR_CHARACTER, 12, 12},
                 {"TIME", VAR_NUMERIC, 8, 12},
                 {"NUM", VAR_NUMERIC, 3, 6, "DOLLAR"},
                 {"CODE", VAR_CHARACTER, 5, 5, "$HEX"},
                 {"PRICE", VAR_NUMERIC, 8, 10}}};
    // KID and MOM differ in length (8 against 6), while NKID is numeric with KID's length of 8, so
    // a type warning can be provoked without the length warning.
    FakeDs dim{{{"KID", VAR_CHARACTER, 8, 8}, {"MOM", VAR_CHARACTER, 6, 6}, {"LVL", VAR_NUMERIC, 8, 4},
                {"NKID", VAR_NUMERIC, 8, 8}, {"CLVL", VAR_CHARACTER, 2, 2}}};

    // proc_options only points into this storage, so it has to outlive the step; as a fixture
    // member it does.
    struct Refs {
        var_ref target{}, seq{}, child{}, parent{}, level{};
        var_ref ids[3]{};
        hier_level levels[HIER_LEVEL_MAX]{};
        hier_list hl{};
    } r;

    // ITEM as target, CUST as the single ID, and the other statements absent as null pointers.
    // Only var_num is set in the refs, so in a loop their other fields still hold what an earlier
    // pass wrote.
    proc_options base()
    {
        proc_options o{};
        o.data_ds = data.ds();
        r.target.var_num = 2;
        o.target_var = &r.target;
        r.ids[0].var_num = 1;
        o.id_vars = r.ids;
        o.id_count = 1;
        return o;
    }

    // Returns the result of describe_variables when run_in_step gives -1, otherwise the code from
    // run_in_step. inspect runs inside the step and whatever rc is, so an inspector used for a
    // failing case must return before it reads fields.
    int describe(proc_options &o, const std::function<void(const proc_options &)> &inspect = {})
    {
        int rc = -1;
        int code = host.run_in_step([&] {
            rc = describe_variables(&o);
            if (inspect) inspect(o);
        });
        return code == -1 ? rc : code;
    }
};

// Names and labels come as pointer and length, so no closing zero byte is assumed. A null pointer
// gives an empty string whatever n is.
std::string text_of(const char *p, int n) { return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(n)); }

// Three entries because fake_log_msg stores one string per log_msg call and the warning is
// expected as three calls.
const std::vector<std::string> k_target_numeric{"WARNING: TARGET variable must be categorical. However, the specified",
                                                "         variable is of numeric type. Numeric value formatted as",
                                                "         string will be used."};

TEST_F(DescribeTest, CharacterTargetAndIdAreFilled)
{
    proc_options o = base();
    EXPECT_EQ(describe(o, [&](const proc_options &p) {
                  const var_ref &t = *p.target_var;
                  EXPECT_EQ(text_of(t.name, t.name_len), "ITEM");
                  EXPECT_NE(t.name, data.vars[1].name.data());   /* a copy, not the host's text */
                  EXPECT_EQ(t.label_len, 0);
                  EXPECT_EQ(t.type, VAR_CHARACTER);
                  EXPECT_EQ(t.use_type, VAR_CHARACTER);
                  // as_text follows the role, not the type: this character TARGET has 1, while the
                  // character ID checked below has 0.
                  EXPECT_EQ(t.as_text, 1);
                  EXPECT_EQ(t.length, 12);
                  EXPECT_EQ(t.text_width, 12);
                  const var_ref &id = p.id_vars[0];
                  EXPECT_EQ(text_of(id.name, id.name_len), "CUST");
                  EXPECT_EQ(text_of(id.label, id.label_len), "Customer");
                  EXPECT_EQ(id.length, 3);
                  EXPECT_EQ(id.use_type, VAR_CHARACTER);
                  EXPECT_EQ(id.as_text, 0);
              }),
              0);
    EXPECT_TRUE(g_seen.log.empty());
    // Two variables of the data set were described, yet ds_vars_done is called once for the data
    // set, not once per variable.
    EXPECT_EQ(data.vars_done, 1);
}

TEST_F(DescribeTest, NumericTargetIsUsedAsText)
{
    proc_options o = base();
    r.target.var_num = 6;
    EXPECT_EQ(describe(o, [](const proc_options &p) {
                  EXPECT_EQ(p.target_var->type, VAR_NUMERIC);
                  EXPECT_EQ(p.target_var->use_type, VAR_CHARACTER);
                  EXPECT_EQ(p.target_var->as_text, 1);
                  // PRICE keeps its own length of 8; the 10 characters of its formatted value
                  // appear only in text_width.
                  EXPECT_EQ(p.target_var->length, 8);
                  EXPECT_EQ(p.target_var->text_width, 10);
              }),
              0);
    EXPECT_EQ(g_seen.log, k_target_numeric);
}

TEST_F(DescribeTest, IdLengthsAndFormats)
{
    proc_options o = base();
    /* CUST (character, length 3), NUM (numeric, length 3, DOLLAR), CODE ($HEX) */
    r.ids[1].var_num = 4;
    // r.ids has room for exactly three refs, so id_count cannot go above 3 without enlarging it.
    r.ids[2].var_num = 5;
    o.id_count = 3;
    EXPECT_EQ(describe(o, [](const proc_options &p) {
                  EXPECT_EQ(p.id_vars[0].length, 3);
                  // NUM is stored with length 3, but a numeric ID is described with length 8. A
                  // character ID keeps its own length, as CUST (3) and CODE (5) show.
                  EXPECT_EQ(p.id_vars[1].length, 8);
                  EXPECT_EQ(p.id_vars[1].type, VAR_NUMERIC);
                  EXPECT_EQ(p.id_vars[1].use_type, VAR_NUMERIC);
                  EXPECT_EQ(p.id_vars[1].text_width, 6);
                  EXPECT_EQ(p.id_vars[2].length, 5);
                  EXPECT_EQ(p.id_vars[2].use_type, VAR_CHARACTER);
              }),
              0);
    // The note comes once however many IDs have a format, then one warning per formatted ID in
    // list order. CUST has an empty format and adds nothing.
    EXPECT_EQ(g_seen.log, (std::vector<std::string>{"NOTE: Formats on CUSTOMER/ID variable(s) are not supported.",
                                                    "WARNING: Format DOLLAR is ignored.", "WARNING: Format $HEX is ignored."}));
}

TEST_F(DescribeTest, DimensionVariables)
{
    struct Case {
        int child, parent, level;    /* variable numbers in dim; 0: no LEVEL= */
        int rc;
        std::vector<std::string> log;
    };
    // Each case isolates one outcome. KID with MOM (8 against 6) gives only the length warning;
    // KID as both child and parent gives equal lengths and no message; NKID in either place gives
    // only the type warning; the character CLVL as level is the one refusal.
    const Case cases[] = {
        {1, 2, 0, 0,
         {"WARNING: CHILD and PARENT variable lengths are different.", "         Each is read whole at its own length; no value is cut."}},
        {1, 1, 3, 0, {}},
        {4, 1, 0, 0,
         {"WARNING: CHILD variable must be categorical. However, the specified",
          "         variable is of numeric type. Numeric value formatted as", "         string will be used."}},
        {1, 4, 0, 0,
         {"WARNING: PARENT variable must be categorical. However, the specified",
          "         variable is of numeric type. Numeric value formatted as", "         string will be used."}},
        {1, 1, 5, 3000,
         {"ERROR: LEVEL variable in the DIMENSION data set must be numeric.",
          "       Cannot process the DIMENSION statement."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.child << "," << c.parent << "," << c.level);
        g_seen.log.clear();
        dim.vars_done = 0;
        // Fresh refs keep fields filled by the previous case from satisfying this case's
        // expectations.
        r.child = var_ref{};
        r.parent = var_ref{};
        r.level = var_ref{};
        proc_options o = base();
        o.dimension_ds = dim.ds();
        r.child.var_num = c.child;
        r.parent.var_num = c.parent;
        o.child_var = &r.child;
        o.parent_var = &r.parent;
        // An absent LEVEL= is a null level_var, not a ref whose var_num is 0.
        if (c.level != 0) {
            r.level.var_num = c.level;
            o.level_var = &r.level;
        }
        EXPECT_EQ(describe(o, [&](const proc_options &p) {
                      if (c.rc != 0) return;
                      EXPECT_EQ(p.child_var->as_text, 1);
                      EXPECT_EQ(p.child_var->use_type, VAR_CHARACTER);
                      EXPECT_EQ(p.parent_var->as_text, 1);
                      // Variable numbers count from 1 and the vector from 0, hence the
                      // subtraction.
                      EXPECT_EQ(text_of(p.parent_var->name, p.parent_var->name_len), dim.vars[c.parent - 1].name);
                      if (c.level != 0) {
                          EXPECT_EQ(p.level_var->type, VAR_NUMERIC);
                          EXPECT_EQ(p.level_var->use_type, VAR_NUMERIC);
                          EXPECT_EQ(p.level_var->as_text, 0);
                          EXPECT_EQ(p.level_var->length, 4);   /* the text width */
                          // The name of LEVEL is not taken over: LVL has three characters, but
                          // name_len stays 0.
                          EXPECT_EQ(p.level_var->name_len, 0);
                      }
                  }),
                  c.rc);
        EXPECT_EQ(g_seen.log, c.log);
        // A refused LEVEL variable ends the work before ds_vars_done is reached for the DIMENSION
        // data set, so the count is 0 there.
        EXPECT_EQ(dim.vars_done, c.rc == 0 ? 1 : 0);
    }
}

TEST_F(DescribeTest, HierarchyVariables)
{
    FakeDs h1{{{"C", VAR_CHARACTER, 4, 4}, {"P", VAR_CHARACTER, 4, 4}}};
    FakeDs h2{{{"CHILD2", VAR_CHARACTER, 6, 6}, {"PAR2", VAR_NUMERIC, 8, 9}, {"X", VAR_NUMERIC, 8, 8}}};
    proc_options o = base();
    // Only the data sets are set; level_child and level_parent start as null, and
    // describe_variables has to supply both refs.
    r.levels[0].level_ds = h1.ds();
    r.levels[1].level_ds = h2.ds();
    r.hl.level_count = 2;
    r.hl.level_table = r.levels;
    o.hierarchy = &r.hl;
    EXPECT_EQ(describe(o, [](const proc_options &p) {
                  const hier_level &lv = p.hierarchy->level_table[1];
                  // The first variable of a HIERARCHY data set is the child and the second the
                  // parent, by position and whatever their names.
                  EXPECT_EQ(lv.level_child->var_num, 1);
                  EXPECT_EQ(lv.level_parent->var_num, 2);
                  EXPECT_EQ(text_of(lv.level_parent->name, lv.level_parent->name_len), "PAR2");
                  EXPECT_EQ(lv.level_parent->type, VAR_NUMERIC);
                  EXPECT_EQ(lv.level_parent->use_type, VAR_CHARACTER);
                  EXPECT_EQ(lv.level_parent->as_text, 1);
                  EXPECT_EQ(lv.level_parent->length, 8);
                  EXPECT_EQ(lv.level_parent->text_width, 9);
              }),
              0);
    // The comparison is exact, including the blank at the end of the first line. Unlike the TARGET
    // warning, this one names the variable.
    EXPECT_EQ(g_seen.log, (std::vector<std::string>{"WARNING: HIERARCHY variables must be categorical. However, the ",
                                                    "         variable PAR2 is of numeric type.",
                                                    "         Numeric value formatted as string will be used."}));
    for (FakeDs *h : {&h1, &h2}) {
        // Child and parent are declared together in one call. The third variable of h2, X, is left
        // out.
        EXPECT_EQ(h->declared, (std::vector<std::vector<int32_t>>{{1, 2}}));
        EXPECT_EQ(h->vars_done, 1);
    }
}

/* A HIERARCHY data set that could not be opened was reported when it was named. */
TEST_F(DescribeTest, UnavailableHierarchyDataSetEndsQuietly)
{
    FakeDs h1{{{"C", VAR_CHARACTER, 4, 4}, {"P", VAR_CHARACTER, 4, 4}}};
    proc_options o = base();
    r.levels[0].level_ds = h1.ds();
    // The unavailable data set stands second and is still counted in level_count, so a valid level
    // before it does not hide it.
    r.levels[1].level_ds = nullptr;
    r.hl.level_count = 2;
    r.hl.level_table = r.levels;
    o.hierarchy = &r.hl;
    EXPECT_EQ(describe(o), END_STATEMENTS);
    EXPECT_TRUE(g_seen.log.empty());
}

TEST_F(DescribeTest, SequenceVariable)
{
    // 3 is TIME, numeric and accepted; 2 is ITEM, character and refused.
    for (int num : {3, 2}) {
        SCOPED_TRACE(num);
        g_seen.log.clear();
        proc_options o = base();
        r.seq = var_ref{};
        r.seq.var_num = num;
        o.sequence_var = &r.seq;
        int rc = describe(o, [&](const proc_options &p) {
            if (num != 3) return;
            EXPECT_EQ(p.sequence_var->type, VAR_NUMERIC);
            EXPECT_EQ(p.sequence_var->use_type, VAR_NUMERIC);
            EXPECT_EQ(p.sequence_var->as_text, 0);
            // TIME has length 8 and text width 12. For SEQUENCE, length takes the text width, as
            // it does for LEVEL, whereas a numeric ID gets 8.
            EXPECT_EQ(p.sequence_var->length, 12);
            EXPECT_EQ(p.sequence_var->text_width, 12);
        });
        if (num == 3) {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(g_seen.log.empty());
        } else {
            /* A character SEQUENCE variable fails although everything before passed. */
            EXPECT_EQ(rc, END_STATEMENTS);
            EXPECT_EQ(g_seen.log, (std::vector<std::string>{"ERROR: SEQUENCE variable in the RULES data set must be numeric.",
                                                            "       Cannot process the SEQUENCE statement."}));
        }
    }
}

TEST_F(DescribeTest, HostFailuresEndWith1012)
{
    // arm makes one host call fail by setting its status in the DATA= or the HIERARCHY fake.
    struct Case {
        const char *what;
        std::function<void(FakeDs &data, FakeDs &hier)> arm;
    };
    FakeDs h1{{{"C", VAR_CHARACTER, 4, 4}, {"P", VAR_CHARACTER, 4, 4}}};
    const Case cases[] = {
        {"var_info on DATA=", [](FakeDs &d, FakeDs &) { d.fail_info = 0x40000001; }},
        {"ds_vars_done on DATA=", [](FakeDs &d, FakeDs &) { d.fail_done = 0x40000001; }},
        {"declare on HIERARCHY", [](FakeDs &, FakeDs &h) { h.fail_declare = 0x40000001; }},
        {"var_info on HIERARCHY", [](FakeDs &, FakeDs &h) { h.fail_info = 0x40000001; }},
        {"ds_vars_done on HIERARCHY", [](FakeDs &, FakeDs &h) { h.fail_done = 0x40000001; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_seen.rc.clear();
        // Disarms the previous case, so that one call at most fails in each run.
        data.fail_info = data.fail_done = 0;
        h1.fail_declare = h1.fail_info = h1.fail_done = 0;
        proc_options o = base();
        // Clears the child and parent pointers that the previous run may have left in this level.
        r.levels[0] = hier_level{h1.ds(), nullptr, nullptr};
        r.hl.level_count = 1;
        r.hl.level_table = r.levels;
        o.hierarchy = &r.hl;
        c.arm(data, h1);
        EXPECT_EQ(describe(o), END_HOST_FAILED);
        // The host's status reaches log_rc unchanged and exactly once.
        EXPECT_EQ(g_seen.rc, std::vector<int32_t>{0x40000001});
    }
}

}  // namespace
