/*
** Rules read from another miner's export, before they are written as a RULES data set:
** each rule's sides as exact item texts, its statistics as the source gave them, and the
** located error every reader throws for input it cannot read.
*/
#ifndef ZYN_RULES_IMPORT_IMPORTED_RULES_H
#define ZYN_RULES_IMPORT_IMPORTED_RULES_H

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyn::rules_import {

/* A set of items, or one element (itemset) of a sequence. */
using Items = std::vector<std::string>;

inline constexpr double MISSING = NAN;

/* One rule. An association rule has one element per side; a sequence rule has the
   left side's elements in order and the right side's after them. Statistics are as
   the source gave them (fractions, not percent); NaN where the source has none. */
struct ImportedRule {
    std::vector<Items> lhs;
    std::vector<Items> rhs;
    double support = MISSING;     /* fraction of transactions (or customers)       */
    double confidence = MISSING;  /* fraction                                      */
    double lift = MISSING;
    double count = MISSING;       /* number of transactions holding the whole rule */
    int64_t line = 0;             /* where the rule was read                       */
};

enum class RuleKind { association, sequence };

struct ImportedRules {
    RuleKind kind = RuleKind::association;
    std::string form;             /* the export form the rules were read from      */
    std::vector<ImportedRule> rules;
    std::vector<std::string> warnings;  /* located, one line each: what may be wrong  */
};

/* A text quoted in a message, on one line: line breaks and other control characters
   as escapes (\n, \r, \xHH). */
inline std::string one_line(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c < 0x20 && c != '\t')
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += char(c);
    }
    return out;
}

/* "FILE, line N, FIELD: what", on one line whatever the input held; line 0 and an
   empty field are left out. */
inline std::string located(const std::string &file, int64_t line, const std::string &field, const std::string &what)
{
    return one_line(file + (line > 0 ? ", line " + std::to_string(line) : std::string()) +
                    (field.empty() ? std::string() : ", " + field) + ": " + what);
}

/* Input that cannot be read, located. */
class ImportError : public std::runtime_error {
public:
    ImportError(const std::string &file, int64_t line, const std::string &field, const std::string &what)
        : std::runtime_error(located(file, line, field, what))
    {
    }
};

}  // namespace zyn::rules_import

#endif
