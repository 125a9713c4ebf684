/*
** The right sides of the RULES layouts read from a rules table (see rule_sides.h).
*/
#include "rule_sides.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "dataset/value_text.h"
#include "snapshot.h"

namespace zyn::serve {

namespace {

// A layout number and the variables that identify it. Other variables in the table do not matter.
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

// Collects the columns prefix1, prefix2 and so on up to the first missing number: with ITEM1,
// ITEM2 and ITEM4 only two are found. Index k therefore holds the column numbered k + 1.
std::vector<const MemoryColumn *> item_columns(const MemoryTable &t, const char *prefix)
{
    std::vector<const MemoryColumn *> cols;
    while (const MemoryColumn *c = find_column(t, prefix + std::to_string(cols.size() + 1))) cols.push_back(c);
    return cols;
}

/* A value as the engine reads it: text as stored, a number formatted in its width. */
std::string value_text(const MemoryColumn &c, int64_t row)
{
    if (!kind_is_numeric(c.var.kind)) return column_text(c, row);
    double v = c.numbers[size_t(row)];
    // A missing number reads as an empty text.
    if (std::isnan(v)) return std::string();
    // A width of at least 1 keeps the buffer from being empty. The formatted text fills that width
    // and may keep blanks as padding.
    int width = std::max(1, int(c.var.text_width));
    std::string out(size_t(width), ' ');
    format_numeric_text(v, c.var.kind, c.var.decimals, out.data(), width);
    return out;
}

// An absent or non-numeric column gives NaN, so a layout without LIFT, for example, yields rules
// whose lift is missing rather than an error.
double number_at(const MemoryColumn *c, int64_t row)
{
    if (c == nullptr || !kind_is_numeric(c->var.kind)) return NAN;
    return c->numbers[size_t(row)];
}

// A missing count reads as 0, which selects no items in rule_sides; a fraction is cut off.
int64_t count_at(const MemoryColumn *c, int64_t row)
{
    double v = number_at(c, row);
    return std::isnan(v) ? 0 : int64_t(v);
}

/* zero or more '=' and one final '>' */
bool is_arrow(const std::string &s)
{
    if (s.empty() || s.back() != '>') return false;
    return std::all_of(s.begin(), s.end() - 1, [](char c) { return c == '='; });
}

}  // namespace

// Needs at least two numbered ITEM columns or, failing that, two ISET columns, which mark the
// table as a sequence one; then the signatures decide.
int rules_layout(const MemoryTable &rules)
{
    bool sequence = false;
    if (item_columns(rules, "ITEM").size() < 2) {
        if (item_columns(rules, "ISET").size() < 2) return 0;
        sequence = true;
    }
    for (const Signature &s : k_signatures) {
        // Layout 4 is read from ISET columns, so an ITEM table that happens to have its variables
        // must not match it.
        if (s.layout == 4 && !sequence) continue;
        if (std::all_of(s.names.begin(), s.names.end(), [&](const char *n) { return find_column(rules, n) != nullptr; }))
            return s.layout;
    }
    return 0;
}

// Only the blank character is trimmed; tabs stay. " ab " gives " ab" without norm and "AB" with
// it, and a text of nothing but blanks gives the empty key in both cases.
std::string item_key(const std::string &text, bool norm)
{
    size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos) return std::string();
    if (!norm) return text.substr(0, end + 1);
    size_t begin = text.find_first_not_of(' ');
    return upper(std::string_view(text).substr(begin, end - begin + 1));
}

// Gives one entry per rule row in row order; layouts 0 and 2 give none. Item counts from the table
// are capped at the number of item columns, so a count that is too large cannot index past them.
std::vector<RuleSide> rule_sides(const MemoryTable &rules)
{
    std::vector<RuleSide> sides;
    const int layout = rules_layout(rules);
    if (layout == 0 || layout == 2) return sides;
    const bool sequence = layout == 4;
    std::vector<const MemoryColumn *> items = item_columns(rules, sequence ? "ISET" : "ITEM");
    const int64_t g = int64_t(items.size());
    const MemoryColumn *id = find_column(rules, "RULEID");
    const MemoryColumn *conf = find_column(rules, "CONF"), *lift = find_column(rules, "LIFT"),
                       *support = find_column(rules, "SUPPORT");
    const MemoryColumn *lhs = find_column(rules, "LHS"), *rhs = find_column(rules, "RHS"),
                       *set_size = find_column(rules, "SET_SIZE"), *nitems = find_column(rules, "NITEMS");
    for (int64_t r = 0; r < rules.rows; ++r) {
        RuleSide side;
        side.rule_id = number_at(id, r);
        side.conf = number_at(conf, r);
        side.lift = number_at(lift, r);
        side.support = number_at(support, r);
        if (layout == 1) {
            // The left side fills the first LHS columns and the right side the next RHS ones:
            // LHS=2 and RHS=1 select index 2, which is ITEM3.
            int64_t first = count_at(lhs, r), last = std::min(g, first + count_at(rhs, r));
            for (int64_t k = std::max<int64_t>(first, 0); k < last; ++k)
                side.items.push_back(value_text(*items[size_t(k)], r));
        } else if (layout == 3) {
            int64_t size = count_at(set_size, r);
            if (size == 1) continue;   /* the step skips such a row: no rule */
            // The arrow takes up a column besides the items. With SET_SIZE 3, the four columns A,
            // B, ==>, C are read and only C is kept.
            int64_t n = std::min(g, size + 1);
            bool after_arrow = false;
            for (int64_t k = 0; k < n; ++k) {
                std::string text = value_text(*items[size_t(k)], r);
                if (after_arrow)
                    side.items.push_back(text);
                else
                    after_arrow = is_arrow(item_key(text, false));
            }
        } else {
            int64_t n = std::min(g, count_at(nitems, r));
            if (n >= 1) {
                // The right side is the last item set in use, ISET3 when NITEMS is 3. Its items
                // are joined by " & ", so "A & B" gives A and B; the 3 added below is that
                // separator's length.
                std::string last = column_text(*items[size_t(n - 1)], r);
                for (size_t at = 0;;) {
                    size_t sep = last.find(" & ", at);
                    side.items.push_back(last.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
                    if (sep == std::string::npos) break;
                    at = sep + 3;
                }
                // Splitting an empty text yields one empty item, which is removed here.
                if (last.empty()) side.items.clear();
            }
        }
        // A row whose right side came out empty is still added, with its id and measures.
        sides.push_back(std::move(side));
    }
    return sides;
}

}  // namespace zyn::serve
