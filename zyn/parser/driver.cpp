/*
** The LL(1) driver and the reporting of repaired syntax errors.
**
** Error-repair policy: at an error, the planner's least-cost repair is applied (tokens
** deleted, a terminal string assumed in front of the first token kept) and reported in
** one message: line, column, what was found and what was expected there. The assumed
** tokens carry placeholder values that the actions do not use. A statement that needs
** more than MAX_REPAIRS repairs, or repairs that do not move on, or an error that no
** repair can mend without crossing the end of the statement, ends the statement: the
** rest of it is not read. A name where a keyword was due is followed by a note naming
** the nearest keyword.
*/
#include "driver.h"

#include <stdexcept>

#include "suggestions.h"

namespace zyn::parser {

namespace {

constexpr int MAX_REPAIRS = 50;
constexpr int MAX_REPAIRS_WITHOUT_PROGRESS = 3;
constexpr size_t EXPECTED_SHOWN_MAX = 10;
constexpr size_t IGNORED_SHOWN_MAX = 60;
constexpr int SIMULATION_STEPS_MAX = 100000;

std::string join_choices(const std::vector<std::string> &w)
{
    if (w.empty()) return "nothing";
    if (w.size() == 1) return w[0];
    std::string r = "one of ";
    for (size_t i = 0; i < w.size(); ++i) {
        if (i > 0) r += i + 1 == w.size() ? " or " : ", ";
        r += w[i];
    }
    return r;
}

}  // namespace

Driver::Driver(const GrammarView &g, const Vocabulary &v, Semantics &sem, Diagnostics &d, const Tracer &tr)
    : g_(g), v_(v), sem_(sem), d_(d), tr_(tr), planner_(g)
{
}

/* Whether the terminal t can be accepted next, from the stack as it stands. */
bool Driver::accepts(int t) const
{
    std::vector<int16_t> s = stack_;
    for (int steps = 0; steps < SIMULATION_STEPS_MAX && !s.empty(); ++steps) {
        int x = s.back();
        if (x < 0) {
            s.pop_back();
            continue;
        }
        if (g_.is_terminal(x)) return x == t;
        int p = g_.predict(g_.nt_index(x), t);
        if (p < 0) return false;
        s.pop_back();
        const Production &pr = g_.production(p);
        s.insert(s.end(), pr.pushed.begin(), pr.pushed.end());
    }
    return false;
}

void Driver::classify(Token &t) const
{
    if (t.keyword == 0 || t.inserted) return;
    int name = v_.codes().namex;
    if (accepts(t.keyword))
        t.code = t.keyword;
    else if (accepts(name))
        t.code = name;
    else
        t.code = t.keyword;
}

std::string Driver::shown(const Token &t) const
{
    if (t.inserted) return v_.expected_word(t.code);
    if (t.code == v_.codes().end) return "the end of the statements";
    if (t.keyword != 0 && t.code == t.keyword) return v_.keyword_word(t.code);
    return t.spelling;
}

std::string Driver::found_words(const Token &t) const
{
    const TokenCodes &c = v_.codes();
    if (t.inserted) return "the assumed " + v_.expected_word(t.code);
    if (t.code == c.end) return "the end of the statements";
    if (t.keyword != 0 && t.code == t.keyword) return v_.keyword_word(t.code);
    if (t.code == c.namex || t.code == c.compound || t.code == c.fmt) return "name " + t.spelling;
    if (t.code == c.qs) return "string " + t.spelling;
    if (t.code == c.integer) return "integer " + t.spelling;
    if (t.code == c.number) return "number " + t.spelling;
    if (t.code == c.vliteral) return "name literal " + t.spelling;
    if (t.code == c.date) return "date " + t.spelling;
    if (t.code == c.time) return "time " + t.spelling;
    if (t.code == c.datetime) return "datetime " + t.spelling;
    return t.spelling;
}

std::string Driver::expected_here() const
{
    std::vector<std::string> words;
    bool more = false;
    for (int t = 1; t <= g_.terminal_count(); ++t) {
        if (t == g_.end_code() || !accepts(t)) continue;
        if (words.size() == EXPECTED_SHOWN_MAX) {
            more = true;
            break;
        }
        words.push_back(v_.expected_word(t));
    }
    if (more) return "one of " + [&] {
        std::string r;
        for (const std::string &w : words) r += w + ", ";
        return r + "...";
    }();
    return join_choices(words);
}

void Driver::trace_token(const Token &t)
{
    if (!tr_.syn() || traced_ == &t) return;
    traced_ = &t;
    std::string what = t.inserted ? "assumed " + v_.expected_word(t.code) : g_.terminal_text(t.code);
    if (!t.inserted && !t.spelling.empty()) what += " '" + t.spelling + "'";
    tr_.syn_line("line " + std::to_string(t.at.line) + ", column " + std::to_string(t.at.column) + ": token " + what);
}

void Driver::parse_statement(const std::vector<Token> &tokens, Position end)
{
    stack_.assign(1, static_cast<int16_t>(g_.start_symbol()));
    input_.assign(tokens.begin(), tokens.end());
    statement_word_ = !tokens.empty() && tokens[0].keyword != 0 ? v_.keyword_word(tokens[0].keyword) : "";
    Token marker;
    marker.code = v_.codes().end;
    marker.at = end;
    input_.push_back(marker);
    has_last_ = false;
    repairs_ = 0;
    repairs_without_progress_ = 0;
    traced_ = nullptr;
    sem_.begin_statement();
    if (!sem_.knows_statement_words()) {
        std::vector<std::string> words;
        for (int code = 1; code <= g_.terminal_count(); ++code)
            if (v_.is_keyword(code) && accepts(code)) words.push_back(upper(v_.keyword_word(code)));
        sem_.set_statement_words(std::move(words));
    }

    while (!stack_.empty()) {
        int x = stack_.back();
        if (x < 0) {
            stack_.pop_back();
            sem_.action(-x, has_last_ ? &last_ : nullptr);
            continue;
        }
        if (input_.empty()) throw std::runtime_error("The parser ran past the end of a statement.");
        Token &a = input_.front();
        classify(a);
        trace_token(a);
        if (g_.is_terminal(x)) {
            if (x != a.code) {
                repair();
                continue;
            }
            stack_.pop_back();
            if (tr_.syn()) tr_.syn_line("match " + g_.terminal_text(x));
            last_ = a;
            has_last_ = true;
            if (!a.inserted) repairs_without_progress_ = 0;
            input_.pop_front();
            traced_ = nullptr;
            sem_.shift(last_);
            continue;
        }
        bool empty = false;
        int p = g_.predict(g_.nt_index(x), a.code, &empty);
        if (p < 0) {
            repair();
            continue;
        }
        const Production &pr = g_.production(p);
        if (tr_.syn()) {
            std::string rhs;
            for (int16_t s : pr.rhs) rhs += " " + g_.symbol_label(s);
            if (pr.empty) rhs += " (empty)";
            tr_.syn_line("predict " + g_.symbol_label(x) + " on " + g_.terminal_text(a.code) + ": production " +
                         std::to_string(p) + ": " + g_.symbol_label(x) + " ->" + rhs +
                         (empty ? " (" + g_.terminal_text(a.code) + " may follow)" : ""));
        }
        stack_.pop_back();
        stack_.insert(stack_.end(), pr.pushed.begin(), pr.pushed.end());
    }
    if (input_.size() > 0) throw std::runtime_error("The parser stopped before the end of a statement.");
}

void Driver::repair()
{
    Token a0 = input_.front();
    if (++repairs_ > MAX_REPAIRS || ++repairs_without_progress_ > MAX_REPAIRS_WITHOUT_PROGRESS) {
        skip_statement(a0);
        return;
    }
    // The token at the error is taken as it was classified; a keyword word further on
    // may be taken as a keyword or as a name, whichever repairs at less cost.
    std::vector<LookaheadToken> look;
    for (const Token &t : input_) {
        LookaheadToken l;
        l.delete_code = t.code;
        if (t.keyword != 0 && !t.inserted && !look.empty()) {
            l.codes = {t.keyword, v_.codes().namex};
            l.delete_code = t.keyword;
        } else {
            l.codes = {t.code};
        }
        look.push_back(std::move(l));
    }
    Repair r = planner_.plan(stack_, look);
    if (!r.found() || (r.deleted == 0 && r.inserted.empty())) {
        skip_statement(a0);
        return;
    }
    // A misspelt option with its value ("numrulez=3"): passing over all of it reads on
    // cleanly, where the cheapest repair would mend it into a cascade of errors.
    if (int span = misspelt_option_span(); span > 0) {
        r.deleted = span;
        r.inserted.clear();
    }

    std::string after = has_last_ ? " after " + shown(last_) : "";
    std::string message;
    if (r.deleted == 0 && has_last_) {
        // Name what is missing here: a value on its own, else a keyword or "=" with the
        // token after it ("DATA =", "= and an integer"); the rest of a longer insertion
        // follows from it.
        const TokenCodes &c = v_.codes();
        auto is_value = [&](int code) { return code <= g_.token_classes() && code != c.endjb; };
        int first = r.inserted[0];
        std::string ins = v_.expected_word(first);
        if (!is_value(first) && r.inserted.size() > 1)
            ins += (is_value(r.inserted[1]) ? " and " : " ") + v_.expected_word(r.inserted[1]);
        message = "expected " + ins + after + ", found " + found_words(a0) + ".";
    } else if (r.deleted == 0) {
        // At the start of a statement any statement could have been meant.
        message = "expected " + expected_here() + ", found " + found_words(a0) + ".";
    } else {
        std::string ignored;
        for (int i = 0; i < r.deleted; ++i) ignored += (i ? " " : "") + shown(input_[static_cast<size_t>(i)]);
        if (ignored.size() > IGNORED_SHOWN_MAX) ignored = ignored.substr(0, IGNORED_SHOWN_MAX) + " ...";
        message = "expected " + expected_here() + after + ", found " + found_words(a0) + "; reading on after " +
                  ignored + ".";
    }
    d_.error(a0.at, message);
    note_unknown_word(a0);
    if (tr_.syn()) {
        std::string ins;
        for (int c : r.inserted) ins += " " + g_.terminal_text(c);
        tr_.syn_line("repair (cost " + std::to_string(r.cost) + "): delete " + std::to_string(r.deleted) +
                     " token(s), insert" + (ins.empty() ? " nothing" : ins));
    }
    if (r.deleted > 0) repairs_without_progress_ = 0;
    for (int i = 0; i < r.deleted; ++i) input_.pop_front();
    Position at = input_.front().at;
    for (auto it = r.inserted.rbegin(); it != r.inserted.rend(); ++it) {
        Token t;
        t.code = *it;
        t.inserted = true;
        t.at = at;
        t.spelling = v_.expected_word(*it);
        if (*it == v_.codes().integer || *it == v_.codes().number) t.text = "0";
        input_.push_front(std::move(t));
    }
    traced_ = nullptr;
}

/* Tokens of "name = value" (a data set value with its parenthesised options) at the
   front of the input, when a keyword was due there instead of the name and the token
   after them can be read on from; else 0. */
int Driver::misspelt_option_span() const
{
    const TokenCodes &c = v_.codes();
    const Token &t = input_.front();
    if (t.inserted || t.code != c.namex || input_.size() < 4 || input_[1].code != c.equals) return 0;
    int value = input_[2].code;
    if (value == c.endjb || value == c.end || value == c.equals || value == c.lparen || value == c.rparen) return 0;
    bool keyword_due = false;
    for (int code = 1; code <= g_.terminal_count() && !keyword_due; ++code)
        keyword_due = v_.is_keyword(code) && accepts(code);
    if (!keyword_due) return 0;
    size_t n = 3;
    if (input_[n].code == c.lparen) {
        int depth = 0;
        for (; n < input_.size(); ++n) {
            if (input_[n].code == c.lparen) ++depth;
            if (input_[n].code == c.rparen && --depth == 0) break;
            if (input_[n].code == c.endjb || input_[n].code == c.end) return 0;
        }
        if (n == input_.size()) return 0;
        ++n;
    }
    if (n >= input_.size()) return 0;
    Token next = input_[n];
    classify(next);
    return accepts(next.code) ? static_cast<int>(n) : 0;
}

/* A name where a keyword of the statement was due: most often a misspelt option. */
void Driver::note_unknown_word(const Token &t) const
{
    if (t.inserted || t.code != v_.codes().namex) return;
    std::vector<std::string> known;
    for (int code = 1; code <= g_.terminal_count(); ++code)
        if (v_.is_keyword(code) && accepts(code)) known.push_back(v_.keyword_word(code));
    if (known.empty()) return;
    std::string word = upper(t.spelling);
    std::string what = !has_last_ ? word + " is not a statement of this step"
                                  : word + " is not an option of " + (statement_word_.empty() ? "this statement" : statement_word_);
    std::string near = nearest_word(word, known);
    d_.note(what + (near.empty() ? "." : "; did you mean " + near + "?"));
}

void Driver::skip_statement(const Token &at)
{
    d_.error(at.at, "the statement cannot be read on from " + found_words(at) + "; its remaining words are not read.");
    if (tr_.syn()) tr_.syn_line("the rest of the statement is skipped");
    stack_.clear();
    input_.clear();
    sem_.abandon_statement();
}

}  // namespace zyn::parser
