/*
** The `zyn serve` command: its options, the first load of the rules (a rule set that
** fails the step's checks stops it with the step's messages), and the signals of a
** running server: SIGHUP reloads, SIGTERM and SIGINT stop it after the requests in
** flight have been answered.
*/
#include <CLI/CLI.hpp>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "cli/library_options.h"
#include "session/session.h"
#include "http_server.h"
#include "program_options.h"
#include "rules_import/rules_import.h"
#include "serve.h"
#include "service.h"

namespace zyn::serve {

namespace {

// Not only for mistakes in the options: a port that cannot be bound and exceptions caught during
// start-up end with this status too.
constexpr int k_usage_error = 2;

const char *const k_description = R"(zyn serve answers baskets over HTTP from a rule set read once at start:
the same matching, hierarchy, NORM and sequence rules as a CARTREC step.

  POST /recommend  {"customers": [{"id": 1, "items": ["a", "b"]}], "top": 3}
                   ranked right-side items each customer does not own
  POST /score      the same body; the RULEIDs a CARTREC step writes to OUT=
  GET  /health     200 once rules are loaded
  GET  /metrics    Prometheus text
  POST /reload     read the rules again (also SIGHUP); a set that fails its
                   checks leaves the old one serving

Data set names (--rules, --hierarchy, --dimension): NAME or LIB.NAME (LIB being
WORK or a library of --lib), or else a file path such as rules.csv. Or give a
program file: its first CARTREC step names the rules, hierarchy and options. Sequence
rules need "times" beside "items", one per item. SIGTERM or SIGINT stops the
server once the requests in flight are answered. The reference: docs/serve.md.)";

DatasetName dataset_name(const std::string &text) { return rules_import::output_name(text); }

// Throws std::runtime_error with a message that names the file; serve_command catches it, prints
// it and ends with k_usage_error.
std::string read_program_file(const std::string &name)
{
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path come back as false instead of a
    // filesystem exception, so the user gets this message. It also refuses a directory, which some
    // platforms let an ifstream open.
    if (!std::filesystem::is_regular_file(name, ec)) throw std::runtime_error("program file '" + name + "' is not a file");
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read program file '" + name + "'");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits HOST:PORT at the last colon, since an IPv6 host has colons of its own: "[::1]:8080" gives
// host "::1" and port 8080. *host and *port are written only on success, so a refused text leaves
// the defaults as they were.
bool parse_listen(const std::string &text, std::string *host, int *port)
{
    size_t colon = text.rfind(':');
    // Both halves must be there: ":8080" and "localhost:" are refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string h = text.substr(0, colon), p = text.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    // Digits only and five of them at most keep std::stoi from throwing: the largest number it can
    // see is 99999, which the range test below refuses. A sign or a blank is refused here; port 0
    // passes and asks for any free port.
    if (p.find_first_not_of("0123456789") != std::string::npos || p.size() > 5) return false;
    int n = std::stoi(p);
    if (n > 65535) return false;
    *host = h;
    *port = n;
    return true;
}

/* Waits for the signals the main thread blocked, for the life of the server. */
void signal_loop(const sigset_t &set, Service &service, HttpServer &server, std::atomic<bool> &stopping)
{
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // The reload runs on this thread, so a SIGTERM that comes meanwhile stays pending until it
        // is done, and several SIGHUPs during one reload count as one. The text in `why` is
        // dropped because the service has already logged the step's messages.
        if (sig == SIGHUP) {
            std::string why;
            service.reload(&why);
            continue;
        }
        // Set before stop(), so that the main thread, once run() returns because of it, finds the
        // flag and sends no SIGUSR1.
        stopping = true;
        // SIGUSR1 is the main thread's wake-up after run() has returned by itself, when there is
        // nothing left to announce.
        if (sig != SIGUSR1) std::cerr << "NOTE: zyn serve: stopping; answering the requests in flight." << std::endl;
        server.stop();
        return;
    }
}

}  // namespace

// The order of the stages matters: options are parsed, signals blocked before a thread starts,
// names resolved, rules loaded, the port bound, and only then are requests taken. A client
// therefore cannot connect before there are rules to answer with.
int serve_command(int argc, char **argv, const std::string &default_module)
{
    CLI::App app(k_description, "zyn serve");
    ServeOptions o;
    // These stay text until parsing is over: the data set names need the libraries assigned first,
    // and `by` and `listen` go through their own parsers. The defaults here pass through the same
    // parsers and so overwrite those of ServeOptions.
    std::string rules, dimension, listen = "127.0.0.1:8080", by = "CONF", module_path;
    std::vector<std::string> hierarchy;
    std::string program_file;
    auto *rules_opt = app.add_option("--rules", rules, "The RULES data set")->type_name("DATASET");
    // An option that fills a vector would otherwise also take the words after its value; with one
    // value per --lib, "--lib A=/data prog" still leaves "prog" as the PROGRAM argument.
    app.add_option("--lib", o.libs, "Assign library NAME to PATH (a folder or a database; repeatable)")
        ->type_name("NAME=PATH")
        ->allow_extra_args(false);
    app.add_option("--hierarchy", hierarchy, "A HIERARCHY level data set (child, parent); repeat per level")
        ->type_name("DATASET")
        ->allow_extra_args(false);
    auto *dim = app.add_option("--dimension", dimension, "A DIMENSION data set (with --child and --parent)")->type_name("DATASET");
    auto *child = app.add_option("--child", o.dimension_child, "The CHILD= variable of --dimension")->type_name("VAR");
    auto *parent = app.add_option("--parent", o.dimension_parent, "The PARENT= variable of --dimension")->type_name("VAR");
    // With the two lines below, this ties the three options together: giving one of --dimension,
    // --child and --parent without the other two is a parse error.
    dim->needs(child)->needs(parent);
    child->needs(dim);
    parent->needs(dim);
    dim->excludes(app.get_option("--hierarchy"));
    // The options a program file supplies itself; each is made to exclude PROGRAM below. A new
    // scoring option belongs in this list if it must not be combined with a program file. --lib is
    // left out, because the names in a program may need its libraries.
    std::vector<CLI::Option *> scoring = {
        rules_opt, app.get_option("--hierarchy"), dim, child, parent,
        app.add_flag("--norm", o.norm, "Compare items under NORM (blanks around them and case do not count)"),
        app.add_flag("--no-rhs", o.no_rhs, "/score writes what NO_RHS writes"),
        app.add_option("--top", o.top, "Items per customer /recommend answers when the request gives no top (default: all)")
            ->check(CLI::PositiveNumber),
        app.add_option("--by", by, "The measure that ranks: CONF, LIFT or SUPPORT (default CONF)"),
        app.add_option("--same", o.same, "SEQUENCE SAME= for sequence rules")->type_name("T"),
        app.add_option("--window", o.window, "SEQUENCE WINDOW= for sequence rules")->type_name("T")};
    auto *program_opt = app.add_option("PROGRAM", program_file,
                                       "A program file whose first CARTREC step gives the rules and the scoring options "
                                       "(instead of --rules and the options above)");
    for (CLI::Option *opt : scoring) program_opt->excludes(opt);
    app.add_option("--listen", listen, "The address to listen on (default 127.0.0.1:8080; port 0: any free one)")
        ->type_name("HOST:PORT");
    app.add_option("--threads", o.threads, "Requests scored at once by the loaded backend (default 8)")->check(CLI::Range(1, 1024));
    app.add_option("--max-connections", o.connections,
                   "Connections served at once, each by a thread of its own; more wait to be accepted (default 256)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--max-customers", o.max_customers, "Customers of one request at most (default 10000)")
        ->check(CLI::PositiveNumber);
    app.add_option("--max-items", o.max_items, "Items of all customers of one request at most (default 100000)")->check(CLI::PositiveNumber);
    app.add_option("--max-body-bytes", o.max_body_bytes, "Bytes of a request body at most (default 8388608)")
        ->check(CLI::PositiveNumber);
    app.add_option("--read-timeout", o.read_timeout_s, "Seconds a client may take to send a request (default 5)")
        ->check(CLI::Range(1, 3600));
    app.add_option("--write-timeout", o.write_timeout_s, "Seconds a client may take to read an answer (default 5)")
        ->check(CLI::Range(1, 3600));
    app.add_option("--idle-timeout", o.idle_timeout_s, "Seconds an idle kept-alive connection stays open (default 5)")
        ->check(CLI::Range(1, 3600));
    app.add_option("--module", module_path, "The procedure module to load")->type_name("PATH");
    std::string backend = "loaded";
    app.add_option("--backend", backend,
                   "How baskets are scored: loaded (the rules indexed once, the default) or step (a CARTREC step "
                   "for the requests waiting)")
        ->check(CLI::IsMember({"loaded", "step"}));

    try {
        // The parser takes argv[0], here "serve", as the program name and reads options from
        // argv[1] on.
        app.parse(argc, argv);
        // Neither of the two can be marked required, since either will do. Throwing the parser's
        // own error types here sends these checks through the same handler as its built-in ones.
        if (rules.empty() && program_file.empty()) throw CLI::RequiredError("--rules or a PROGRAM");
        if (!parse_rank_by(by, &o.by)) throw CLI::ValidationError("--by", "one of CONF, LIFT, SUPPORT, not '" + by + "'");
        if (!parse_listen(listen, &o.host, &o.port))
            throw CLI::ValidationError("--listen", "HOST:PORT is needed, not '" + listen + "'");
    } catch (const CLI::CallForHelp &e) {
        // Must come before the ParseError handler, which is the base class: a request for help
        // prints the help text and ends with success, not as a usage error.
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "zyn serve: " << e.what() << " (see zyn serve --help)\n";
        return k_usage_error;
    }

    /* Signals go to one thread that waits for them; every thread started from here on
       inherits the mask. */
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);   /* from this program: the server ended on its own */
    // Has to happen before the backend and the server can start threads. In a thread without this
    // mask, a SIGTERM would take its default action and kill the process with requests in flight.
    // A stop signal during the first load stays pending until the signal thread waits for it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a connection the client has closed then fails with an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    try {
        {
            /* The names are read with the libraries in place: LIB.NAME of an assigned LIB
               is a member, anything else a path. */
            Session names;
            assign_libraries(names, o.libs);
            if (!program_file.empty()) {
                std::string error;
                // Fills the rules, hierarchy and scoring options of `o` from the program; `rules`
                // is set afterwards only for the start-up note.
                if (!options_from_program(read_program_file(program_file), &o, &error))
                    throw std::runtime_error("program file '" + program_file + "': " + error);
                rules = o.rules_text;
            } else {
                o.rules = dataset_name(rules);
                o.rules_text = rules;
                for (const std::string &h : hierarchy) o.hierarchy.push_back(dataset_name(h));
                if (!dimension.empty()) {
                    o.dimension = dataset_name(dimension);
                    o.has_dimension = true;
                }
            }
        }
        const std::string module = module_path.empty() ? default_module : module_path;
        // The option check lets only "loaded" and "step" through, so whatever is not "loaded" is
        // "step".
        std::unique_ptr<Backend> scorer = backend == "loaded" ? make_loaded_backend(module) : make_step_backend(module);
        Service service(o, std::move(scorer), &std::cerr);
        int code = 0;
        if (!service.start(&code)) {
            std::cerr << "zyn serve: the rules were not loaded (CARTREC ended with code " << code << ")\n";
            // Turns the step's end code into an exit status as for a program whose one step was
            // CARTREC.
            return Session::exit_status({StepResult{"CARTREC", code}});
        }
        HttpServer server(service);
        std::string error;
        // Returns the port in use, which differs from the one asked for when that was 0; the note
        // below prints this one, so the user can find the server.
        int port = server.bind(&error);
        if (port < 0) {
            std::cerr << "zyn serve: " << error << "\n";
            return k_usage_error;
        }
        std::cerr << "NOTE: zyn serve: " << service.current()->rules->info().rules << " rules of " << rules
                  << " loaded; listening on http://" << (o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host)
                  << ":" << port << "/" << std::endl;
        std::atomic<bool> stopping{false};
        // The thread holds references to locals of this block, so it must be joined before they go
        // out of scope.
        std::thread signals([&] { signal_loop(set, service, server, stopping); });
        server.run();
        /* run() also returns when the server could not go on; the signal thread is
           then woken by a signal of our own. */
        if (!stopping) pthread_kill(signals.native_handle(), SIGUSR1);
        // The thread ends after a stop signal or the SIGUSR1 above; destroying a std::thread that
        // was not joined would terminate the process.
        signals.join();
        std::cerr << "NOTE: zyn serve: stopped." << std::endl;
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "zyn serve: " << e.what() << "\n";
        return k_usage_error;
    }
}

}  // namespace zyn::serve
