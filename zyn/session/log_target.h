/*
** The log file must not be a file the program reads or writes: opening the log
** truncates it, so `zyn --log p.zyn p.zyn` would destroy the program before it is read,
** and a log named like a data set would destroy the data or be replaced by the output.
*/
#ifndef ZYN_SESSION_LOG_TARGET_H
#define ZYN_SESSION_LOG_TARGET_H

#include <string>

namespace zyn {

/* Why `log_file` cannot be the log of this program (it is the program file, or a file
   of a data set the program names: DATA=, RULES=, OUT=, ...), or "" when it can. Library
   assignments must be made before. */
std::string log_file_conflict(const std::string &log_file, const std::string &program_file,
                              const std::string &program);

}  // namespace zyn

#endif
