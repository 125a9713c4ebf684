/*
** The parser start: the trace switches read from the DEBUG setting, the service handles
** of the grammar descriptor, and the splitting of names into levels by the name callback.
*/
#include "syntax_fake_host.h"

using namespace syntax_test;

namespace {

// Tests of the parser start call open_parse_context and then run_parser inside a step, in that
// order, because the parser works on the context in g_host->step->parse. The fakes count calls in
// g_seen and note the trace mode passed to them. The name tests leave the parser out: call_names
// sets up a record and a current slot, then calls name_part_callback directly. Results are copied
// into variables outside the step before it ends.
class ParserStartTest : public ::testing::Test {
protected:
    zyn::test::TestHost host;
    FakeHost fake;
};

TEST_F(ParserStartTest, TraceSwitchesFromDebug)
{
    struct Case {
        const char *debug;   /* null: not set */
        int trace_mode;
    };
    // 120 + 3 + 127 = 250 characters, with the only switch word well inside, so a search that
    // looked at just the start of the text would miss it.
    const std::string long_text = std::string(120, 'x') + "sem" + std::string(127, 'y');
    // The mode is a sum: SYN adds 2 and SEM adds 1, so "SEM,SYN" gives 3. The words are found in
    // either case and inside longer words ("XSEMX" gives 1), but not with blanks between the
    // letters.
    const Case cases[] = {{nullptr, 0}, {"", 0},      {"    ", 0},         {"syn", 2}, {"SEM,SYN", 3},
                          {"SYNTAX", 2}, {"XSEMX", 1}, {"nothing", 0},     {"S Y N", 0},
                          {long_text.c_str(), 1}};
    ASSERT_EQ(long_text.size(), 250u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.debug == nullptr ? "(unset)" : c.debug);
        zyn::test::Settings settings;
        if (c.debug != nullptr) settings["DEBUG"] = c.debug;
        // 9 is neither result, so a switch that was never copied out shows up as a failure.
        uint8_t syn = 9, sem = 9;
        int code = host.run_in_step(
            [&] {
                open_parse_context();
                grammar_descriptor gd{};
                run_parser(&gd);
                syn = g_host->step->parse->syn;
                sem = g_host->step->parse->sem;
            },
            settings);
        EXPECT_EQ(code, -1);
        EXPECT_EQ(g_seen.trace_mode, c.trace_mode);
        EXPECT_EQ(syn, (c.trace_mode & 2) != 0);
        EXPECT_EQ(sem, (c.trace_mode & 1) != 0);
        /* The long text's buffer went back to the pool that gave it. */
        EXPECT_EQ(host.log().find("pool"), std::string::npos) << host.log();
    }
}

TEST_F(ParserStartTest, MultibyteHostUpcasesThroughItsRoutine)
{
    host.run_in_step(
        [&] {
            // The mark is on only while the context is opened, and is cleared before the step goes
            // on, so that nothing later takes the multibyte path.
            g_host->multibyte = 1;
            open_parse_context();
            g_host->multibyte = 0;
            EXPECT_EQ(g_host->step->parse->syn, 1);
        },
        {{"DEBUG", "syn"}});
    // One call for the whole text, not one for each character.
    EXPECT_EQ(g_seen.upcase_calls, 1);
}

TEST_F(ParserStartTest, ContextIsPreparedWithTheHost)
{
    host.run_in_step([&] {
        open_parse_context();
        parse_context *pc = g_host->step->parse;
        ASSERT_NE(pc, nullptr);
        EXPECT_EQ(pc->record, nullptr);
        EXPECT_EQ(pc->failed, 0);
        // The fakes all hand out the address of g_seen. These checks show that each field was
        // filled, not which service filled it.
        EXPECT_EQ(pc->host_240, &g_seen);
        EXPECT_EQ(pc->host_248, &g_seen);
        EXPECT_EQ(pc->host_256, &g_seen);
        EXPECT_EQ(pc->host_264, &g_seen);
    });
}

TEST_F(ParserStartTest, ServiceHandlesAreMadeOnce)
{
    host.run_in_step([&] {
        open_parse_context();
        grammar_descriptor gd{};
        run_parser(&gd);
        EXPECT_NE(gd.service_a, nullptr);
        EXPECT_NE(gd.service_b, nullptr);
        EXPECT_NE(gd.work_handle, nullptr);
        // The second run uses the same descriptor, whose handles are now set. The totals below
        // must stay at two components and one work area, while the parser itself runs twice.
        run_parser(&gd);
    });
    EXPECT_EQ(g_seen.components, 2);
    EXPECT_EQ(g_seen.defaults, 1);
    EXPECT_EQ(g_seen.parse_runs, 2);
}

TEST_F(ParserStartTest, ServiceThatCannotBeMadeEndsWith1012)
{
    g_seen.component_status = 0x40000077;
    int code = host.run_in_step([&] {
        open_parse_context();
        grammar_descriptor gd{};
        run_parser(&gd);
    });
    EXPECT_EQ(code, END_HOST_FAILED);
    EXPECT_EQ(g_seen.host_msgs, (std::vector<std::pair<int, int>>{{129, 54}}));
    // The step ends while the handles are being made, before the parser is reached.
    EXPECT_EQ(g_seen.parse_runs, 0);
}

TEST_F(ParserStartTest, ParseContextThatCannotBeMadeEndsWith1016)
{
    // The context is the first allocation of the step, so failing number 1 hits it.
    EXPECT_EQ(host.run_in_step([] { open_parse_context(); }, {{"FAILALLOC", "1"}}), END_NO_MEMORY);
}

/* The parts of a name_parts record as texts without their padding, which is checked. */
std::vector<std::string> parts_of(const name_parts &np)
{
    std::vector<std::string> out;
    for (const name_part &p : np.part) {
        // The text has a fixed width and no terminator, so the length is passed explicitly.
        std::string t(p.text, NAME_PART_TEXT);
        /* A filled part is padded with blanks; a part never filled stays zero. */
        bool untouched = p.len == 0 && t == std::string(NAME_PART_TEXT, '\0');
        if (!untouched) {
            EXPECT_EQ(t.find_first_not_of(' ', p.len), std::string::npos) << "padding of part " << out.size();
        }
        // A part never filled is added as an empty string, which keeps the index in the result
        // equal to the part number.
        out.push_back(t.substr(0, p.len));
    }
    return out;
}

struct NameRun {
    std::vector<std::string> parts;
    int16_t failed = 0;
    // Points into the step that has ended by the time the caller sees it, so it may be compared
    // with null but not followed.
    void *aux = nullptr;
};

/* Calls the name callback as the parser would while it fills slot 1 of a record. */
NameRun call_names(zyn::test::TestHost &host, const std::vector<std::pair<std::string, int>> &calls)
{
    NameRun out;
    host.run_in_step([&] {
        open_parse_context();
        parse_context *pc = g_host->step->parse;
        option_slots slots{};
        statement_record rec{};
        rec.slots = &slots;
        pc->current = &rec;
        pc->current_slot = SLOT_DATA;
        // All calls go to the same slot, so later items add to the record that an earlier one left
        // in aux.
        for (const auto &[text, code] : calls) {
            parse_item item{text.data(), static_cast<uint16_t>(text.size()), {}};
            parse_request req{code, 0};
            name_part_callback(nullptr, &item, &req);
        }
        out.failed = pc->failed;
        out.aux = slots.slot[SLOT_DATA].aux;
        if (out.aux != nullptr) out.parts = parts_of(*static_cast<name_parts *>(out.aux));
    });
    return out;
}

TEST_F(ParserStartTest, NamesAreSplitIntoLevels)
{
    using P = std::vector<std::string>;
    struct Case {
        const char *name;
        int error;   /* 0, or the argument of the host message */
        P parts;     /* parts 0 to 3 when there is no error */
    };
    // A name has at most four levels of at most eight characters. Nine characters in a level give
    // message 175 with argument 2; a fifth level gives argument 1. A single level goes into part 1
    // and leaves part 0 empty, whereas "LIB.MEMBER" fills parts 0 and 1.
    const Case cases[] = {
        {"ABCDEFGH", 0, {"", "ABCDEFGH", "", ""}},
        {"ABCDEFGHI", 2, {}},
        {"LIB.MEMBER", 0, {"LIB", "MEMBER", "", ""}},
        {"A.B.C.D", 0, {"A", "B", "C", "D"}},
        {"lib12345.mem12345.c.abcdefgh", 0, {"lib12345", "mem12345", "c", "abcdefgh"}},
        {"A.B.C.D.E", 1, {}},
        {"A.ABCDEFGHI", 2, {}},
        {"ABCDEFGHI.A", 2, {}},
        {"A.ABCDEFGHI.B", 2, {}},
        {"A.B.C.ABCDEFGHI", 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_seen.host_msgs.clear();
        NameRun r = call_names(host, {{c.name, 1}});
        // The record exists even when the name is refused.
        ASSERT_NE(r.aux, nullptr);
        if (c.error == 0) {
            EXPECT_EQ(r.failed, 0);
            EXPECT_TRUE(g_seen.host_msgs.empty());
            EXPECT_EQ(P(r.parts.begin(), r.parts.begin() + 4), c.parts);
        } else {
            EXPECT_EQ(r.failed, 1);
            EXPECT_EQ(g_seen.host_msgs, (std::vector<std::pair<int, int>>{{175, c.error}}));
        }
    }
}

TEST_F(ParserStartTest, FurtherItemsOfAName)
{
    // Code 1 splits a name over parts 0 to 3; codes 2 and 3 store their text in parts 4 and 5.
    NameRun r = call_names(host, {{"LIB.MEM", 1}, {"FIRST", 2}, {"SECOND", 3}});
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.parts, (std::vector<std::string>{"LIB", "MEM", "", "", "FIRST", "SECOND"}));

    /* A further item before any name gets a record of its own. */
    r = call_names(host, {{"ALONE", 3}});
    ASSERT_NE(r.aux, nullptr);
    EXPECT_EQ(r.parts[5], "ALONE");

    g_seen.host_msgs.clear();
    // Code 4 has no part to go to and fails with the same message as a level that is too long.
    r = call_names(host, {{"LIB.MEM", 1}, {"X", 4}});
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(g_seen.host_msgs, (std::vector<std::pair<int, int>>{{175, 2}}));
}

}  // namespace
