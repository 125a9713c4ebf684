/*
** What the command-line programs of zyn (zyn itself and `zyn rules import`) share:
** the parse of their options, after which --help and --version end the program and a
** mistake is one line on standard error with exit status 2; and the session their work
** runs in, whose every failure is one such line too.
*/
#ifndef ZYN_CLI_COMMAND_LINE_H
#define ZYN_CLI_COMMAND_LINE_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zyn {

class Session;

/* The exit status of a mistake on the command line or a failure around the steps. */
inline constexpr int k_usage_error = 2;

/* Parses argv into `app`: nothing when the program goes on, else its exit status (0
   after --help or --version; k_usage_error after a mistake, said on standard error as
   "<prefix><what> (see <help>)"). */
std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv, const std::string &prefix,
                                      const std::string &help);

/* Runs `work` in a fresh session: `prepare` (may be empty) first, then the libraries of
   --lib are assigned. The exit status `work` returns, or k_usage_error after a failure,
   said on standard error as "<prefix><what>". */
int run_in_session(const std::vector<std::string> &libs, const std::string &prefix,
                   const std::function<void(Session &)> &prepare, const std::function<int(Session &)> &work);

}  // namespace zyn

#endif
