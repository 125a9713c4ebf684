/*
** The RULES layout of a rules table, recognised from its variable names (see
** rules_layout.h).
*/
#include "rules_layout.h"

#include <algorithm>

#include "snapshot.h"

namespace zyn::serve {

namespace {

struct Signature {
    int layout;
    std::vector<const char *> names;
};
/* Tested in this order; the first whose variables all exist wins. */
const Signature k_signatures[] = {
    {1, {"LHS", "RULEID", "RHS", "COUNT", "CONF", "LIFT", "SUPPORT"}},
    {2, {"SETID", "COUNT", "SIZE", "SUPPORT"}},
    {3, {"CONF", "COUNT", "EXP_CONF", "_LHAND", "_RHAND", "SET_SIZE"}},
    {4, {"CONF", "COUNT", "SUPPORT", "NITEMS"}},
};

std::vector<const MemoryColumn *> item_columns(const MemoryTable &t, const char *prefix)
{
    std::vector<const MemoryColumn *> cols;
    while (const MemoryColumn *c = find_column(t, prefix + std::to_string(cols.size() + 1))) cols.push_back(c);
    return cols;
}

}  // namespace

int rules_layout(const MemoryTable &rules)
{
    bool sequence = false;
    if (item_columns(rules, "ITEM").size() < 2) {
        if (item_columns(rules, "ISET").size() < 2) return 0;
        sequence = true;
    }
    for (const Signature &s : k_signatures) {
        if (s.layout == 4 && !sequence) continue;
        if (std::all_of(s.names.begin(), s.names.end(), [&](const char *n) { return find_column(rules, n) != nullptr; }))
            return s.layout;
    }
    return 0;
}

}  // namespace zyn::serve
