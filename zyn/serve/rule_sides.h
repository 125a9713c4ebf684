/*
** The right sides of a loaded rules table with their measures, read by the RULES layout
** as the step recognises it: what the loaded backend hands the host's loaded rule set
** for its ranking, and the layout the step backend needs to know (sequence rules).
*/
#ifndef ZYN_SERVE_RULE_SIDES_H
#define ZYN_SERVE_RULE_SIDES_H

#include <string>
#include <vector>

#include "dataset/memory_engine.h"

namespace zyn::serve {

/* The right side of one rule and its measures (NaN: the rules have none). */
struct RuleSide {
    double rule_id = 0;
    double conf = 0, lift = 0, support = 0;
    std::vector<std::string> items;   /* right-side items as the rules spell them          */
};

/* The layout of a rules table recognised from its variable names (1 to 4), 0 for none. */
int rules_layout(const MemoryTable &rules);

/* One entry per rule that has a right side (none for itemsets), in load order. Sequence
   rules: the items of the last element. */
std::vector<RuleSide> rule_sides(const MemoryTable &rules);

/* The item as the engine compares and names it: trailing blanks dropped; under NORM also
   leading blanks, and upper case. */
std::string item_key(const std::string &text, bool norm);

}  // namespace zyn::serve

#endif
