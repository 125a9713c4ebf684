/*
** Resolving variable list elements.
*/
#include "var_lists.h"

#include <cctype>

#include "vocabulary.h"

namespace zyn::parser {

namespace {

// Turns one list element into variable numbers appended to the caller's vector. resolve_element
// builds a Resolver for a single call, and run chooses the method by the element's form. The
// methods search the variables in data set order, so positions serve both as the result and as the
// limits of a range. A method that fails has reported the problem and left the output as it was;
// numbers already there from earlier elements are not checked for duplicates.
constexpr size_t SUFFIX_DIGITS_MAX = 15;

// Gives a position counted from 0, or -1 when the name is absent; add turns positions into the
// numbers counted from 1.
int find(const std::vector<VariableInfo> &vars, const std::string &name)
{
    for (size_t i = 0; i < vars.size(); ++i)
        if (same_nocase(vars[i].name, name)) return static_cast<int>(i);
    return -1;
}

/* Splits x12 into "x" and "12"; false without a numeric suffix or with a long one. */
bool split_suffix(const std::string &name, std::string *prefix, std::string *digits)
{
    size_t i = name.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(name[i - 1]))) --i;
    // A name made only of digits has no prefix and is refused too. The limit of 15 digits keeps
    // the std::stoll calls in numbered_range from overflowing a long long.
    if (i == name.size() || i == 0 || name.size() - i > SUFFIX_DIGITS_MAX) return false;
    *prefix = name.substr(0, i);
    *digits = name.substr(i);
    return true;
}

// Zeros only fill up to the width; a longer number is never cut, so width 0 gives the plain
// number.
std::string numbered(const std::string &prefix, long long n, size_t width)
{
    std::string d = std::to_string(n);
    if (d.size() < width) d.insert(0, width - d.size(), '0');
    return prefix + d;
}

class Resolver {
public:
    Resolver(const std::vector<VariableInfo> &vars, const std::string &ds, std::vector<int32_t> *out, Diagnostics &d)
        : vars_(vars), ds_(ds), out_(out), d_(d)
    {
    }

    // names.at throws std::out_of_range if an element carries fewer names than its form needs, so
    // whoever builds the element must keep the two in step.
    bool run(const ListElement &e)
    {
        switch (e.form) {
        case FORM_NAME: return name(e.names.at(0));
        case FORM_NUMBERED_RANGE: return numbered_range(e);
        case FORM_RANGE: return range(e, 0, "");
        case FORM_NUMERIC_RANGE: return range(e, VAR_NUMERIC, "numeric ");
        case FORM_CHARACTER_RANGE: return range(e, VAR_CHARACTER, "character ");
        case FORM_PREFIX: return prefix(e.names.at(0));
        case FORM_ALL_NUMERIC: return all(e, VAR_NUMERIC, "numeric ");
        case FORM_ALL_CHARACTER: return all(e, VAR_CHARACTER, "character ");
        case FORM_ALL: return all(e, 0, "");
        default:
            d_.error(e.at, "unknown form " + std::to_string(e.form) + " of a variable list element.");
            return false;
        }
    }

private:
    void add(size_t i) { out_->push_back(static_cast<int32_t>(i + 1)); }

    bool missing(const ListName &n)
    {
        d_.error(n.at, "variable " + upper(n.text) + " is not in data set " + ds_ + ".");
        return false;
    }

    bool name(const ListName &n)
    {
        int i = find(vars_, n.text);
        if (i < 0) return missing(n);
        add(static_cast<size_t>(i));
        return true;
    }

    bool numbered_range(const ListElement &e)
    {
        const ListName &a = e.names.at(0), &b = e.names.at(1);
        std::string pa, da, pb, db;
        std::string shown = upper(a.text) + "-" + upper(b.text);
        if (!split_suffix(a.text, &pa, &da) || !split_suffix(b.text, &pb, &db) || !same_nocase(pa, pb)) {
            d_.error(e.at, shown + " is not a numbered range: write the same name with two numbers, as in X1-X5.");
            return false;
        }
        long long from = std::stoll(da), to = std::stoll(db);
        // Equal ends are allowed and give a single variable.
        if (from > to) {
            d_.error(e.at, "the numbered range " + shown + " runs backwards; write " + upper(b.text) + "-" +
                               upper(a.text) + ".");
            return false;
        }
        // A leading zero in the first name sets the width for the whole range: X08-X10 looks up
        // X08, X09, X10, while X8-X10 has width 0 and looks up X8, X9, X10. A lone 0 is not
        // padding, so X0-X2 also has width 0.
        size_t width = da.size() > 1 && da[0] == '0' ? da.size() : 0;
        // Each name of the range must exist, so no range can be longer than the data set.
        std::vector<int32_t> found;
        // The numbers are gathered in found and copied only after the last name is matched, so a
        // gap in the middle leaves nothing of the range in the output.
        for (long long n = from; n <= to; ++n) {
            std::string nm = numbered(pa, n, width);
            int i = find(vars_, nm);
            if (i < 0) {
                d_.error(e.at, "variable " + upper(nm) + " of the range " + shown + " is not in data set " + ds_ + ".");
                return false;
            }
            found.push_back(i + 1);
        }
        out_->insert(out_->end(), found.begin(), found.end());
        return true;
    }

    // Both ends must exist, but they need not be of the wanted type: with A character, B and C
    // numeric, A-NUMERIC-C gives 2 and 3. Type 0 takes every variable between the ends, both
    // included.
    bool range(const ListElement &e, int type, const std::string &kind)
    {
        const ListName &a = e.names.at(0), &b = e.names.at(1);
        int i = find(vars_, a.text), j = find(vars_, b.text);
        if (i < 0) return missing(a);
        if (j < 0) return missing(b);
        if (i > j) {
            d_.error(e.at, "variable " + upper(a.text) + " comes after " + upper(b.text) + " in data set " + ds_ +
                               "; write the range from the first to the last.");
            return false;
        }
        size_t before = out_->size();
        for (int k = i; k <= j; ++k)
            if (type == 0 || vars_[k].type == type) add(static_cast<size_t>(k));
        // An unchanged size means that the type filter let nothing through, which is an error and
        // not an empty list.
        if (out_->size() == before) {
            d_.error(e.at, "there are no " + kind + "variables from " + upper(a.text) + " to " + upper(b.text) +
                               " in data set " + ds_ + ".");
            return false;
        }
        return true;
    }

    bool prefix(const ListName &p)
    {
        std::string up = upper(p.text);
        size_t before = out_->size();
        // A variable shorter than the prefix cannot compare equal, and one whose name is the whole
        // prefix does match: AGE: over AGE, SEX, AGE2 gives 1 and 3.
        for (size_t k = 0; k < vars_.size(); ++k)
            if (upper(vars_[k].name).compare(0, up.size(), up) == 0) add(k);
        if (out_->size() == before) {
            d_.error(p.at, "no variable of data set " + ds_ + " begins with " + up + ".");
            return false;
        }
        return true;
    }

    // With type 0 this fails only for a data set that has no variables.
    bool all(const ListElement &e, int type, const std::string &kind)
    {
        size_t before = out_->size();
        for (size_t k = 0; k < vars_.size(); ++k)
            if (type == 0 || vars_[k].type == type) add(k);
        if (out_->size() == before) {
            d_.error(e.at, "data set " + ds_ + " has no " + kind + "variables.");
            return false;
        }
        return true;
    }

    // The variables and the data set name are held by reference, so they must outlive the
    // Resolver.
    const std::vector<VariableInfo> &vars_;
    const std::string &ds_;
    std::vector<int32_t> *out_;
    Diagnostics &d_;
};

}  // namespace

bool resolve_element(const ListElement &e, const std::vector<VariableInfo> &vars, const std::string &ds_name,
                     std::vector<int32_t> *out, Diagnostics &diag)
{
    return Resolver(vars, ds_name, out, diag).run(e);
}

}  // namespace zyn::parser
