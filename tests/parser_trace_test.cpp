/*
** The parser's traces: trace_mode 1 (SEM) shows the actions and what they did, 2 (SYN)
** the tokens, predictions, matches and repairs, 3 both, 0 nothing; and the DEBUG setting
** switches them through the module's parser start.
*/
#include <gtest/gtest.h>

#include "parser_harness.h"

using namespace parser_test;

namespace {

// The tests run short programs at different trace settings and search the log for the SYN and SEM
// prefixes and for exact trace lines. Two of them pass the trace mode straight to parse_program,
// and one goes through host.run with the DEBUG setting. The data set has just cust at position 1
// and item at 2, which is where the variable numbers in the traces come from.
class TraceTest : public zyn::test::HostTest {
protected:
    void SetUp() override { host.write_file("tx.csv", "cust,item\na,x\n"); }
};

bool has(const std::string &log, const std::string &text) { return log.find(text) != std::string::npos; }

TEST_F(TraceTest, TraceModeSwitchesEachTrace)
{
    // The equals sign after minsz is left out on purpose, so one program shows both normal parsing
    // and a repair.
    const std::string program = "cartrec data=tx minsz 3; target item;";
    struct Case {
        int mode;
        bool syn;
        bool sem;
    };
    // The mode works as two bits: 1 turns on SEM, 2 turns on SYN, and 3 is their sum.
    for (const Case c : {Case{0, false, false}, Case{1, false, true}, Case{2, true, false}, Case{3, true, true}}) {
        SCOPED_TRACE(c.mode);
        std::string log = parse_program(host, program, c.mode).log;
        EXPECT_EQ(has(log, "SYN: "), c.syn) << log;
        EXPECT_EQ(has(log, "SEM: "), c.sem) << log;
        // The error is reported either way.
        EXPECT_TRUE(has(log, "ERROR: line 1, column 23: expected = after MINSZ, found integer 3.")) << log;
        if (c.syn) {
            EXPECT_TRUE(has(log, "SYN: line 1, column 1: token CARTREC 'cartrec'\n")) << log;
            EXPECT_TRUE(has(log, "SYN: line 1, column 14: token NAMEX 'tx'\n")) << log;
            EXPECT_TRUE(has(log, "SYN: predict N0 on CARTREC: production 0: N0 -> N1 $$$\n")) << log;
            EXPECT_TRUE(has(log, "SYN: match MINSZ\n")) << log;
            // The cheapest repair here inserts the missing sign and deletes nothing, so the 3
            // remains to be read. The assumed token carries the position of that 3, column 23.
            EXPECT_TRUE(has(log, "SYN: repair (cost 10): delete 0 token(s), insert =\n")) << log;
            EXPECT_TRUE(has(log, "SYN: line 1, column 23: token assumed =\n")) << log;
            EXPECT_TRUE(has(log, "(ENDJB may follow)\n")) << log;
        }
        if (c.sem) {
            EXPECT_TRUE(has(log, ": start of the procedure statement\n")) << log;
            EXPECT_TRUE(has(log, ": the data set just read goes to slot 1, opened for input\n")) << log;
            EXPECT_TRUE(has(log, "SEM: slot 1 = data set WORK.TX (input)\n")) << log;
            EXPECT_TRUE(has(log, ": the integer that follows must be at least 1\n")) << log;
            // The repair lets parsing go on, but a value obtained that way is not stored. The
            // TARGET statement after it is still handled in full, as the slot 7 line below shows.
            EXPECT_TRUE(has(log, "SEM: slot 11 is not set: its value was assumed by the error repair\n")) << log;
            EXPECT_TRUE(has(log, "SEM: list element of form 1: item\n")) << log;
            EXPECT_TRUE(has(log, "SEM: slot 7 = 1 variable(s) of WORK.TX: 2\n")) << log;
        }
    }
}

TEST_F(TraceTest, DebugSettingReachesTheParser)
{
    // This program is correct and complete with proc and run, since it goes through the whole host
    // and not just the parser.
    const std::string program = "proc cartrec data=tx; id cust; target item; run;";
    struct Case {
        const char *debug;
        bool syn;
        bool sem;
    };
    // The values cover an absent setting, each trace alone, both in a list, and different letter
    // cases.
    for (const Case c : {Case{nullptr, false, false}, Case{"syn", true, false}, Case{"Sem", false, true},
                         Case{"SEM,SYN", true, true}}) {
        SCOPED_TRACE(c.debug == nullptr ? "(unset)" : c.debug);
        zyn::test::Settings s;
        // The null case leaves DEBUG out of the settings entirely, which is not the same as
        // setting it to an empty text.
        if (c.debug != nullptr) s["DEBUG"] = c.debug;
        std::string log = host.run(program, s).log;
        EXPECT_EQ(has(log, "SYN: "), c.syn) << log;
        EXPECT_EQ(has(log, "SEM: "), c.sem) << log;
    }
}



/* A value past every integer type is traced as its digits; nothing converts it to an
   integer type on the way (that would be undefined for 1e20). */
TEST_F(TraceTest, HugeValueIsTracedWithoutIntegerConversion)
{
    // The value is 10 to the power 20, above the 64-bit unsigned limit of about 1.8 times 10 to
    // the power 19. The trace must show all 21 digits, not an exponent or a wrapped number.
    std::string log = parse_program(host, "cartrec data=tx maxsz=100000000000000000000; target item;", 1).log;
    EXPECT_TRUE(has(log, "SEM: slot 12 = 100000000000000000000\n")) << log;
    // The same program with mode 0 must leave no SEM line, so the large value does not get into
    // the log by another route.
    log = parse_program(host, "cartrec data=tx maxsz=100000000000000000000; target item;", 0).log;
    EXPECT_FALSE(has(log, "SEM: ")) << log;
}

}  // namespace
