/*
** Running the host's statement parser in a test: one step's statements are parsed with
** build_grammar()'s descriptor through the routine table's parse_run, as the module's
** run_parser does, and the parse result is copied out of the step's pool into plain
** values that outlive the step.
*/
#ifndef TESTS_PARSER_HARNESS_H
#define TESTS_PARSER_HARNESS_H

#include <array>
#include <set>
#include <string>
#include <vector>

#include "support/test_host.h"
#include "zyn/dataset/dataset.h"
#include "zyn/parser/parser.h"
#include "zyncartr/host/host_binding.h"
#include "zyncartr/syntax/statements.h"

namespace parser_test {

struct SlotView {
    bool given = false;
    double number = 0;
    std::string ds;             /* display name of a data set slot          */
    std::vector<int> vars;      /* variable numbers of a variable slot      */
    std::string text;           /* text of a text slot                      */

    bool operator==(const SlotView &) const = default;
};

struct ParseView {
    bool failed = false;
    bool has_record = false;
    std::array<SlotView, SLOT_LAST + 1> slot{};
    std::set<int> flags;
    std::vector<std::string> hierarchy;   /* data set of each node, "" when none */
    std::string log;

    /* The parse result without the log. */
    bool same_result(const ParseView &o) const
    {
        return failed == o.failed && has_record == o.has_record && slot == o.slot && flags == o.flags &&
               hierarchy == o.hierarchy;
    }
};

inline bool is_data_set_slot(int n) { return n == SLOT_DATA || n == SLOT_OUT || n == SLOT_RULES_DATA || n == SLOT_DIM_DATA; }
inline bool is_text_slot(int n) { return n == SLOT_ITEM_PRFX || n == SLOT_ITEMSEP || n == SLOT_RULESEP; }
inline bool is_variable_slot(int n)
{
    return (n >= SLOT_ID && n <= SLOT_LEVEL) || n == SLOT_RULE || n == SLOT_RULE_ID || n == SLOT_SEQUENCE;
}

inline SlotView view_of(const option_slot &s, int n)
{
    SlotView v;
    v.given = s.given != 0;
    if (!v.given) return v;
    if (is_data_set_slot(n)) {
        v.ds = s.value.ds != nullptr ? zyn::dataset_display_name(s.value.ds) : "(null)";
    } else if (is_text_slot(n)) {
        v.text.assign(static_cast<const char *>(s.aux), static_cast<size_t>(s.value.count));
    } else if (is_variable_slot(n)) {
        const auto *list = static_cast<const int32_t *>(s.aux);
        v.vars.assign(list, list + s.value.count);
    } else {
        v.number = s.value.number;
    }
    return v;
}

inline ParseView view_of(const parse_context &pc)
{
    ParseView v;
    v.failed = pc.failed != 0;
    v.has_record = pc.record != nullptr;
    if (pc.record == nullptr) return v;
    for (int n = 1; n <= SLOT_LAST; ++n) v.slot[n] = view_of(pc.record->slots->slot[n], n);
    for (int f = 0; f < 64; ++f)
        if (statement_flag(pc.record, f)) v.flags.insert(f);
    for (const hierarchy_node *h = pc.record->hierarchy; h != nullptr; h = h->next)
        v.hierarchy.push_back(view_of(h->slots->slot[SLOT_DATA], SLOT_DATA).ds);
    return v;
}

/* A descriptor made as build_grammar makes it, without a host (for the parser's
   own pieces: lexer, grammar view, repair planner). */
inline grammar_descriptor local_descriptor()
{
    grammar_descriptor gd{};
    const grammar_tables &t = statement_grammar;
    gd.format = GD_FORMAT;
    gd.first_nonterm = t.first_nonterm;
    gd.terminal_count = t.terminal_count;
    gd.predict_count = t.predict_count;
    gd.never_cost = GD_NEVER_COST;
    gd.extra_count = t.extra_count;
    gd.insert_count = t.insert_count;
    gd.token_classes = GD_TOKEN_CLASSES;
    for (int i = 0; i < GD_TABLE_COUNT; ++i) gd.table[i] = t.table[i];
    return gd;
}

/* Parses the given statements (not split into steps) as the module would. */
inline ParseView parse_statements(zyn::test::TestHost &host, const std::string &text, int trace_mode = 0)
{
    ParseView v;
    zyn::StepText step;
    step.procedure = "CARTREC";
    step.text = text;
    int code = host.run_in_step([&] {
        zyn::set_step_statements(&step);
        grammar_descriptor *gd = build_grammar();
        parse_context pc{};
        pc.name_callback = name_part_callback;
        g_host->step->parse = &pc;
        hs()->parse_run(gd, &pc, trace_mode, 0, 0, 0);
        v = view_of(pc);
        g_host->step->parse = nullptr;
        zyn::set_step_statements(nullptr);
    });
    EXPECT_EQ(code, -1) << host.log();
    v.log = host.log();
    return v;
}

/* Parses the first step of `program` as the module would have it parsed. */
inline ParseView parse_program(zyn::test::TestHost &host, const std::string &program, int trace_mode = 0,
                               bool with_callback = true, const zyn::test::Settings &settings = {})
{
    ParseView v;
    int code = host.run_in_step(
        [&] {
            grammar_descriptor *gd = build_grammar();
            parse_context pc{};
            if (with_callback) pc.name_callback = name_part_callback;
            g_host->step->parse = &pc;
            hs()->parse_run(gd, &pc, trace_mode, 0, 0, 0);
            v = view_of(pc);
            g_host->step->parse = nullptr;
        },
        settings, program);
    EXPECT_EQ(code, -1) << host.log();
    v.log = host.log();
    return v;
}

/* The ERROR lines of a log, in order. */
inline std::vector<std::string> errors_of(const std::string &log)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
        size_t nl = log.find('\n', at);
        std::string line = log.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (line.rfind("ERROR: ", 0) == 0) out.push_back(line);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

}  // namespace parser_test

#endif
