/*
** SPMF's association rule text: "1 2 ==> 3 #SUP: 5 #CONF: 0.8" with optional #LIFT:,
** items separated by blanks. Its sequential rules ("1,2 ==> 3", items separated by
** commas, as RuleGrowth, ERMiner and CMRules write them) say that the left items come,
** in any order, before the right ones: no RULES layout holds that, so they are refused. A file converted from text starts with
** @CONVERTED_FROM_TEXT and @ITEM=id=name lines; a separate map file holds the same
** @ITEM lines. #SUP is the number of transactions holding the rule; written as a
** fraction (with a decimal point) it is the support itself.
*/
#include <map>

#include "readers.h"
#include "source_text.h"

namespace zyn::rules_import {

namespace {

using NameMap = std::map<std::string, std::string>;

/* "@ITEM=id=name": the name is the rest of the line, exactly. */
bool item_name_line(const SourceLine &l, NameMap &names, const std::string &file)
{
    // rfind with position 0 compares at the start of the line only, so @ITEM= further along does
    // not count. False tells the caller that the line is something else; a malformed @ITEM line
    // throws instead.
    if (l.text.rfind("@ITEM=", 0) != 0) return false;
    // The search starts after the six characters of @ITEM=, and only the first '=' found there
    // separates. "@ITEM=3=a=b" gives id "3" and name "a=b"; an '=' right at 6 would mean an empty
    // id.
    size_t eq = l.text.find('=', 6);
    if (eq == std::string::npos || eq == 6)
        throw ImportError(file, l.number, "", "expected @ITEM=id=name, found '" + l.text + "'");
    // An id met again takes the later name. The map file is read first, so an @ITEM line in the
    // rules file overrides it.
    names[l.text.substr(6, eq - 6)] = l.text.substr(eq + 1);
    return true;
}

Items side_items(const std::string &text, const std::string &file, int64_t line, const char *side)
{
    Items items;
    size_t i = 0;
    if (text.find(',') != std::string::npos)
        throw ImportError(file, line, side,
                          "this is SPMF sequential-rule output (items separated by commas): such a rule says that "
                          "its left items come, in any order, before its right ones, which no RULES layout holds; "
                          "association rules (items separated by blanks) are imported, and sequence rules from "
                          "arulesSequences (--from arules-sequences)");
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) items.push_back(text.substr(start, i - start));
    }
    if (items.empty()) throw ImportError(file, line, side, "expected at least one item");
    return items;
}

}  // namespace

ImportedRules read_spmf(const std::string &text, const std::string &file, const std::string &names_text,
                        const std::string &names_file, std::optional<double> transactions)
{
    NameMap names;
    // Stricter than the rules file: an empty line is passed over, but a line of blanks or any
    // other '@' line is an error. An empty names_text adds no names.
    for (const SourceLine &l : split_lines(names_text))
        if (!l.text.empty() && !item_name_line(l, names, names_file))
            throw ImportError(names_file, l.number, "", "expected @ITEM=id=name, found '" + l.text + "'");
    ImportedRules out;
    out.kind = RuleKind::association;
    out.form = "spmf";
    for (const SourceLine &l : split_lines(text)) {
        if (l.text.find_first_not_of(" \t") == std::string::npos) continue;
        // The order matters: @ITEM lines also begin with '@' and must reach the map before the
        // second test skips the remaining '@' lines.
        if (item_name_line(l, names, file) || l.text[0] == '@') continue;
        size_t arrow = l.text.find("==>");
        if (arrow == std::string::npos)
            throw ImportError(file, l.number, "", "expected a rule like '1 2 ==> 3 #SUP: 5 #CONF: 0.8', found '" + l.text + "'");
        // Searched from the arrow on, so a '#' in an item of the left side is not taken for a
        // measure.
        size_t measures = l.text.find('#', arrow);
        ImportedRule r;
        r.line = l.number;
        r.lhs.push_back(side_items(l.text.substr(0, arrow), file, l.number, "left side"));
        // The right side lies between the arrow's three characters and the '#'. In "1 2 ==> 3
        // #SUP: 5" the arrow is at 4 and the '#' at 10, so 10 - 4 - 3 = 3 characters are taken:
        // the 3 with a blank on each side.
        r.rhs.push_back(side_items(l.text.substr(arrow + 3, measures == std::string::npos ? std::string::npos
                                                                                          : measures - arrow - 3),
                                   file, l.number, "right side"));
        bool have_conf = false;
        // Each round starts with measures on a '#'. In "#SUP: 5 #CONF: 0.8" the colon is at 4 and
        // the next " #" at 7, so the name is SUP, the value " 5", and the next round starts at 8.
        while (measures != std::string::npos) {
            size_t colon = l.text.find(':', measures);
            if (colon == std::string::npos)
                throw ImportError(file, l.number, "", "expected '#NAME: value' after the rule");
            std::string name = l.text.substr(measures + 1, colon - measures - 1);
            size_t next = l.text.find(" #", colon);
            std::string value = l.text.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
            // Parsed before the name is looked at, so a measure with an unknown name still goes
            // through parse_statistic and is then dropped.
            double v = parse_statistic(value, file, l.number, "#" + name);
            if (name == "SUP") {
                // The spelling decides, not the size: "1" is a count of one transaction, "1.0" a
                // support of one. An exponent marks a fraction as well.
                if (value.find('.') != std::string::npos || value.find('e') != std::string::npos)
                    r.support = v;
                else
                    r.count = v;
            } else if (name == "CONF") {
                r.confidence = v;
                have_conf = true;
            } else if (name == "LIFT") {
                r.lift = v;
            }
            measures = next == std::string::npos ? next : next + 1;
        }
        if (!have_conf) throw ImportError(file, l.number, "#CONF", "expected the rule's confidence");
        // A support given in the file wins. Otherwise a count of 5 with 20 transactions gives
        // 0.25; without the number of transactions the support stays missing and only the count is
        // kept.
        if (std::isnan(r.support) && !std::isnan(r.count) && transactions) r.support = r.count / *transactions;
        out.rules.push_back(std::move(r));
    }
    /* Ids become names once every @ITEM line is known. */
    if (!names.empty())
        for (ImportedRule &r : out.rules)
            for (auto *side : {&r.lhs, &r.rhs})
                for (Items &el : *side)
                    for (std::string &item : el) {
                        // Ids are compared as text, so "01" does not find "1". Once there are
                        // names, an id without one stops the import, so ids and names do not mix
                        // in the result.
                        auto it = names.find(item);
                        if (it == names.end())
                            throw ImportError(file, r.line, "item " + item, "expected an item id of the @ITEM names");
                        item = it->second;
                    }
    return out;
}

}  // namespace zyn::rules_import
