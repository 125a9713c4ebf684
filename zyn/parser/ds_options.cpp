/*
** Reading data set options.
**
**   options  -> { NAME "=" value }
**   OBS=, FIRSTOBS=   a whole number (OBS= 0 or more, FIRSTOBS= 1 or more)
**   KEEP=, DROP=      one or more variable names (up to the next NAME =)
**   GROUPBY=          the same: rows are read grouped by these variables
*/
#include "ds_options.h"

#include <cmath>

#include "vocabulary.h"

namespace zyn::parser {

namespace {

// Turns the tokens of a data set's options into one DatasetOptions, in a single pass over a shared
// index. run() recognises a NAME and its "=", steps past both and hands over to a value reader,
// which consumes tokens up to the next NAME =. An error is reported, sets failed_ and moves the
// index to the next option, so one pass can report several errors. A single failure discards the
// whole result.
class OptionReader {
public:
    OptionReader(const std::vector<Token> &t, const TokenCodes &c, Diagnostics &d) : t_(t), c_(c), d_(d) {}

    std::optional<DatasetOptions> run()
    {
        while (i_ < t_.size()) {
            const Token &name = t_[i_];
            if (!is_name(name) || !equals_at(i_ + 1)) {
                d_.error(name.at, "a data set option is written NAME=value, as in OBS=10; found " + name.spelling + ".");
                failed_ = true;
                skip_to_next_option(i_ + 1);
                continue;
            }
            // The index now stands on the value, or past the last token when nothing follows the
            // "=", so the readers check the bounds first.
            i_ += 2;
            std::string opt = upper(name.text);
            if (opt == "OBS" || opt == "FIRSTOBS")
                whole_number(name, opt);
            else if (opt == "KEEP" || opt == "DROP")
                names(name, opt == "KEEP" ? opts_.keep : opts_.drop, opt);
            else if (opt == "GROUPBY")
                names(name, opts_.groupby, opt);
            else {
                d_.error(name.at, "the data set option " + opt + "= is not known; the options are OBS=, FIRSTOBS=, KEEP= and DROP=.");
                failed_ = true;
                skip_to_next_option(i_);
            }
        }
        // An empty token list is no failure: it returns the default options.
        if (failed_) return std::nullopt;
        return opts_;
    }

private:
    bool is_name(const Token &t) const { return t.code == c_.namex || t.code == c_.vliteral; }
    bool equals_at(size_t k) const { return k < t_.size() && t_[k].code == c_.equals; }
    // Two tokens decide where a value ends. In "keep=a b drop=c", b has no "=" after it and
    // belongs to KEEP, while drop has one and ends the list.
    bool option_starts_at(size_t k) const { return k < t_.size() && is_name(t_[k]) && equals_at(k + 1); }

    void skip_to_next_option(size_t from)
    {
        i_ = from;
        while (i_ < t_.size() && !option_starts_at(i_)) ++i_;
    }

    void whole_number(const Token &name, const std::string &opt)
    {
        int64_t least = opt == "OBS" ? 0 : 1;
        // The upper limit lies below 2^53, so a whole number that passes is exact as a double and
        // fits int64_t. A repeated OBS= or FIRSTOBS= replaces the earlier value.
        if (i_ >= t_.size() || t_[i_].code != c_.integer || t_[i_].number < static_cast<double>(least) ||
            t_[i_].number > 9.0e15) {
            d_.error(i_ < t_.size() ? t_[i_].at : name.at,
                     opt + "= needs a whole number of " + std::to_string(least) + " or more.");
            failed_ = true;
            skip_to_next_option(i_);
            return;
        }
        auto v = static_cast<int64_t>(t_[i_].number);
        if (opt == "OBS")
            opts_.obs = v;
        else
            opts_.firstobs = v;
        ++i_;
        if (i_ < t_.size() && !option_starts_at(i_)) {
            d_.error(t_[i_].at, opt + "= takes one number; found " + t_[i_].spelling + ".");
            failed_ = true;
            skip_to_next_option(i_);
        }
    }

    void names(const Token &name, std::vector<std::string> &out, const std::string &opt)
    {
        // A repeated option appends to the same list, so emptiness is judged by growth: in "keep=a
        // keep=" the second one is an error although the list holds a name.
        size_t before = out.size();
        while (i_ < t_.size() && !option_starts_at(i_)) {
            const Token &t = t_[i_];
            if (!is_name(t)) {
                d_.error(t.at, opt + "= takes variable names only; found " + t.spelling + ".");
                failed_ = true;
                skip_to_next_option(i_);
                return;
            }
            out.push_back(t.text);
            ++i_;
        }
        if (out.size() == before) {
            d_.error(name.at, opt + "= needs at least one variable name.");
            failed_ = true;
        }
    }

    const std::vector<Token> &t_;
    const TokenCodes &c_;
    Diagnostics &d_;
    size_t i_ = 0;
    bool failed_ = false;
    DatasetOptions opts_;
};

}  // namespace

std::optional<DatasetOptions> read_dataset_options(const std::vector<Token> &tokens, const TokenCodes &codes,
                                                   Diagnostics &diag)
{
    return OptionReader(tokens, codes, diag).run();
}

}  // namespace zyn::parser
