/*
** The `zyn serve` command: answers baskets over HTTP from a rule set loaded at start.
*/
#ifndef ZYN_SERVE_SERVE_H
#define ZYN_SERVE_SERVE_H

#include <string>

namespace zyn::serve {

/* argv[0] is "serve"; `module_path` is the procedure module zyn would load. Returns the
   exit status: 0 after a clean stop, 2 for a mistake on the command line, otherwise
   what zyn returns for the end code of a rule set that failed its checks. */
int serve_command(int argc, char **argv, const std::string &module_path);

}  // namespace zyn::serve

#endif
