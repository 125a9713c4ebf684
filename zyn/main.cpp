/*
** The command line of zyn: reads a program of steps and runs it through the procedure
** module. Every problem with the command line itself is one line "zyn: ..." and exit
** status 2; otherwise the exit status tells the worst end code of the steps.
*/
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "cli/command_line.h"
#include "cli/library_options.h"
#include "core/log_file.h"
#include "session/log_target.h"
#include "session/session.h"
#include "rules_import/rules_import.h"
#include "serve/serve.h"
#include "core/progress.h"
#include "core/stop_signals.h"
#include "parts/parts.h"

namespace {

using zyn::k_usage_error;

// Shown by the command line parser as the program's description. It is a raw string, so line
// breaks and backslashes appear as typed, and a closing parenthesis directly followed by a double
// quote would end it. The defaults and exit statuses are written out by hand here and have to be
// changed together with the code that sets them.
const char *const k_description = R"(zyn runs a program of procedure steps. Each step starts with a procedure
statement such as CARTREC and ends with RUN; or the next procedure statement.

Data set names: a one-level name (SCORES) is a data set of library WORK, the
current folder unless --lib WORK=PATH says otherwise; a two-level name
(MINE.SCORES) is a data set of a library assigned with --lib MINE=PATH, where
PATH is a folder, an SQLite file or a PostgreSQL connection (docs/databases.md).

CARTREC statements:
  PROC CARTREC DATA=ds OUT=ds;       starts a step; its options MINSZ=n, MAXSZ=n,
                                     NORM, NO_RHS (or NORHS), INCLUDE ALL_CUST|ALL_ID,
                                     TOP=n|ALL, BY=CONF|LIFT|SUPPORT
  CUSTOMER|ID var ... [/ NOMISS];    the customer's ID variables
  TARGET var [/ NOMISS];             the item of each observation
  RULES DATA=ds [NUMRULES=n];        rules in one of the four RULES layouts
  SEQUENCE var [SAME=t] [WINDOW=t];  time variable for sequence rules
  HIERARCHY DATA=ds ...;             an item hierarchy (or DIMENSION DATA=ds
                                     CHILD=var PARENT=var)
  RUN;                               ends the step

A customer's observations must be adjacent. SAME= and WINDOW= are in the SEQUENCE
variable's units (days for dates, seconds for date-times). OUT= gets the ID
variables and RULEID, one row per rule a customer satisfies; with TOP= the
recommended items instead, ranked: item, RANK, RULEID, measures. Rules mined
elsewhere: zyn rules import --help. The full reference is docs/cartrec.md,
installed as man zyn-cartrec. Recommendations over HTTP: zyn serve --help.

Example: the step scores ./data/trans.csv against ./data/rules.csv into
./data/scores.csv (a program file is read the same way as this standard input):

  $ zyn --lib WORK=./data - <<'END'
  > proc cartrec data=trans out=scores;
  > customer cust;
  > target item;
  > rules data=rules;
  > run;
  > END

Settings (--set NAME=VALUE, names in any case):
  DEBUG=SYN,SEM   trace the statement parser (SYN syntax, SEM semantic actions)
  THREADS=N       score DATA= in N parts at once (default: the cores zyn may
                  use, at most 16); the output is the same for every N
  PARTBYTES=B     the fewest bytes of DATA= worth a part of their own
                  (default 1048576)
  GROUPBYMEM=B    the bytes of rows GROUPBY= holds in memory before it spills
                  to temporary files (default 268435456)
  LOCKWAIT=S      seconds a database library waits for a lock held by another
                  connection before the step fails (default 10)

Exit status: 0 every step ended with code 0, 1 the worst end code was 4,
2 otherwise (also for errors on the command line).)";

// Reads the link Linux keeps to the running executable, so the result depends neither on the
// current folder nor on how zyn was found through PATH. If the link cannot be read, the current
// folder stands in.
std::string exe_folder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

/* The module beside zyn (the build tree), else where the install put it relative to
   zyn's own folder (bin/../lib/zyn), so that an installed or copied tree works. */
std::string default_module_path()
{
    const std::string folder = exe_folder();
    const std::string beside = folder + "/libzyncartr.so";
    // The error_code overload makes a failed lookup count as "not there" instead of throwing.
    std::error_code ec;
    if (std::filesystem::exists(beside, ec)) return beside;
    // ZYN_MODULE_RELDIR must be a string literal macro, since it is joined to its neighbours at
    // compile time.
    const std::string installed = folder + "/" ZYN_MODULE_RELDIR "/libzyncartr.so";
    // With neither file present the path beside zyn is returned, so the load that follows is tried
    // on that path.
    return std::filesystem::exists(installed, ec) ? installed : beside;
}

// Returns the whole text before any step runs. Standard input is read up to its end, so typed
// input starts running only after end of file. Problems with a named file are thrown as
// runtime_error.
std::string read_program(const std::string &name)
{
    if (name == "-") {
        std::ostringstream s;
        s << std::cin.rdbuf();
        return s.str();
    }
    std::error_code ec;
    if (!std::filesystem::exists(name, ec))
        throw std::runtime_error("program file '" + name + "' does not exist");
    // On Linux opening a folder for reading can succeed and then give no bytes, which would pass
    // for an empty program. The test also refuses pipes and devices; piped input comes through
    // "-".
    if (!std::filesystem::is_regular_file(name, ec))
        throw std::runtime_error("program file '" + name + "' is not a file");
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read program file '" + name + "'");
    // Stream buffer iterators take every byte, blanks and line ends included, where formatted
    // reading would skip white space.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char **argv)
{
    // The subcommands are recognised only as the first argument and before the option parser is
    // set up. Each gets the arguments shifted by one, so its argv[0] is its own name. A program
    // file called "rules" or "serve" therefore has to be written as ./rules or ./serve when it
    // comes first.
    if (argc >= 2 && std::string(argv[1]) == "rules") return zyn::rules_import::rules_command(argc - 1, argv + 1);
    if (argc >= 2 && std::string(argv[1]) == "serve")
        return zyn::serve::serve_command(argc - 1, argv + 1, default_module_path());
    CLI::App app(k_description, "zyn");
    std::vector<std::string> libs, sets;
    std::string log_file, module_path, program_file;
    // A vector option would otherwise take several values in a row: in "--lib MINE=./data prog"
    // the program's name would be swallowed as a second library. With one value for each --lib,
    // "prog" stays the positional argument.
    app.add_option("--lib", libs, "Assign library NAME to a folder, an SQLite file or a PostgreSQL connection (repeatable)")
        ->type_name("NAME=PATH")
        ->allow_extra_args(false);
    app.add_option("--set", sets, "Set host setting NAME to VALUE, e.g. DEBUG=SYN (repeatable)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
    app.add_option("--log", log_file, "Write the log to FILE instead of standard error")->type_name("FILE");
    app.add_option("--module", module_path,
                   "The procedure module to load (default: libzyncartr.so beside zyn, else in " ZYN_MODULE_RELDIR ")")
        ->type_name("PATH");
    app.set_version_flag("--version", "zyn " ZYN_VERSION);
    app.add_option("PROGRAM", program_file, "The program file, or - for standard input")->required();

    // A filled result means there is nothing left to run, and its value is the exit status.
    if (std::optional<int> done = zyn::parse_command_line(app, argc, argv, "zyn: ", "zyn --help")) return *done;

    // Process-wide setup, handed to run_in_session as a callback; it leaves the session itself
    // untouched.
    auto prepare = [](zyn::Session &) {
        /* This program has no thread of its own besides the one running the steps, so
           its steps may fork workers: by default one per core. */
        zyn::set_default_threads(zyn::usable_cores());
        zyn::allow_progress(true);
        zyn::catch_stop_signals();
    };
    return zyn::run_in_session(libs, "zyn: ", prepare, [&](zyn::Session &session) {
        // Settings go in before the module is loaded and the steps run. A NAME given twice is set
        // twice, in command line order.
        for (const std::string &s : sets) {
            auto [name, value] = zyn::split_assignment(s, "--set");
            session.set(name, value);
        }
        /* The program is read, and the log checked against its files, before the log
           is opened: opening truncates it. */
        std::string program = read_program(program_file);
        // Owned by this function body while the session holds only a pointer to its stream, so the
        // session has to let go of it before the body returns.
        std::unique_ptr<zyn::LogFile> log;
        if (!log_file.empty()) {
            // An empty string means no conflict; otherwise the text is the message itself. The
            // program's text is passed along with its name.
            std::string conflict = zyn::log_file_conflict(log_file, program_file, program);
            if (!conflict.empty()) throw std::runtime_error(conflict);
            std::string why;
            log = zyn::LogFile::open(log_file, &why);
            if (!log) throw std::runtime_error(why);
            session.set_log(&log->stream());
        }
        // Loaded only after the program was read and the log opened, so a mistyped file name ends
        // the run before the module is touched.
        session.load_module(module_path.empty() ? default_module_path() : module_path);

        auto results = session.run_program(program);
        int status = zyn::Session::exit_status(results);
        // Errors in the program outrank the steps' result: even if the steps that ran give status
        // 0, the exit status becomes k_usage_error.
        if (session.had_program_errors()) status = k_usage_error;
        session.set_log(nullptr);
        // A stream keeps its error state, so this test also catches a write that failed earlier in
        // the run, not just the last flush. The message goes to standard error because the log
        // cannot be relied on to hold it.
        if (log && !log->stream().flush()) {
            /* a full disk: the steps ran, but their record is lost; not a success */
            std::cerr << "zyn: the log file '" << log_file << "' could not be written in full; the steps ran\n";
            status = k_usage_error;
        }
        return status;
    });
}
