/*
** --lib and --set values of the command line.
*/
#include "library_options.h"

#include <cctype>
#include <stdexcept>

#include "../session/session.h"
#include "../dataset/db_library.h"

namespace zyn {

namespace {

bool valid_library_name(const std::string &name)
{
    // The length test comes first, so name[0] below is read only from a name that has a character.
    if (name.empty() || name.size() > 8) return false;
    if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

}  // namespace

// Splits at the first equals sign, so the value may contain more: "A=x=y" gives "A" and "x=y". An
// empty name is refused, an empty value is passed on.
std::pair<std::string, std::string> split_assignment(const std::string &text, const char *option)
{
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw std::runtime_error(std::string(option) + " expects NAME=VALUE, not '" + mask_connection_text(text) + "'");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

// Works in the given order and stops at the first bad entry by throwing; the libraries before it
// are already assigned by then.
void assign_libraries(Session &session, const std::vector<std::string> &libs)
{
    for (const std::string &l : libs) {
        auto [name, path] = split_assignment(l, "--lib");
        if (!valid_library_name(name))
            throw std::runtime_error("--lib: '" + mask_connection_text(name) +
                                     "' is not a library name (1 to 8 letters, digits, _)");
        session.assign_library(name, path);
    }
}

}  // namespace zyn
