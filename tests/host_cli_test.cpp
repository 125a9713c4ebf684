/*
** The zyn command line, run as a program: mistakes on the command line give one line
** "zyn: ..." and exit status 2, never a crash; --help explains the usage.
*/
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/test_host.h"

namespace {

using Outcome = zyn::test::CommandOutcome;

// Both strings become part of one shell command line: before goes in front of the program and args
// after it, so a caller can set the environment or open a subshell in before and close it in args.
// A nonempty before must end in its own separator, here a space. With before empty, the tests that
// set FAILALLOC count on ZYN_TEST_HOOKS=1 already being in force.
Outcome run_zyn(const std::string &args, const std::string &before = "")
{
    return zyn::test::run_zyn_program(args, before);
}

TEST(CommandLine, MistakesGiveOneLineAndStatus2)
{
    zyn::test::TestHost h;
    h.write_file("p.zyn", "proc cartrec data=a out=b;\nrun;\n");
    const std::string prog = h.path("p.zyn");
    struct Case {
        std::string args, message;
    };
    // Rows that end in prog name a program file that exists, so the option in front is the one
    // mistake. Lower-case names such as blockmax come back in upper case in the message. THREDS is
    // close enough to a known name to get a suggestion, COLOUR is not. 0 and 257 lie just outside
    // the accepted 1 to 256 workers.
    const Case cases[] = {
        {"--bogus " + prog, "--bogus"},
        {"", "PROGRAM is required"},
        {h.path("missing.zyn"), "program file '" + h.path("missing.zyn") + "' does not exist"},
        {"--lib WORK=" + h.path("nowhere") + " " + prog, "folder '" + h.path("nowhere") + "' does not exist"},
        {"--lib WORK " + prog, "--lib expects NAME=VALUE"},
        {"--lib 9LIB=" + h.dir().string() + " " + prog, "'9LIB' is not a library name"},
        {"--set DEBUG " + prog, "--set expects NAME=VALUE"},
        {"--set FAILALLOC=abc " + prog, "setting FAILALLOC must be a whole number of 0 or more, not 'abc'"},
        {"--set blockmax=-1 " + prog, "setting BLOCKMAX must be a whole number"},
        {"--set MEMAVAIL_KB= " + prog, "setting MEMAVAIL_KB must be a whole number"},
        {"--set PARTBYTES=abc " + prog, "setting PARTBYTES must be a whole number of bytes"},
        {"--set partbytes=0 " + prog, "setting PARTBYTES must be a whole number of bytes"},
        {"--set THREDS=4 " + prog, "setting THREDS is not known; did you mean THREADS?"},
        {"--set COLOUR=red " + prog, "setting COLOUR is not known; see zyn --help for the settings"},
        {"--set threads=many " + prog, "setting THREADS must be a whole number of workers from 1 to 256, not 'many'"},
        {"--set THREADS=0 " + prog, "setting THREADS must be a whole number of workers"},
        {"--set THREADS=257 " + prog, "setting THREADS must be a whole number of workers"},
        {"--module " + h.path("missing.so") + " " + prog, "cannot load module"},
        {"--log " + h.path("no/such/dir/log.txt") + " " + prog, "cannot write the log file"},
    };
    for (const Case &c : cases) {
        Outcome o = run_zyn(c.args);
        EXPECT_EQ(o.status, 2) << c.args << "\n" << o.output;
        // rfind with position 0 can match only at the start, so this is a prefix test. It also
        // covers empty output, which the newline check below would let through: find gives npos,
        // and size() - 1 wraps round to the same value.
        EXPECT_EQ(o.output.rfind("zyn: ", 0), 0u) << o.output;
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        // The first newline has to be the last character, which rules out both a second line and a
        // missing line end.
        EXPECT_EQ(o.output.find('\n'), o.output.size() - 1) << "one line: " << o.output;
    }
}

TEST(CommandLine, TestHooksOnlyWithTheirEnvironment)
{
    zyn::test::TestHost h;
    h.write_file("p.zyn", "proc cartrec data=a out=b;\nrun;\n");
    // The mixed case shows that a hook is recognised however its name is written; a hook that
    // slipped past in lower case would run the step instead of being refused.
    for (const char *hook : {"FAILALLOC=1", "blockmax=10", "MEMAVAIL_KB=1", "WORKERSTOP=1", "COMMITKILL=1"}) {
        // This constructor takes the first n characters, so "FAILALLOC=1", with its '=' at index
        // 9, gives "FAILALLOC".
        std::string name(hook, std::string(hook).find('='));
        // The message shows the name in upper case, so blockmax is expected as BLOCKMAX. The cast
        // is needed because toupper is undefined for negative char values.
        for (char &c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        // One environment lacks the variable and the other holds a value other than 1: being set
        // is not enough to open the hooks.
        for (const char *env : {"env -u ZYN_TEST_HOOKS ", "env ZYN_TEST_HOOKS=yes "}) {
            Outcome o = run_zyn(std::string("--set ") + hook + " " + h.path("p.zyn"), env);
            EXPECT_EQ(o.status, 2) << env << hook << "\n" << o.output;
            EXPECT_EQ(o.output, "zyn: setting " + name +
                                    " is a test hook, taken only with ZYN_TEST_HOOKS=1 in the environment\n")
                << env << hook;
        }
    }
    /* User settings need nothing of the kind. */
    Outcome o = run_zyn("--set THREADS=1 --set lockwait=2 " + h.path("p.zyn"), "env -u ZYN_TEST_HOOKS ");
    // The status is left unchecked because the program names data sets that this test does not
    // create; what matters is that neither setting is taken for a hook.
    EXPECT_EQ(o.output.find("test hook"), std::string::npos) << o.output;
}

TEST(CommandLine, HelpExplainsUsage)
{
    Outcome o = run_zyn("--help");
    EXPECT_EQ(o.status, 0);
    for (const char *s : {"--lib", "--set", "--log", "--module", "--version", "PROGRAM", "proc cartrec", "WORK",
                          "SAME=", "docs/cartrec.md", "zyn rules import", "THREADS=", "PARTBYTES=", "GROUPBYMEM=",
                          "LOCKWAIT=", "SQLite file"})
        EXPECT_NE(o.output.find(s), std::string::npos) << s;
    /* The test hooks are not the user's settings. */
    for (const char *s : {"FAILALLOC", "BLOCKMAX", "MEMAVAIL_KB", "WORKERSTOP", "COMMITKILL", "testing", "the folder PATH"})
        EXPECT_EQ(o.output.find(s), std::string::npos) << s;
    Outcome v = run_zyn("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.output.rfind("zyn ", 0), 0u) << v.output;
}

TEST(CommandLine, LogFileAndExitStatus)
{
    zyn::test::TestHost h;
    h.write_file("p.zyn", "proc cartrec data=a out=b;\nrun;\n");
    // Refusing the first allocation ends the step before the missing data sets a and b can matter,
    // so the log is short and the same on every run. A failed step gives status 2, like a command
    // line mistake.
    Outcome o = run_zyn("--set FAILALLOC=1 --log " + h.path("log.txt") + " " + h.path("p.zyn"));
    EXPECT_EQ(o.status, 2);
    // With --log the step's messages go to the file, and nothing is left for the terminal.
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(h.read_file("log.txt"),
              "ERROR: Out of memory: the option record of the run could not be allocated.\n"
              "NOTE: CARTREC ended with code 1016.\n");
    /* a step that ends 0 with a log that could not be written is no success */
    h.write_file("tx.csv", "cust,item\n1,a\n");
    h.write_file("r.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,1,50,1,1,a,b\n");
    h.write_file("ok.zyn", "proc cartrec data=tx out=o; id cust; target item; rules data=r; run;\n");
    const std::string ok = "--lib WORK=" + h.dir().string() + " " + h.path("ok.zyn");
    // The control run: the same step with a writable log ends 0, so a status of 2 below can come
    // only from the log.
    EXPECT_EQ(run_zyn("--log " + h.path("ok.txt") + " " + ok).status, 0);
    // On Linux this device opens normally and fails writes with "no space left", which reaches the
    // error path after a successful open. Systems without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        Outcome full = run_zyn("--log /dev/full " + ok);
        EXPECT_EQ(full.status, 2);
        EXPECT_NE(full.output.find("zyn: the log file '/dev/full' could not be written in full"), std::string::npos)
            << full.output;
    }
}

/* A log file that is a symbolic link (planted where the log goes, in a shared folder)
   is refused; what it points to is left as it was, and nothing runs. */
TEST(CommandLine, LogFileThatIsALinkIsRefused)
{
    zyn::test::TestHost h;
    h.write_file("p.zyn", "proc cartrec data=a out=b;\nrun;\n");
    h.write_file("precious", "keep me\n");
    // The target exists with known text, so a write or a truncation through the link would show in
    // the final comparison.
    std::filesystem::create_symlink(h.path("precious"), h.path("log.txt"));
    Outcome o = run_zyn("--log " + h.path("log.txt") + " " + h.path("p.zyn"));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.output, "zyn: the log file '" + h.path("log.txt") +
                            "' is a symbolic link, which is not followed; name the file itself\n");
    EXPECT_EQ(h.read_file("precious"), "keep me\n");
}

/* A log file that is the program or a file of one of its data sets is refused before
   anything is truncated; a log merely named like a data set is fine. */
TEST(CommandLine, LogFileThatIsAFileOfTheProgramIsRefused)
{
    zyn::test::TestHost h;
    std::filesystem::create_directories(h.dir() / "mine");
    // The spellings test how data set names are found in the program: spaces around '=', a library
    // and member in mixed case that map to mine/scores.csv, an out= inside a comment that must not
    // count, and a quoted path used as a data set.
    const std::string program =
        "proc cartrec data=tx out = mine.Scores; /* out=ignored */ id cust; target item;\n"
        "  rules data='" + h.path("rules.csv") + "';\nrun;\n";
    struct Case {
        std::string log, names;
    };
    const Case cases[] = {
        {"p.zyn", "is the program file"},
        {"tx.csv", "tx.csv of data set WORK.TX"},
        {"mine/scores.csv", "scores.csv of data set MINE.SCORES"},
        {"mine/scores.schema.json", "scores.schema.json of data set MINE.SCORES"},
        {"rules.csv", "rules.csv of data set '" + h.path("rules.csv") + "'"},
        {"rules.schema.json", "rules.schema.json of data set '"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        // The log file is written first because it may be one of the files written next. For p.zyn
        // the reverse order would replace the program with "kept".
        h.write_file(c.log, "kept\n");
        h.write_file("p.zyn", program);
        h.write_file("tx.csv", "cust,item\n1,a\n");
        h.write_file("rules.csv", "kept\n");
        Outcome o = run_zyn("--lib WORK=" + h.dir().string() + " --lib mine=" + h.path("mine") + " --log " +
                            h.path(c.log) + " " + h.path("p.zyn"));
        EXPECT_EQ(o.status, 2) << o.output;
        EXPECT_EQ(o.output.rfind("zyn: the log file '" + h.path(c.log) + "' ", 0), 0u) << o.output;
        EXPECT_NE(o.output.find(c.names), std::string::npos) << o.output;
        // The expected text follows that order: p.zyn holds the program again and tx.csv its two
        // lines, while the other files, rules.csv included, still hold "kept".
        EXPECT_EQ(h.read_file(c.log), c.log == "p.zyn" ? program : c.log == "tx.csv" ? "cust,item\n1,a\n" : "kept\n");
        // Without this a planted file, such as the schema of scores, would still be there for the
        // next row.
        std::filesystem::remove(h.dir() / c.log);
    }
    h.write_file("p.zyn", program);
    // These share a base name with a data set, or a name with the commented-out out=, but are none
    // of the program's files. The end code 1016 in the log proves that the log was accepted and
    // the step started.
    for (const char *log : {"scores.log", "ignored.txt", "tx.log"}) {
        Outcome o = run_zyn("--set FAILALLOC=1 --lib mine=" + h.path("mine") + " --log " + h.path(log) + " " +
                            h.path("p.zyn"));
        EXPECT_EQ(o.output, "") << log;
        std::string text = h.read_file(log);
        EXPECT_NE(text.find("NOTE: CARTREC ended with code 1016.\n"), std::string::npos) << log << ": " << text;
    }
}

/* A file-size limit that stops the writing of OUT= (in the middle of the step or at its
   commit, one part or several) ends the step as a failed write: code 1012 with its end
   line, no temporary left, OUT= not made, and rows reported as written are said not to
   be kept. */
TEST(CommandLine, FileSizeLimitIsAFailedWrite)
{
    zyn::test::TestHost h;
    h.write_file("rules.csv", "RULEID,LHS,RHS,COUNT,CONF,LIFT,SUPPORT,ITEM1,ITEM2\n1,1,1,5,50,1.5,10,A,B\n");
    std::string tx = "cust,item\n";
    // Each of the 200000 customers gets the two rows A and B. The test writes this file itself,
    // outside the limit, which applies only in the subshell below.
    for (int i = 0; i < 200000; ++i) tx += std::to_string(i) + ",A\n" + std::to_string(i) + ",B\n";
    h.write_file("tx.csv", tx);
    h.write_file("p.zyn", "proc cartrec data=tx out=scored; id cust; target item; rules data=rules; run;\n");
    for (const char *limit_kb : {"200", "1600"})
        for (const char *threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(limit_kb) + " KB, THREADS=" + threads);
            // before opens a subshell so that ulimit ends with it, and args closes it. The
            // subshell's own status would be that of echo, so zyn's status is printed and looked
            // for in the output instead of in o.status.
            Outcome o = run_zyn("--lib WORK=" + h.dir().string() + " --set THREADS=" + threads + " --log " +
                                h.path("log.txt") + " " + h.path("p.zyn") + "; echo status $?) 2>&1",
                                std::string("(ulimit -f ") + limit_kb + "; ");
            EXPECT_NE(o.output.find("status 2"), std::string::npos) << o.output;
            std::string log = h.read_file("log.txt");
            // This is the system's text for EFBIG. A write returns that error only if SIGXFSZ,
            // which by default kills the process, is ignored or handled.
            EXPECT_NE(log.find("failed: File too large."), std::string::npos) << log;
            // 36 is the length of the expected end line with its newline; the two must change
            // together.
            EXPECT_EQ(log.substr(log.size() - 36), "NOTE: CARTREC ended with code 1012.\n") << log;
            // Where the limit strikes decides whether the row count was already reported, so the
            // note is required only after a log that claims all 200000 rows.
            if (log.find("rows written: 200000.") != std::string::npos) {
                EXPECT_NE(log.find("NOTE: Data set WORK.SCORED is unchanged: the 200000 row(s) written for it were not kept."),
                          std::string::npos) << log;
            }
            // None of the test's own files has "scored" in its name, so a match is either OUT= or
            // a temporary named after it.
            for (auto &e : std::filesystem::directory_iterator(h.dir()))
                EXPECT_EQ(e.path().filename().string().find("scored"), std::string::npos) << e.path();
        }
}

/* A byte order mark starts the program as if it were not there; a NUL byte refuses
   the program, naming where it is; an unknown DEBUG word is a warning. */
TEST(CommandLine, ProgramTextAndSettingWarnings)
{
    zyn::test::TestHost h;
    const std::string step = "proc cartrec data=a out=b;\nrun;\n";
    struct Case {
        std::string program, set;
        int status;
        std::string log;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" + step, "", 2, "ERROR: Out of memory: the option record of the run could not be allocated.\n"},
        {"proc cartrec data=a;\nrun;" + std::string(1, '\0') + "proc cartrec;", "", 2,
         "ERROR: The program holds a NUL byte at line 2, column 5; a program is text. No step was run.\n"},
        {step, "--set debug=syn,trace,Sem ",  2,
         "WARNING: DEBUG value(s) TRACE are not known and trace nothing; the traces are SYN and SEM.\n"},
    };
    for (const Case &c : cases) {
        h.write_file("p.zyn", c.program);
        // FAILALLOC=1 stops each step that starts, so no data sets are needed. c.set brings its
        // own trailing space to separate it from the next option.
        Outcome o = run_zyn(c.set + "--set FAILALLOC=1 --log " + h.path("log.txt") + " " + h.path("p.zyn"));
        EXPECT_EQ(o.status, c.status) << o.output;
        EXPECT_EQ(o.output, "");
        std::string log = h.read_file("log.txt");
        // Only the start is compared, because more may follow, such as the allocation error after
        // the DEBUG warning.
        EXPECT_EQ(log.substr(0, c.log.size()), c.log) << log;
    }
}

}  // namespace
