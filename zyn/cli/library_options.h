/*
** The command line's NAME=VALUE options (--lib, --set), shared by zyn and its
** subcommands: each mistake is a std::runtime_error naming the option.
*/
#ifndef ZYN_CLI_LIBRARY_OPTIONS_H
#define ZYN_CLI_LIBRARY_OPTIONS_H

#include <string>
#include <utility>
#include <vector>

namespace zyn {

class Session;

/* Splits NAME=VALUE; throws with the option's name when there is no '=' or no name. */
std::pair<std::string, std::string> split_assignment(const std::string &text, const char *option);

/* Assigns every --lib NAME=PATH to the session, checking the names. */
void assign_libraries(Session &session, const std::vector<std::string> &libs);

}  // namespace zyn

#endif
