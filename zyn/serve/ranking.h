/*
** Ranked recommendations from the rule rows a step wrote under NO_RHS: the right sides
** of the loaded rules with their measures, the customer's owned items (with their
** ancestors in the hierarchy), and the order of the candidates. It stands apart from
** the backends so that it can give way to the engine's own ranking in one place.
*/
#ifndef ZYN_SERVE_RANKING_H
#define ZYN_SERVE_RANKING_H

#include <string>
#include <unordered_map>
#include <vector>

#include "backend.h"
#include "dataset/memory_engine.h"

namespace zyn::serve {

/* The right side of one rule and the measures that rank it (NaN: the rules have none). */
struct RuleSide {
    double rule_id = 0;
    double conf = 0, lift = 0, support = 0;
    std::vector<std::string> items;   /* right-side items as the rules spell them          */
};

/* Everything ranking needs to know of a loaded rule set. */
struct RankingTables {
    int layout = 0;                                              /* RULES layout, 1 to 4      */
    bool norm = false;                                           /* items compared under NORM */
    std::vector<RuleSide> sides;                                 /* one per rule, load order  */
    std::unordered_map<double, std::vector<uint32_t>> by_rule;   /* RULEID -> sides           */
    std::unordered_map<std::string, std::string> parent;         /* item key -> parent key    */
};

/* The layout of a rules table recognised from its variable names (1 to 4), 0 for none. */
int rules_layout(const MemoryTable &rules);

/* Builds the tables from a rules table and the hierarchy: `levels` holds one table per
   HIERARCHY level (child variable 1, parent variable 2); `dimension` with its child and
   parent names, or null. */
RankingTables ranking_tables(const MemoryTable &rules, const std::vector<const MemoryTable *> &levels,
                             const MemoryTable *dimension, const std::string &child, const std::string &parent,
                             bool norm);

/* The item as the engine compares it: trailing blanks dropped; under NORM also leading
   blanks, and upper case. */
std::string item_key(const std::string &text, bool norm);

/* The recommendations of one customer from the RULEIDs its NO_RHS rows hold: every
   right-side item the customer does not own, once, from its best rule (highest `by`,
   a missing value last, then the lowest RULEID), two items of one rule in their order
   in its right side; at most `top` (0: all). Items are named as the engine names them
   (item_key). */
std::vector<Recommendation> rank_customer(const RankingTables &t, const Customer &customer,
                                          const std::vector<double> &rule_ids, RankBy by, int top);

}  // namespace zyn::serve

#endif
