/*
** Case folding for the host's own names (libraries, members, variables, settings,
** keywords, file names): ASCII letters only, every other byte unchanged, the same rule
** as the upper-case table handed to modules. The host has no multi-byte mode, and the
** C library's toupper would follow the locale.
*/
#ifndef ZYN_CORE_TEXT_H
#define ZYN_CORE_TEXT_H

#include <string>
#include <string_view>

namespace zyn {

inline char upcase_char(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline char lowcase_char(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

inline std::string upper(std::string_view s)
{
    std::string r(s);
    for (char &c : r) c = upcase_char(c);
    return r;
}

inline std::string lower(std::string_view s)
{
    std::string r(s);
    for (char &c : r) c = lowcase_char(c);
    return r;
}

/* Equal when upper-cased. */
inline bool same_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upcase_char(a[i]) != upcase_char(b[i])) return false;
    return true;
}

}  // namespace zyn

#endif
