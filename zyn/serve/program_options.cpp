/*
** Reading the scoring options of a CARTREC step (see program_options.h). The program is
** cut into statements and words as the statement parser would see them (comments,
** quoted strings with the quote doubled, `=`, `;`); the step itself checks the rules
** and hierarchy when the server loads them.
*/
#include "program_options.h"

#include <cctype>
#include <vector>

#include "core/text.h"

namespace zyn::serve {

namespace {

// One token of the program. The quoted flag keeps a string such as "=" or "RUN" from being taken
// for an operator or a keyword.
struct Word {
    std::string text;      /* a string's content, or the word as written */
    bool quoted = false;
};
using Statement = std::vector<Word>;

// Cuts the text into statements of words: TOP=5; gives the three words TOP, = and 5. Statements
// without words are dropped, so callers may read word 0 of each one. On failure *out may already
// hold the statements before the error.
bool split_statements(const std::string &p, std::vector<Statement> *out, std::string *error)
{
    Statement current;
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '/' && i + 1 < p.size() && p[i + 1] == '*') {
            size_t end = p.find("*/", i + 2);
            if (end == std::string::npos) {
                *error = "a comment is not closed";
                return false;
            }
            // A comment separates words just as a blank does, and a semicolon inside it ends
            // nothing.
            i = end + 2;
        } else if (c == ';') {
            if (!current.empty()) out->push_back(std::move(current));
            // A moved-from vector has no specified content, so it is cleared before the next
            // statement is collected.
            current.clear();
            ++i;
        } else if (c == '=') {
            current.push_back(Word{"=", false});
            ++i;
        } else if (c == '\'' || c == '"') {
            std::string s;
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= p.size()) {
                    *error = "a quoted string is not closed";
                    return false;
                }
                if (p[j] == c) {
                    // A doubled quote stands for one quote character: 'it''s' becomes it's. The
                    // other kind of quote is ordinary text inside the string.
                    if (j + 1 < p.size() && p[j + 1] == c) {
                        s += c;
                        ++j;
                        continue;
                    }
                    break;
                }
                s += p[j];
            }
            current.push_back(Word{s, true});
            i = j + 1;
        } else {
            size_t j = i;
            // A bare word runs to a blank, semicolon, equals sign, quote or comment start.
            // Parentheses and a lone slash stay inside it, which check_words relies on when it
            // counts parentheses. The branches above have ruled out a delimiter at i, so at least
            // one character is taken and the outer loop advances.
            while (j < p.size() && !std::isspace(static_cast<unsigned char>(p[j])) && p[j] != ';' && p[j] != '=' &&
                   p[j] != '\'' && p[j] != '"' && !(p[j] == '/' && j + 1 < p.size() && p[j + 1] == '*'))
                ++j;
            current.push_back(Word{p.substr(i, j - i), false});
            i = j;
        }
    }
    // The last statement counts even without its semicolon.
    if (!current.empty()) out->push_back(std::move(current));
    return true;
}

// Turns a word into a data set name: a quoted word is a file path, a bare one is split at its
// first dot. LIB.RULES gives library LIB and member RULES; without a dot the library is left as
// constructed.
DatasetName name_of(const Word &w)
{
    DatasetName n;
    if (w.quoted) {
        n.is_path = true;
        n.path = w.text;
        return n;
    }
    size_t dot = w.text.find('.');
    if (dot == std::string::npos) {
        n.member = w.text;
    } else {
        n.library = w.text.substr(0, dot);
        n.member = w.text.substr(dot + 1);
    }
    return n;
}

// Keywords match in any case, but the keyword passed in must itself be upper case.
bool is(const Word &w, const char *keyword) { return !w.quoted && upper(w.text) == keyword; }

/* The value after NAME =, at position k (NAME); empty when the statement has none. */
const Word *value_of(const Statement &s, size_t k)
{
    // Requires a word after the equals sign, so a statement ending in TOP= has no value and the
    // pointer returned is always within the statement.
    if (k + 2 < s.size() && s[k + 1].text == "=" && !s[k + 1].quoted) return &s[k + 2];
    return nullptr;
}

/* The names given a value (NAME =) and the flags of a statement outside parentheses
   (a data set's options), from word `from` on. */
bool check_words(const Statement &s, size_t from, const std::vector<const char *> &names,
                 const std::vector<const char *> &flags, std::string *error)
{
    // Depth of open parentheses. DATA=a(keep=x) arrives as DATA, =, a(keep, =, x): the third word
    // is passed over as a value and raises the depth to 1, and x) brings it back to 0.
    int depth = 0;
    auto known = [](const std::vector<const char *> &list, const std::string &u) {
        for (const char *k : list)
            if (u == k) return true;
        return false;
    };
    for (size_t w = from; w < s.size(); ++w) {
        if (s[w].quoted) continue;
        const std::string &t = s[w].text;
        // The depth before the word decides, so the word that closes a parenthesis still counts as
        // inside it.
        int before = depth;
        for (char c : t) depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        if (before > 0 || t == "=" || (w > 0 && s[w - 1].text == "=" && !s[w - 1].quoted)) continue;
        std::string u = upper(t);
        bool named = w + 1 < s.size() && s[w + 1].text == "=" && !s[w + 1].quoted;
        // The two lists are not interchangeable: TOP without an equals sign is refused as a flag,
        // and NORM=1 is refused as a name.
        if (named ? known(names, u) : known(flags, u)) continue;
        *error = upper(s[0].text) + " statement: " + u + (named ? "=" : "") +
                 " is not taken by zyn serve (it answers every customer of a request from every rule loaded)";
        return false;
    }
    return true;
}

}  // namespace

// Finds the step, then checks each of its statements before reading values from it into *o.
// Options the step doesn't mention keep the caller's values, and a failure midway leaves those
// already read in *o.
bool options_from_program(const std::string &program, ServeOptions *o, std::string *error)
{
    std::vector<Statement> statements;
    if (!split_statements(program, &statements, error)) return false;
    size_t k = 0;
    // Statements before the first CARTREC step are skipped unread, though an unclosed string or
    // comment anywhere in the program has already failed the split.
    while (k < statements.size() && !(statements[k].size() >= 2 && is(statements[k][0], "PROC") && is(statements[k][1], "CARTREC")))
        ++k;
    if (k == statements.size()) {
        *error = "the program has no PROC CARTREC step";
        return false;
    }
    bool has_rules = false;
    for (size_t first = k; k < statements.size(); ++k) {
        const Statement &s = statements[k];
        // The next RUN or PROC ends the step. The first statement is exempt because it begins with
        // PROC itself.
        if (k > first && (is(s[0], "RUN") || is(s[0], "PROC"))) break;
        const std::string head = upper(s[0].text);
        // Stays true for ID, CUSTOMER, TARGET, SEQUENCE and HIERARCHY, whose words are not
        // checked; of these, only SEQUENCE and HIERARCHY are read further down.
        bool checked = true;
        if (k == first)
            /* INCLUDE ALL_CUST changes nothing here: every customer of a request is answered */
            checked = check_words(s, 2, {"DATA", "OUT", "TOP", "BY"},
                                  {"NORM", "NO_RHS", "NORHS", "INCLUDE", "ALL_CUST", "ALL_ID"}, error);
        else if (head == "RULES")
            checked = check_words(s, 1, {"DATA"}, {}, error);
        else if (head == "DIMENSION")
            checked = check_words(s, 1, {"DATA", "CHILD", "PARENT"}, {}, error);
        else if (head != "ID" && head != "CUSTOMER" && head != "TARGET" && head != "SEQUENCE" && head != "HIERARCHY") {
            *error = head + " statement: not a statement of a CARTREC step zyn serve takes";
            return false;
        }
        if (!checked) return false;
        if (k == first) {
            for (size_t w = 2; w < s.size(); ++w) {
                if (is(s[w], "NORM")) o->norm = true;
                if (is(s[w], "NO_RHS") || is(s[w], "NORHS")) o->no_rhs = true;
                const Word *v = value_of(s, w);
                if (v == nullptr) continue;
                if (is(s[w], "TOP")) {
                    // stoi throws both for text that doesn't start with a number and for one too
                    // large for an int; either becomes 0, which the test below refuses.
                    try {
                        o->top = std::stoi(v->text);
                    } catch (const std::exception &) {
                        o->top = 0;
                    }
                    if (o->top < 1) {
                        *error = "TOP=" + v->text + ": a whole number of at least 1 is needed";
                        return false;
                    }
                } else if (is(s[w], "BY") && !parse_rank_by(v->text, &o->by)) {
                    *error = "BY=" + v->text + ": one of CONF, LIFT, SUPPORT is needed";
                    return false;
                }
            }
        } else if (head == "RULES") {
            for (size_t w = 1; w < s.size(); ++w)
                if (is(s[w], "DATA") && value_of(s, w)) {
                    // A later DATA= replaces an earlier one. The name is split by name_of, while
                    // rules_text keeps the word whole.
                    o->rules = name_of(*value_of(s, w));
                    o->rules_text = value_of(s, w)->text;
                    has_rules = true;
                }
        } else if (head == "HIERARCHY") {
            // DATA= takes a list here, one data set per level in the order written. The list ends
            // before a word that is followed by an equals sign: DATA=l1 l2 X=3 gives l1 and l2. A
            // further HIERARCHY statement appends to the list.
            for (size_t w = 1; w < s.size(); ++w)
                if (is(s[w], "DATA") && value_of(s, w))
                    for (size_t d = w + 2; d < s.size() && !(d + 1 < s.size() && s[d + 1].text == "="); ++d)
                        o->hierarchy.push_back(name_of(s[d]));
        } else if (head == "DIMENSION") {
            for (size_t w = 1; w < s.size(); ++w) {
                const Word *v = value_of(s, w);
                if (v == nullptr) continue;
                // The comma joins both assignments under the one condition, so has_dimension is
                // set only along with a name.
                if (is(s[w], "DATA")) o->dimension = name_of(*v), o->has_dimension = true;
                if (is(s[w], "CHILD")) o->dimension_child = v->text;
                if (is(s[w], "PARENT")) o->dimension_parent = v->text;
            }
        } else if (head == "SEQUENCE") {
            // SAME= and WINDOW= are kept as text without being checked here; the statement's other
            // words are ignored.
            for (size_t w = 1; w < s.size(); ++w) {
                const Word *v = value_of(s, w);
                if (v == nullptr) continue;
                if (is(s[w], "SAME")) o->same = v->text;
                if (is(s[w], "WINDOW")) o->window = v->text;
            }
        }
    }
    // RULES DATA= is the one thing the step must give.
    if (!has_rules) {
        *error = "the CARTREC step has no RULES DATA=";
        return false;
    }
    return true;
}

}  // namespace zyn::serve
