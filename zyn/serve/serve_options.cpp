/*
** The names of the ranking measures (see serve_options.h).
*/
#include "serve_options.h"

#include "core/text.h"

namespace zyn::serve {

namespace {

/* ORDER: RankBy */
const char *const k_by_names[] = {"CONF", "LIFT", "SUPPORT"};

}  // namespace

bool parse_rank_by(const std::string &text, RankBy *by)
{
    std::string u = upper(text);
    for (int k = 0; k < 3; ++k)
        if (u == k_by_names[k]) {
            *by = RankBy(k);
            return true;
        }
    return false;
}

const char *rank_by_name(RankBy by) { return k_by_names[int(by)]; }

}  // namespace zyn::serve
