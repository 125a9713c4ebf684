/*
** The two tabular export forms: pandas' to_csv of mlxtend's association_rules (an index
** column, frozenset sides, one column per measure) and R's write.table of arules or
** arulesSequences rules (a quoted rule text, one column per measure, row names first).
*/
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "../core/text.h"
#include "python_repr.h"
#include "readers.h"
#include "source_text.h"

namespace zyn::rules_import {

namespace {

/* The columns of a header, found by name without regard to case. */
struct Columns {
    // The header's fields in file order. A position here is also the field index in a row, before
    // any row-name offset is added.
    std::vector<std::string> names;

    // Gives the first match when a name occurs twice, and -1 when there is none.
    int find(const std::string &name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (same_nocase(names[i], name)) return int(i);
        return -1;
    }
    // Also called for its throw alone, to insist on a column whose index is looked up again later.
    int require(const std::string &name, const std::string &file, const std::string &form) const
    {
        int c = find(name);
        if (c < 0) throw ImportError(file, 1, "header", "expected a column '" + name + "' of the " + form + " form");
        return c;
    }
};

/* The measures of one row; `offset` skips R's row-name field. */
void read_measures(ImportedRule &r, const Record &rec, size_t offset, const Columns &cols, const std::string &file)
{
    // An absent column gives MISSING, so lift and count may be left out. The index needs no check
    // here because both readers compare the row's field count with the header before they call.
    auto get = [&](const char *name) {
        int c = cols.find(name);
        if (c < 0) return MISSING;
        return parse_statistic(rec.fields[size_t(c) + offset], file, rec.line, "field " + cols.names[size_t(c)]);
    };
    r.support = get("support");
    r.confidence = get("confidence");
    r.lift = get("lift");
    r.count = get("count");
}

/* How the item lists of one file are split, and the lines whose split was a guess. */
struct ItemLists {
    // A reference: the file name must outlive this object.
    const std::string &file;
    const KnownItems *known;              /* --items, or null                       */
    std::vector<std::string> warnings;
    // Counts lines, not lists: a row with guessed splits on both sides adds one.
    int64_t guessed_lines = 0;
    int64_t last_guessed_line = 0;

    /* Lines warned of one by one; the rest are counted in one last warning. */
    static constexpr int64_t k_warned_lines = 10;

    // Both sides of a rule may call this for the same line; the first call wins and its list is
    // the one shown. After the tenth line only the count and the last line number move on, which
    // finish() reports.
    void guessed(int64_t line, const std::string &field, const std::string &list, const Items &items)
    {
        if (line == last_guessed_line) return;
        last_guessed_line = line;
        if (++guessed_lines > k_warned_lines) return;
        std::string pieces;
        // The quotes make kept blanks visible: "a, b" is shown as 'a', ' b'.
        for (const std::string &i : items) pieces += (pieces.empty() ? "'" : ", '") + i + "'";
        warnings.push_back(located(file, line, field,
                                   "the item list {" + list + "} has a comma followed by a blank; it is split at "
                                   "every comma into " + pieces + ". If an item's name holds a comma, give the "
                                   "item names, one a line, with --items FILE to split the lists exactly"));
    }

    // Call once, after the last row and before the warnings are moved out. With 13 guessed lines
    // there are 10 single warnings and this one speaks of 3 more.
    void finish()
    {
        if (guessed_lines > k_warned_lines)
            warnings.push_back(located(file, 0, "", std::to_string(guessed_lines - k_warned_lines) +
                                                        " more lines have item lists split the same way, the last "
                                                        "on line " + std::to_string(last_guessed_line)));
    }

    /* "{a,b}": the items between the braces. Without --items split at every comma
       (arules writes labels without quotes); with it into known names. */
    Items braced(const std::string &text, int64_t line, const std::string &field)
    {
        // The length test comes first: it keeps front() and back() off an empty string and refuses
        // a lone brace.
        if (text.size() < 2 || text.front() != '{' || text.back() != '}')
            throw ImportError(file, line, field, "expected an itemset in braces like {a,b}, found '" + text + "'");
        std::string inner = text.substr(1, text.size() - 2);
        // "{}" is a valid empty side; without this return the loop below would make one item with
        // an empty name.
        if (inner.empty()) return {};
        if (known) return split_known(inner, line, field);
        Items items;
        size_t start = 0;
        for (;;) {
            size_t comma = inner.find(',', start);
            items.push_back(inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // The items are already split and stay as they are, blanks included; this only records
        // that a comma may have belonged to a name.
        if (inner.find(", ") != std::string::npos || inner.find(",\t") != std::string::npos)
            guessed(line, field, inner, items);
        return items;
    }

    // Accepts a list only if the known names allow exactly one split. None or several is an error
    // and not a warning, since the names were given to make the split exact.
    Items split_known(const std::string &inner, int64_t line, const std::string &field)
    {
        KnownSplit split = split_into_known(inner, *known);
        if (split.ways == 1) return split.items;
        if (split.ways == 0)
            throw ImportError(file, line, field,
                              "the item list {" + inner + "} cannot be split at its commas into items named in " +
                                  known->file + ": the split stops at '" + split.unsplit +
                                  "' (is a name missing there?)");
        // Here ways is neither 0 nor 1, and split.items serves as one example of the possible
        // splits.
        std::string pieces;
        for (const std::string &i : split.items) pieces += (pieces.empty() ? "'" : ", '") + i + "'";
        throw ImportError(file, line, field,
                          "the item list {" + inner + "} can be split into items named in " + known->file +
                              " in more than one way (one is " + pieces +
                              "): a name there is made of others joined by a comma");
    }

    /* "<{a},{b,c}>": the elements of a sequence. */
    std::vector<Items> sequence(const std::string &text, int64_t line, const std::string &field)
    {
        if (text.size() < 2 || text.front() != '<' || text.back() != '>')
            throw ImportError(file, line, field, "expected a sequence like <{a},{b,c}>, found '" + text + "'");
        std::string inner = text.substr(1, text.size() - 2);
        std::vector<Items> elements;
        size_t start = 0;
        for (;;) {
            // Only a comma between a closing and an opening brace parts two elements; commas
            // inside an element are left to braced(). In "{a},{b,c}" the match is at 2: the piece
            // runs through the brace at 2, giving "{a}", and the next starts at 4 with "{b,c}".
            // Both pieces keep their braces, which braced() demands. "<>" leaves an empty piece,
            // which it refuses.
            size_t next = inner.find("},{", start);
            std::string piece = inner.substr(start, next == std::string::npos ? std::string::npos : next + 1 - start);
            elements.push_back(braced(piece, line, field));
            if (next == std::string::npos) break;
            start = next + 2;
        }
        return elements;
    }
};

/* The delimiter of R's write.table text: the character after the first header field. */
char r_delimiter(const std::string &text)
{
    size_t i = 0;
    // A quoted field is passed over whole, so a delimiter inside the quotes is not taken. For
    // "rules";"support" the closing quote is at 6 and the character at 7 is the answer.
    if (!text.empty() && text[0] == '"') {
        i = text.find('"', 1);
        if (i == std::string::npos) return ',';
        ++i;
    } else {
        i = text.find_first_of(",;\t ");
        if (i == std::string::npos) return ',';
    }
    char c = i < text.size() ? text[i] : ',';
    // A header with a single column is followed by a line end or nothing; the comma then stands
    // in.
    return (c == ',' || c == ';' || c == '\t' || c == ' ') ? c : ',';
}

/* write(..., quote=FALSE) leaves the rule text unquoted, so the commas between its items
   split it into several fields: they are joined again until the braces balance. */
void join_unquoted_rule(Record &rec, char delimiter)
{
    // The rule is looked for in the first two fields only: it comes first, or second behind a row
    // name. A quoted field is skipped because its commas never split it.
    for (size_t k = 0; k < rec.fields.size() && k < 2; ++k) {
        std::string &f = rec.fields[k];
        if (rec.quoted[k] || f.empty() || (f[0] != '{' && f[0] != '<')) continue;
        const bool sequence = f[0] == '<';
        // Balanced braces are enough for an itemset rule: "{a" is open, "{a,b} => {c}" is closed.
        // A sequence can balance too early: "<{a}" from "<{a},{b}> => <{c}>" has depth 0 but no
        // arrow, and "<{a}> => <{b}" has the arrow but not the final '>'.
        auto whole = [&](const std::string &t) {
            long depth = 0;
            for (char c : t) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            if (depth > 0) return false;
            return !sequence || (t.find("> => <") != std::string::npos && t.back() == '>');
        };
        // A rule that never closes swallows the rest of its row. At most two fields are then left,
        // fewer than the three columns read_arules requires, so its field count check refuses the
        // row.
        while (!whole(f) && k + 1 < rec.fields.size()) {
            // Puts back the delimiter that the split took out. The fields and their quoted flags
            // are erased together so that their indexes stay in step.
            f += delimiter + rec.fields[k + 1];
            rec.fields.erase(rec.fields.begin() + long(k) + 1);
            rec.quoted.erase(rec.quoted.begin() + long(k) + 1);
        }
        return;
    }
}

}  // namespace

ImportedRules read_mlxtend(const std::string &text, const std::string &file)
{
    std::vector<Record> recs = read_records(text, ',', QuoteEscape::doubled, file);
    if (recs.empty()) throw ImportError(file, 0, "", "the file is empty: expected a header line");
    Columns cols{recs[0].fields};
    const std::string form = "mlxtend";
    int ante = cols.require("antecedents", file, form);
    int cons = cols.require("consequents", file, form);
    // Checked up front so that a file without these columns fails at its header; read_measures
    // alone would fill in MISSING.
    cols.require("support", file, form);
    cols.require("confidence", file, form);
    ImportedRules out;
    out.kind = RuleKind::association;
    out.form = form;
    for (size_t k = 1; k < recs.size(); ++k) {
        const Record &rec = recs[k];
        // The exact count makes the column indexes below valid for this row. The index column has
        // its own, blank, name in the header, so the offset is 0.
        if (rec.fields.size() != cols.names.size())
            throw ImportError(file, rec.line, "", "expected " + std::to_string(cols.names.size()) +
                                                      " fields as in the header, found " +
                                                      std::to_string(rec.fields.size()));
        ImportedRule r;
        r.line = rec.line;
        // The parser reports a bad side without saying where it is; the catch adds file, line and
        // field.
        try {
            r.lhs.push_back(parse_frozenset_repr(rec.fields[size_t(ante)]));
        } catch (const std::invalid_argument &e) {
            throw ImportError(file, rec.line, "field antecedents", e.what());
        }
        try {
            r.rhs.push_back(parse_frozenset_repr(rec.fields[size_t(cons)]));
        } catch (const std::invalid_argument &e) {
            throw ImportError(file, rec.line, "field consequents", e.what());
        }
        read_measures(r, rec, 0, cols, file);
        out.rules.push_back(std::move(r));
    }
    return out;
}

ImportedRules read_arules(const std::string &text, const std::string &file, bool sequences,
                          const KnownItems *known)
{
    // Must be found from the raw text, since read_records needs it to split even the header.
    const char delimiter = r_delimiter(text);
    std::vector<Record> recs = read_records(text, delimiter, QuoteEscape::doubled_or_backslash, file);
    if (recs.empty()) throw ImportError(file, 0, "", "the file is empty: expected a header line");
    Columns cols{recs[0].fields};
    const std::string form = sequences ? "arules-sequences" : "arules";
    int rule_col = cols.find("rules");
    if (rule_col < 0) rule_col = cols.find("rule");
    if (rule_col < 0) throw ImportError(file, 1, "header", "expected a column 'rules' (or 'rule') of the " + form + " form");
    cols.require("support", file, form);
    cols.require("confidence", file, form);
    ImportedRules out;
    out.kind = sequences ? RuleKind::sequence : RuleKind::association;
    out.form = form;
    // The brackets are part of the arrow, so a bare "=>" inside an item's name does not match.
    const std::string arrow = sequences ? "> => <" : "} => {";
    // One object for the whole file, so the limit on warnings runs across its rows.
    ItemLists lists{file, known, {}, 0, 0};
    for (size_t k = 1; k < recs.size(); ++k) {
        Record &rec = recs[k];
        // Must come before the field count below, which a split rule would upset.
        join_unquoted_rule(rec, delimiter);
        size_t offset;
        // Three header names and a row of four fields means a leading row name, so each column
        // sits one further right. If the header has a blank name over the row names, the counts
        // agree and the offset is 0.
        if (rec.fields.size() == cols.names.size() + 1)
            offset = 1;   /* row names, which the header does not name */
        else if (rec.fields.size() == cols.names.size())
            offset = 0;
        else
            throw ImportError(file, rec.line, "", "expected " + std::to_string(cols.names.size()) + " fields (or " +
                                                      std::to_string(cols.names.size() + 1) +
                                                      " with a row name) as in the header, found " +
                                                      std::to_string(rec.fields.size()));
        const std::string &rule = rec.fields[size_t(rule_col) + offset];
        const std::string field = "field " + cols.names[size_t(rule_col)];
        size_t at = rule.find(arrow);
        if (at == std::string::npos)
            throw ImportError(file, rec.line, field,
                              std::string("expected a rule like ") +
                                  (sequences ? "<{a},{b}> => <{c}>" : "{a,b} => {c}") + ", found '" + rule + "'");
        // Each side takes back its bracket from the arrow. In "{a,b} => {c}" the arrow is found at
        // 4: the left is the first 5 characters, "{a,b}", and the right starts at 4 + 6 - 1 = 9,
        // "{c}".
        std::string left = rule.substr(0, at + 1), right = rule.substr(at + arrow.size() - 1);
        ImportedRule r;
        r.line = rec.line;
        if (sequences) {
            r.lhs = lists.sequence(left, rec.line, field);
            r.rhs = lists.sequence(right, rec.line, field);
        } else {
            // An itemset rule has one element on each side, where a sequence may have several.
            r.lhs.push_back(lists.braced(left, rec.line, field));
            r.rhs.push_back(lists.braced(right, rec.line, field));
        }
        read_measures(r, rec, offset, cols, file);
        out.rules.push_back(std::move(r));
    }
    lists.finish();
    out.warnings = std::move(lists.warnings);
    return out;
}

}  // namespace zyn::rules_import
