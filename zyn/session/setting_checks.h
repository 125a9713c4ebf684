/*
** The check of a setting's name and value before it is set (--set NAME=VALUE).
*/
#ifndef ZYN_SESSION_SETTING_CHECKS_H
#define ZYN_SESSION_SETTING_CHECKS_H

#include <string>
#include <string_view>

namespace zyn {

/* Throws std::runtime_error for a name no part of zyn reads (naming the nearest one),
   a test hook without ZYN_TEST_HOOKS=1, or a value the setting cannot take
   (FAILALLOC=abc); returns a warning for one it ignores in part (an unknown DEBUG
   word), otherwise "". */
std::string check_setting(std::string_view name, std::string_view value);

}  // namespace zyn

#endif
