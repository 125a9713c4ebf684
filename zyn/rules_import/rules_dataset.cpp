/*
** Writing imported rules as a RULES data set through the data set layer: layout 1
** (RULEID, LHS, RHS, COUNT, CONF, LIFT, SUPPORT, ITEM1..) for association rules and
** layout 4 (RULEID, NITEMS, COUNT, CONF, SUPPORT, LIFT, ISET1..) for sequence rules,
** CONF and SUPPORT in percent, and the sides as readable text in _LHAND and _RHAND.
*/
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "../core/host_core.h"
#include "../dataset/handles.h"
#include "rules_dataset.h"

namespace zyn::rules_import {

namespace {

/* The separator of the items of one itemset in a layout-4 ISET value. */
const std::string k_item_sep = " & ";

Variable numeric(const char *name, ValueKind kind = ValueKind::number)
{
    Variable v;
    v.name = name;
    v.kind = kind;
    v.length = 8;
    v.text_width = 12;
    return v;
}

Variable text(const std::string &name, size_t width)
{
    Variable v;
    v.name = name;
    v.kind = ValueKind::string;
    v.length = int32_t(std::max<size_t>(width, 1));
    v.text_width = v.length;
    return v;
}

std::string join(const Items &items, const std::string &sep)
{
    std::string s;
    for (size_t i = 0; i < items.size(); ++i) s += (i ? sep : "") + items[i];
    return s;
}

/* A side as a reader sees it: "a & b", a sequence's elements "a, then b & c". */
std::string side_text(const std::vector<Items> &side)
{
    std::string s;
    for (size_t i = 0; i < side.size(); ++i) s += (i ? ", then " : "") + join(side[i], k_item_sep);
    return s;
}

/* The items CARTREC cuts out of an ISET value (the reading side of join). */
Items split_itemset(const std::string &value)
{
    Items items;
    std::string t = value;
    while (!t.empty() && t.back() == ' ') t.pop_back();   /* trailing blanks are not read */
    size_t start = 0;
    while (start < t.size()) {
        size_t at = t.find(k_item_sep, start);
        items.push_back(t.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + k_item_sep.size();
    }
    return items;
}

/* An itemset that does not read back as the same items cannot be written in layout 4. */
void check_itemset(const Items &items, const std::string &value, const ImportedRule &r, const std::string &file)
{
    if (split_itemset(value) == items) return;
    for (const std::string &item : items)
        if (item.find(k_item_sep) != std::string::npos || item.empty() || item.back() == ' ' ||
            item.rfind("& ", 0) == 0 || (item.size() >= 2 && item.compare(item.size() - 2, 2, " &") == 0))
            throw ImportError(file, r.line, "item '" + item + "'",
                              "a sequence itemset holds its items separated by \" & \"; this item " +
                                  std::string(item.empty() ? "is empty" : "contains or touches that separator or ends with a blank") +
                                  " and cannot be written in layout 4 without changing it");
    throw ImportError(file, r.line, "", "the itemset {" + join(items, ", ") + "} cannot be written in layout 4 without changing its items");
}

/* Item texts are counted in 16 bits by the procedure, and no TARGET value is wider
   than this: a longer item could never be read whole nor matched. */
constexpr size_t ITEM_BYTES_MAX = 32767;

void check_width(const std::string &value, const ImportedRule &r, const std::string &file)
{
    if (value.size() > ITEM_BYTES_MAX)
        throw ImportError(file, r.line, "item '" + value.substr(0, 40) + "...'",
                          "an item value of " + std::to_string(value.size()) + " bytes is longer than the " +
                              std::to_string(ITEM_BYTES_MAX) + " a RULES item variable can hold");
}

struct Table {
    std::vector<Variable> vars;
    std::vector<std::vector<std::string>> texts;    /* per row, the character values   */
    std::vector<std::vector<double>> numbers;       /* per row, the numeric values     */
};

/* A fraction in percent, to the 15 digits a double holds surely: 0.57 is 57, not the
   56.99999999999999 of the bare product. */
double percent(double fraction)
{
    if (!std::isfinite(fraction)) return fraction;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", fraction * 100.0);
    return std::strtod(buf, nullptr);
}

Table association_table(const ImportedRules &rules, const std::string &file, int *g)
{
    size_t items = 2, width = 1, lw = 1, rw = 1;
    for (const ImportedRule &r : rules.rules) {
        items = std::max(items, r.lhs[0].size() + r.rhs[0].size());
        for (const Items *side : {&r.lhs[0], &r.rhs[0]})
            for (const std::string &i : *side) {
                check_width(i, r, file);
                width = std::max(width, i.size());
            }
        lw = std::max(lw, side_text(r.lhs).size());
        rw = std::max(rw, side_text(r.rhs).size());
    }
    Table t;
    t.vars = {numeric("RULEID", ValueKind::integer), numeric("LHS", ValueKind::integer),
              numeric("RHS", ValueKind::integer), numeric("COUNT"), numeric("CONF"), numeric("LIFT"),
              numeric("SUPPORT")};
    for (size_t k = 1; k <= items; ++k) t.vars.push_back(text("ITEM" + std::to_string(k), width));
    t.vars.push_back(text("_LHAND", lw));
    t.vars.push_back(text("_RHAND", rw));
    int64_t id = 0;
    for (const ImportedRule &r : rules.rules) {
        t.numbers.push_back({double(++id), double(r.lhs[0].size()), double(r.rhs[0].size()), r.count,
                             percent(r.confidence), r.lift, percent(r.support)});
        std::vector<std::string> row(r.lhs[0]);
        row.insert(row.end(), r.rhs[0].begin(), r.rhs[0].end());
        row.resize(items);
        row.push_back(side_text(r.lhs));
        row.push_back(side_text(r.rhs));
        t.texts.push_back(std::move(row));
    }
    *g = int(items);
    return t;
}

Table sequence_table(const ImportedRules &rules, const std::string &file, int *g)
{
    size_t elements = 2, width = 1, lw = 1, rw = 1;
    std::vector<std::vector<std::string>> isets;
    for (const ImportedRule &r : rules.rules) {
        std::vector<std::string> values;
        for (const auto *side : {&r.lhs, &r.rhs})
            for (const Items &el : *side) {
                values.push_back(join(el, k_item_sep));
                check_itemset(el, values.back(), r, file);
                check_width(values.back(), r, file);
                width = std::max(width, values.back().size());
            }
        elements = std::max(elements, values.size());
        lw = std::max(lw, side_text(r.lhs).size());
        rw = std::max(rw, side_text(r.rhs).size());
        isets.push_back(std::move(values));
    }
    Table t;
    t.vars = {numeric("RULEID", ValueKind::integer), numeric("NITEMS", ValueKind::integer), numeric("COUNT"),
              numeric("CONF"), numeric("SUPPORT"), numeric("LIFT")};
    for (size_t k = 1; k <= elements; ++k) t.vars.push_back(text("ISET" + std::to_string(k), width));
    t.vars.push_back(text("_LHAND", lw));
    t.vars.push_back(text("_RHAND", rw));
    for (size_t n = 0; n < rules.rules.size(); ++n) {
        const ImportedRule &r = rules.rules[n];
        t.numbers.push_back({double(n + 1), double(isets[n].size()), r.count, percent(r.confidence),
                             percent(r.support), r.lift});
        std::vector<std::string> row = isets[n];
        row.resize(elements);
        row.push_back(side_text(r.lhs));
        row.push_back(side_text(r.rhs));
        t.texts.push_back(std::move(row));
    }
    *g = int(elements);
    return t;
}

/* Writes the table through the layer's output handle and commits it as a step does;
   the old data set stays unless everything was written. */
void write_table(const Table &t, const DatasetName &name, std::string *display)
{
    std::string error;
    host_ds *ds = open_output(name, DatasetOptions{}, &error);
    if (ds == nullptr) throw std::runtime_error(error);
    DsHandle *h = handle_of(ds);
    *display = h->location.display;
    std::ostringstream messages;
    set_log_sink(&messages);
    struct Restore {
        ~Restore() { set_log_sink(nullptr); }
    } restore;
    auto fail = [&](int32_t st) {
        end_step_datasets(false);
        throw std::runtime_error(status_text(st));
    };
    h->writer = h->engine->open_output(h->location, &error);
    if (!h->writer) {
        end_step_datasets(false);
        throw std::runtime_error(error);
    }
    if (int32_t st = h->writer->begin(t.vars)) fail(st);
    std::vector<OutValue> row(t.vars.size());
    for (size_t n = 0; n < t.numbers.size(); ++n) {
        size_t ni = 0, ti = 0;
        for (size_t c = 0; c < t.vars.size(); ++c) {
            OutValue &v = row[c];
            if (kind_is_numeric(t.vars[c].kind)) {
                v.number = t.numbers[n][ni++];
            } else {
                const std::string &s = t.texts[n][ti++];
                v.text = s.data();
                v.len = uint32_t(s.size());
            }
        }
        h->writer->put(row.data());
        if (int32_t st = h->writer->write()) fail(st);
    }
    if (!end_step_datasets(true)) {
        std::string why = messages.str();
        while (!why.empty() && why.back() == '\n') why.pop_back();
        throw std::runtime_error(why.empty() ? "data set " + *display + " could not be put in place" : why);
    }
}

}  // namespace

ImportResult write_rules(const ImportedRules &rules, const DatasetName &out, const std::string &file)
{
    ImportResult res;
    int g = 0;
    Table t = rules.kind == RuleKind::sequence ? sequence_table(rules, file, &g) : association_table(rules, file, &g);
    res.layout = rules.kind == RuleKind::sequence ? 4 : 1;
    res.item_variables = g;
    res.rules = int64_t(rules.rules.size());
    for (const ImportedRule &r : rules.rules)
        if (r.rhs.size() > 1) ++res.multi_element_right_sides;
    write_table(t, out, &res.display);
    return res;
}

}  // namespace zyn::rules_import
