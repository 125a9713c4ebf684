/*
** The log and the status registry: message directives, continuations and conversions
** of module messages, the host's texts for statuses and host messages.
*/
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "support/test_host.h"
#include "zyn/core/host_core.h"

namespace {

// Checks the exact text that module messages, host messages and statuses turn into, and the
// context tables and option values a step sees. The formatting cases go through a variadic helper
// that hands its va_list to zyn::format_message, so each table row is one call and its full
// expected text. The sink case points the log at a local stream and compares all of it at the end.
// The context and option cases run inside run_in_step, because they read zyn::current_ctx().
std::string fmt(const char *f, ...)
{
    va_list args;
    va_start(args, f);
    std::string s = zyn::format_message(f, args);
    va_end(args);
    return s;
}

TEST(Log, DirectivesContinuationsAndConversions)
{
    struct Case {
        std::string got, expected;
    };
    // The blanks before a continuation equal the width of the level's prefix: 7 for "ERROR: ", 9
    // for "WARNING: ", 6 for "NOTE: ". %*s takes a length and then a pointer, so 3 with "abcdef"
    // gives "abc". A length of zero or less gives no text, and with 0 the pointer may be null. An
    // unknown conversion such as %q, or a lone % at the end, stays in the text as written.
    const Case cases[] = {
        {fmt("%1zBad thing."), "ERROR: Bad thing.\n"},
        {fmt("%2zCareful."), "WARNING: Careful.\n"},
        {fmt("%3zFor the record."), "NOTE: For the record.\n"},
        {fmt("%zPlain."), "Plain.\n"},
        {fmt("No directive."), "No directive.\n"},
        /* continuations align under the text of their level's head line */
        {fmt("%-1zmore"), "       more\n"},
        {fmt("%-2zmore"), "         more\n"},
        {fmt("%-3zmore"), "      more\n"},
        {fmt("%-zmore"), "more\n"},
        {fmt("%1zHead%-1ztail"), "ERROR: Head\n       tail\n"},
        {fmt("%2zOne%1zTwo"), "WARNING: One\nERROR: Two\n"},
        /* %n ends the line; text after it stays aligned, nothing is added at the end */
        {fmt("%2zNo valid baskets were found in the data set.%n"),
         "WARNING: No valid baskets were found in the data set.\n"},
        {fmt("%3za%nb"), "NOTE: a\n      b\n"},
        /* conversions */
        {fmt("%zValue %*s!", 3, "abcdef"), "Value abc!\n"},
        {fmt("%z[%*s]", 0, nullptr), "[]\n"},
        {fmt("%z[%*s]", -5, "abc"), "[]\n"},
        {fmt("%1zTransaction item \"%*s\" also", 2, "A1"), "ERROR: Transaction item \"A1\" also\n"},
        {fmt("%2zat level %d.", 3), "WARNING: at level 3.\n"},
        {fmt("%z%d and %f", -42, 1.5), "-42 and 1.500000\n"},
        {fmt("%zrows written: %lld.", 2200000000LL), "rows written: 2200000000.\n"},
        {fmt("%z%lld %d", -9000000000000000000LL, 7), "-9000000000000000000 7\n"},
        {fmt("%z100%%"), "100%\n"},
        {fmt("%zodd %q"), "odd %q\n"},
        {fmt("%zend %"), "end %\n"},
        {fmt("%-2zvariable %*s is of numeric type.", 4, "CODE"), "         variable CODE is of numeric type.\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Log, ModuleMessagesAndHostMessagesReachTheSink)
{
    std::ostringstream out;
    zyn::set_log_sink(&out);
    const host_services *svc = &zyn::test::test_services();
    svc->log_msg("%1zBoth PARENT and CHILD variables must be specified for the");
    svc->log_msg("%-1zDIMENSION data set. Ignoring DIMENSION statement.");
    svc->log_host_msg(175, 1);
    svc->log_host_msg(175, 2);
    svc->log_host_msg(129, 54);
    // This pair has no text of its own, so the line falls back to naming the message number and
    // its set.
    svc->log_host_msg(1, 2);
    svc->log_rc(0, zyn::host_status("Data set WORK.RULES has no variable ITEM1."));
    // No text was registered for this status, so it is logged by number in decimal: 0x3FFF00 is
    // 4194048.
    svc->log_rc(0, 0x3FFF00);
    zyn::log_line(zyn::Level::note, "two\nlines");
    // The sink is a pointer to the local stream, so it must be reset before that stream goes out
    // of scope.
    zyn::set_log_sink(nullptr);
    EXPECT_EQ(out.str(),
              "ERROR: Both PARENT and CHILD variables must be specified for the\n"
              "       DIMENSION data set. Ignoring DIMENSION statement.\n"
              "ERROR: Name has too many levels.\n"
              "ERROR: Name level is too long or invalid.\n"
              "ERROR: The statement parser component could not be created.\n"
              "ERROR: Host message 2 of message set 1.\n"
              "ERROR: Data set WORK.RULES has no variable ITEM1.\n"
              "ERROR: Host status 4194048.\n"
              "NOTE: two\n"
              "      lines\n");
}

TEST(Status, FreshFailingStatusesThatAreNeverEndOfData)
{
    std::set<int32_t> seen;
    for (int i = 0; i < 5000; ++i) {
        int32_t st = zyn::host_status("failure " + std::to_string(i));
        ASSERT_TRUE(host_failed(st));
        ASSERT_FALSE(host_is_eod(st));
        ASSERT_EQ(static_cast<uint32_t>(st) & ~HOST_STATUS_MASK, 0u);
        // The set spans the whole loop, so insert fails as soon as a number is given out twice.
        ASSERT_TRUE(seen.insert(st).second);
        ASSERT_EQ(zyn::status_text(st), "failure " + std::to_string(i));
    }
    EXPECT_EQ(zyn::status_text(123), "Host status 123.");
}

TEST(HostContext, TablesAndMissingValue)
{
    zyn::test::TestHost h;
    h.run_in_step([] {
        host_ctx *ctx = zyn::current_ctx();
        // Each table carries its own size. Equality with sizeof shows that the host filled it with
        // the same struct layout this test was compiled with.
        EXPECT_EQ(ctx->size, sizeof(host_ctx));
        EXPECT_EQ(ctx->version, HOST_API_VERSION);
        EXPECT_EQ(ctx->svc->size, sizeof(host_services));
        EXPECT_EQ(ctx->task->size, sizeof(host_task));
        EXPECT_EQ(ctx->step->size, sizeof(host_step));
        EXPECT_NE(ctx->pool, nullptr);
        EXPECT_NE(ctx->pool2, nullptr);
        EXPECT_EQ(ctx->multibyte, 0);
        EXPECT_EQ(ctx->upcase_table[uint8_t('a')], 'A');
        EXPECT_EQ(ctx->upcase_table[uint8_t('z')], 'Z');
        // '{' follows 'z' directly in ASCII, so this catches a letter range that runs one too far.
        // The next check shows that a byte above 0x7F maps to itself.
        EXPECT_EQ(ctx->upcase_table[uint8_t('{')], '{');
        EXPECT_EQ(ctx->upcase_table[0xE4], 0xE4);
        uint64_t bits;
        // Copying the bytes reads the bit pattern of the double without breaking the aliasing
        // rules. Bits 52 to 62 are the exponent.
        std::memcpy(&bits, &ctx->missing, 8);
        EXPECT_EQ((bits >> 52) & 0x7FF, 0x7FFu) << "all exponent bits set";
        EXPECT_TRUE(std::isnan(ctx->missing));
        char text[] = "Beer & crisps\xE4";
        // The length bounds the change: 6 covers "Beer &", so "crisps" and the last byte stay as
        // they were. The text is changed in place, hence the array.
        ctx->svc->text_upcase(text, 6);
        EXPECT_STREQ(text, "BEER & crisps\xE4");
    });
}

TEST(Settings, CaseInsensitiveNamesAndTerminatedValues)
{
    zyn::test::TestHost h;
    h.run_in_step([] {
        const host_services *svc = zyn::current_ctx()->svc;
        // A failed ASSERT returns from this lambda only, so the second step below still runs.
        ASSERT_NE(svc->option_text("debug"), nullptr);
        EXPECT_STREQ(svc->option_text("DEBUG"), "Parse Trace");
        EXPECT_STREQ(svc->option_text("Debug"), "Parse Trace");
        EXPECT_EQ(svc->option_text("LOCKWAIT"), nullptr);
    },
    {{"Debug", "Parse Trace"}});
    // An option set to empty text gives "", while one that was not set gives null, so a caller can
    // tell the two apart.
    h.run_in_step([] { EXPECT_STREQ(zyn::current_ctx()->svc->option_text("debug"), ""); }, {{"DEBUG", ""}});
}

}  // namespace
