/*
** A rule list made in a test as rule loading leaves it, for tests of the index and the
** walks: a run of its own (ModuleRun), the sentinel head, and rules added one by one
** with the run's bounds (smallest and largest key sizes, item count) kept up to date.
** Made inside a step of the test host.
*/
#ifndef TESTS_SUPPORT_RULE_LIST_H
#define TESTS_SUPPORT_RULE_LIST_H

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/module_run.h"
#include "zyncartr/rules/rule_node.h"

struct RuleList {
    ModuleRun run;

    RuleList(int16_t format, int no_rhs) : run(0, no_rhs)
    {
        rule_set &rs = run.rs;
        rs.format = format;
        rs.rules = node(0);
        rs.rules_tail = rs.rules;
        rs.min_items = rs.min_lhs = 0xFFFF;
    }
    rule_node *node(size_t n)
    {
        int64_t bytes = arena_round((int64_t)(sizeof(rule_node) + n * 4));
        rule_node *r = (rule_node *)arena_alloc(run.rs.arena, bytes);
        std::memset(r, 0, (size_t)bytes);
        return r;
    }
    /* Association: items already sorted as loading leaves them. Sequence: entries with
       their -1 closers, n_rhs the number of elements. */
    rule_node *add(const std::vector<int32_t> &items, int n_lhs, int n_rhs, double id)
    {
        rule_set &rs = run.rs;
        rule_node *r = node(items.size());
        std::copy(items.begin(), items.end(), r->items);
        r->n_lhs = (uint16_t)n_lhs;
        r->n_rhs = (int16_t)n_rhs;
        r->rule_id = id;
        rs.rules_tail->next = r;
        rs.rules_tail = r;
        rs.rule_count++;
        int total = rs.format == FORMAT_SEQUENCE ? n_rhs : n_lhs + n_rhs;
        rs.min_lhs = (uint16_t)std::min<int>(rs.min_lhs, n_lhs);
        rs.max_lhs = (uint16_t)std::max<int>(rs.max_lhs, n_lhs);
        rs.min_items = (uint16_t)std::min<int>(rs.min_items, total);
        rs.max_items = (uint16_t)std::max<int>(rs.max_items, total);
        for (int32_t v : items) rs.dict->item_count = std::max(rs.dict->item_count, v + 1);
        return r;
    }
};

#endif
