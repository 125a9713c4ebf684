// Loading a RULES data set written as CSV in a test: runs load_rules inside a step of
// the test host on a rule_set prepared by the work set-up, and copies out everything a
// test looks at (the records live in the step's pools, which go when the step ends).
#ifndef TESTS_RULES_LOAD_SUPPORT_H
#define TESTS_RULES_LOAD_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_host.h"
#include "zyn/dataset/dataset.h"
#include "support/module_run.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/memory/work_arena.h"
#include "zyncartr/rules/rule_index.h"
#include "zyncartr/rules/rule_node.h"

namespace rules_test {

struct Rule {
    int n_lhs = 0, n_rhs = 0;
    double id = 0;
    std::vector<std::string> items;   // item texts; "-1" for a sequence separator
};

struct Loaded {
    int end_code = 0;          // -1: load_rules returned
    int32_t rc = 0;            // what it returned
    int16_t format = 0;
    int32_t rule_count = 0;
    bool has_sentinel = false;
    uint16_t min_items = 0, max_items = 0, min_lhs = 0, max_lhs = 0;
    std::vector<Rule> rules;
    std::vector<std::string> dict;   // item texts by item number
    int32_t itemset_count = -1;      // after the index build
    std::string log;
};

struct LoadOptions {
    int max_rules = 0;
    int target_width = 0;
    int no_rhs = 0;
    int normalize = 0;
    bool build_index = false;       // also create_itemset_tables and build_rule_index
    zyn::test::Settings settings;   // host settings of the step (FAILALLOC ...)
};

// A CSV text from a header line and rows.
inline std::string csv(const std::string &header, const std::vector<std::string> &rows)
{
    std::string s = header + "\n";
    for (const std::string &r : rows) s += r + "\n";
    return s;
}

inline void collect_dict(const item_entry *root, std::vector<std::string> *out)
{
    // In order through the child links; texts are placed by item number.
    if (root == nullptr) return;
    std::vector<const item_entry *> stack;
    const item_entry *e = root;
    while (e != nullptr || !stack.empty()) {
        while (e != nullptr) {
            stack.push_back(e);
            e = dict_is_thread(e->left) ? nullptr : dict_ptr(e->left);
        }
        e = stack.back();
        stack.pop_back();
        if ((size_t)e->item_no >= out->size()) out->resize((size_t)e->item_no + 1);
        (*out)[(size_t)e->item_no] = std::string(e->text, e->len);
        e = dict_is_thread(e->right) ? nullptr : dict_ptr(e->right);
    }
}

inline Loaded load(zyn::test::TestHost &h, const std::string &text, LoadOptions o = {})
{
    h.write_file("rules.csv", text);
    static proc_options opt;
    static rule_set rs;
    Loaded out;
    out.end_code = h.run_in_step([&] {
        opt = proc_options{};
        rs = rule_set{};
        opt.no_rhs = o.no_rhs;
        opt.normalize = o.normalize;
        opt.leaf_capacity = DEFAULT_LEAF_CAPACITY;
        opt.fanout = DEFAULT_FANOUT;
        start_module_run(&opt, &rs);
        std::string error;
        zyn::DatasetName name;
        name.member = "rules";
        host_ds *ds = zyn::open_input(name, {}, &error);
        ASSERT_NE(ds, nullptr) << error;
        out.rc = load_rules(ds, o.max_rules, o.target_width, &rs);
        if (o.build_index && out.rc == 0 && rs.rule_count > 0) {
            create_itemset_tables(&opt, &rs);
            build_rule_index(&opt, &rs);
            out.itemset_count = rs.itemset_count;
        }
        out.format = rs.format;
        out.rule_count = rs.rule_count;
        out.has_sentinel = rs.rules != nullptr;
        out.min_items = rs.min_items;
        out.max_items = rs.max_items;
        out.min_lhs = rs.min_lhs;
        out.max_lhs = rs.max_lhs;
        collect_dict(rs.dict->root, &out.dict);
        for (rule_node *r = rs.rules != nullptr ? rs.rules->next : nullptr; r != nullptr; r = r->next) {
            Rule x;
            x.n_lhs = r->n_lhs;
            x.n_rhs = r->n_rhs;
            x.id = r->rule_id;
            int n = rs.format == FORMAT_SEQUENCE ? r->n_lhs : r->n_lhs + r->n_rhs;
            for (int i = 0; i < n; i++)
                x.items.push_back(r->items[i] < 0 ? "-1" : out.dict.at((size_t)r->items[i]));
            out.rules.push_back(x);
        }
    }, o.settings);
    out.log = h.log();
    return out;
}

inline std::vector<std::string> items(std::initializer_list<const char *> l)
{
    return std::vector<std::string>(l.begin(), l.end());
}

}  // namespace rules_test

#endif
