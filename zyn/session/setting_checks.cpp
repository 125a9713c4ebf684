/*
** What each setting may be: a name the host or a module reads, test hooks only when the
** environment has ZYN_TEST_HOOKS=1 (FAILALLOC, BLOCKMAX, MEMAVAIL_KB read by the pools,
** WORKERSTOP by the parts, COMMITKILL by the CSV commit), so a user cannot arm one by
** accident, and a value each can take.
*/
#include "setting_checks.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "../core/text.h"
#include "../parser/suggestions.h"
#include "../parts/parts.h"

namespace zyn {

namespace {

std::string fold(std::string_view name) { return upper(name); }

bool is_test_hook(const std::string &key)
{
    return key == "FAILALLOC" || key == "BLOCKMAX" || key == "MEMAVAIL_KB" || key == "WORKERSTOP" ||
           key == "COMMITKILL";
}

bool test_hooks_allowed()
{
    const char *on = std::getenv("ZYN_TEST_HOOKS");
    return on != nullptr && std::string_view(on) == "1";
}

/* Every setting the host or a module reads; a name not here would be set for nothing. */
const std::vector<std::string> &known_settings()
{
    static const std::vector<std::string> names = {"DEBUG",      "THREADS",     "PARTBYTES", "GROUPBYMEM",
                                                   "LOCKWAIT",   "FAILALLOC",   "BLOCKMAX",  "MEMAVAIL_KB",
                                                   "WORKERSTOP", "COMMITKILL"};
    return names;
}

}  // namespace

std::string check_setting(std::string_view name, std::string_view value)
{
    std::string key = fold(name);
    const std::vector<std::string> &known = known_settings();
    if (std::find(known.begin(), known.end(), key) == known.end()) {
        std::string near = parser::nearest_word(key, known);
        throw std::runtime_error("setting " + key + " is not known" +
                                 (near.empty() ? "; see zyn --help for the settings" : "; did you mean " + near + "?"));
    }
    if (is_test_hook(key) && !test_hooks_allowed())
        throw std::runtime_error("setting " + key + " is a test hook, taken only with ZYN_TEST_HOOKS=1 in the environment");
    if (key == "THREADS") {
        if (!threads_from_text(std::string(value)))
            throw std::runtime_error("setting THREADS must be a whole number of workers from 1 to " +
                                     std::to_string(MAX_THREADS) + ", not '" + std::string(value) + "'");
        return "";
    }
    if (key == "FAILALLOC" || key == "BLOCKMAX" || key == "MEMAVAIL_KB" || key == "COMMITKILL" ||
        key == "GROUPBYMEM") {
        /* A test hook that silently did nothing would make its test pass for nothing. */
        std::string_view v = value;
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        int64_t n = -1;
        auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0)
            throw std::runtime_error("setting " + key + " must be a whole number of 0 or more, not '" +
                                     std::string(value) + "'");
        return "";
    }
    if (key == "PARTBYTES") {
        /* a bad value would silently fall back to the default size of a part */
        std::string_view v = value;
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        int64_t n = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 1 || n > (int64_t(1) << 40))
            throw std::runtime_error("setting PARTBYTES must be a whole number of bytes from 1 to 2^40, not '" +
                                     std::string(value) + "'");
        return "";
    }
    if (key == "LOCKWAIT") {
        /* seconds a database library waits for a lock held by another connection */
        std::string v(value);
        char *end = nullptr;
        double secs = std::strtod(v.c_str(), &end);
        if (v.empty() || end != v.c_str() + v.size() || !(secs >= 0 && secs <= 86400))
            throw std::runtime_error("setting LOCKWAIT must be a number of seconds from 0 to 86400, not '" + v + "'");
        return "";
    }
    if (key == "DEBUG") {
        std::string unknown;
        size_t i = 0;
        while (i < value.size()) {
            size_t j = value.find_first_of(", ", i);
            if (j == std::string_view::npos) j = value.size();
            std::string word = fold(value.substr(i, j - i));
            if (!word.empty() && word != "SYN" && word != "SEM") unknown += (unknown.empty() ? "" : ", ") + word;
            i = j + 1;
        }
        if (!unknown.empty())
            return "DEBUG value(s) " + unknown + " are not known and trace nothing; the traces are SYN and SEM.";
    }
    return "";
}

}  // namespace zyn
