/*
** Reads a grammar file: the terminal, cost and action declarations and the rules with
** their action symbols. Every mistake is reported with its line and ends the build.
*/
#include <cctype>
#include <map>

#include "grammar_model.h"

namespace grammar_gen {

namespace {

// The sign of a name is decided here already: % makes a directive, while @ stays part of an ident,
// so later code tells an action from a name by its first character.
enum class Tok { ident, directive, quoted, number, punct, end };

// The default kind is end with empty text, and the closing token of the list relies on that.
struct Token {
    Tok kind = Tok::end;
    std::string text;
    int line = 0;
};

/* Splits the text into tokens; the text of each comment goes into *comments by line. */
std::vector<Token> tokenize(const std::string &src, const std::string &file, std::map<int, std::string> *comments)
{
    // One pass with i as cursor. Each branch must leave i after the text it used, and line grows
    // only at a newline, so no token may span lines.
    std::vector<Token> out;
    int line = 1;
    size_t i = 0;
    auto fail = [&](const std::string &what) {
        throw GrammarError(file + ":" + std::to_string(line) + ": " + what);
    };
    while (i < src.size()) {
        char c = src[i];
        if (c == '\n') { ++line; ++i; continue; }
        if (std::isspace(static_cast<unsigned char>(c))) { ++i; continue; }
        // A # inside quotes never gets here, because the quoted branch consumes it whole.
        if (c == '#') {
            size_t from = i + 1;
            while (i < src.size() && src[i] != '\n') ++i;
            std::string text = src.substr(from, i - from);
            // Only blanks are trimmed. For "#  row id " the stored text is "row id"; a comment of
            // blanks alone has no first position and is stored as an empty string.
            size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
            (*comments)[line] = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
            continue;
        }
        Token t;
        t.line = line;
        if (c == '"') {
            size_t j = i + 1;
            while (j < src.size() && src[j] != '"' && src[j] != '\n') ++j;
            // The scan stops at a quote, a newline or the end of the text, so an unclosed quote is
            // reported on the line where it opened.
            if (j >= src.size() || src[j] != '"') fail("quoted text not closed");
            t.kind = Tok::quoted;
            t.text = src.substr(i + 1, j - i - 1);
            if (t.text.empty()) fail("empty quoted text");
            i = j + 1;
        } else if (c == '%' || c == '@' || std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i + 1;
            while (j < src.size() && (std::isalnum(static_cast<unsigned char>(src[j])) || src[j] == '_')) ++j;
            t.kind = c == '%' ? Tok::directive : Tok::ident;
            // The % or @ stays in the text, which is why declaration() compares with "%token" and
            // action_ref() drops the first character.
            t.text = src.substr(i, j - i);
            if ((c == '%' || c == '@') && t.text.size() == 1) fail(std::string("name expected after ") + c);
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || (c == '-' && i + 1 < src.size() &&
                                                                  std::isdigit(static_cast<unsigned char>(src[i + 1])))) {
            size_t j = i + 1;
            while (j < src.size() && std::isdigit(static_cast<unsigned char>(src[j]))) ++j;
            t.kind = Tok::number;
            t.text = src.substr(i, j - i);
            i = j;
        } else if (c == ':' || c == '|' || c == ';' || c == '(' || c == ')' || c == ',') {
            t.kind = Tok::punct;
            t.text = std::string(1, c);
            ++i;
        } else {
            fail(std::string("unexpected character '") + c + "'");
        }
        out.push_back(t);
    }
    Token e;
    // The end token carries the last line, so errors about a text that stops too early still point
    // somewhere useful.
    e.line = line;
    out.push_back(e);
    return out;
}

class Reader {
public:
    Reader(const std::string &text, const std::string &file) : file_(file), toks_(tokenize(text, file, &comments_)) {}

    // Works once per Reader, since the grammar is moved out at the end. Declarations come first: a
    // directive met after the first rule reaches rule(), which refuses it. finish() has to run
    // last because it needs all rules.
    Grammar read()
    {
        while (peek().kind == Tok::directive && peek().text != "%empty") declaration();
        while (peek().kind != Tok::end) rule();
        finish();
        return std::move(g_);
    }

private:
    const Token &peek() const { return toks_[pos_]; }
    // The position stops at the end token and never passes it, so peek() stays valid however often
    // take() is called.
    Token take() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }

    [[noreturn]] void fail(int line, const std::string &what) const
    {
        throw GrammarError(file_ + ":" + std::to_string(line) + ": " + what);
    }

    // The line test keeps a missing value from silently taking a number off the following line.
    int number_on_line(int line, const char *what)
    {
        if (peek().kind != Tok::number || peek().line != line) fail(line, std::string(what) + " expected");
        return std::stoi(take().text);
    }

    void declaration()
    {
        Token d = take();
        int line = d.line;
        if (d.text == "%default") {
            // The defaults are passed by reference and changed in place. They apply only to
            // terminals declared afterwards: after "%default delete 5" the next terminal starts
            // with delete 5 and keeps the earlier insert default.
            costs_on_line(line, default_delete_, default_insert_);
            return;
        }
        if (d.text == "%action") {
            if (peek().kind != Tok::ident || peek().line != line) fail(line, "action name expected");
            std::string name = take().text;
            int kind = number_on_line(line, "action kind");
            if (kind <= 0) fail(line, "action kinds are positive");
            if (g_.action_kinds.count(name)) fail(line, "action " + name + " declared twice");
            g_.action_kinds[name] = ActionKind{name, kind, comment_of(line)};
            // The map is sorted by name, so the order of declaration is kept separately.
            g_.action_kind_order.push_back(name);
            return;
        }
        if (d.text == "%const") {
            if (peek().kind != Tok::ident || peek().line != line) fail(line, "constant name expected");
            std::string name = take().text;
            int value = number_on_line(line, "constant value");
            // Constants can end up as action arguments, which the table writer emits as int16_t.
            if (value < -32768 || value > 32767) fail(line, "constant out of 16-bit range");
            if (constants_.count(name)) fail(line, "constant " + name + " declared twice");
            constants_[name] = value;
            g_.constants.push_back(Constant{name, value, comment_of(line)});
            return;
        }
        TerminalKind kind;
        if (d.text == "%token") kind = TerminalKind::token_class;
        else if (d.text == "%punct") kind = TerminalKind::punct;
        else if (d.text == "%keyword") kind = TerminalKind::keyword;
        else if (d.text == "%end") kind = TerminalKind::end;
        else fail(line, "unknown declaration " + d.text);

        Terminal t;
        t.kind = kind;
        t.line = line;
        t.code = number_on_line(line, "terminal code");
        // Codes are written out in the grammar but must match the position: after two terminals
        // only 3 is accepted. Other code can therefore find terminal t at index t - 1.
        if (t.code != g_.terminal_count() + 1)
            fail(line, "terminal codes must run 1, 2, 3 ... in order; expected " +
                           std::to_string(g_.terminal_count() + 1));
        if (!g_.terminals.empty() && g_.terminals.back().kind == TerminalKind::end)
            fail(line, "the end marker must be the last terminal");
        // Keeps the token classes a prefix of the terminals, so that token_class_count alone tells
        // which codes are classes.
        if (kind == TerminalKind::token_class && !g_.terminals.empty() &&
            g_.terminals.back().kind != TerminalKind::token_class)
            fail(line, "token classes come first");
        if (peek().line != line || (peek().kind != Tok::ident && peek().kind != Tok::quoted))
            fail(line, "terminal name expected");
        Token n = take();
        t.name = n.text;
        t.text = n.text;
        // A second, quoted text separates the spelling from the name; without it both are the
        // same. Rules look a terminal up by its name, not by this text.
        if (peek().kind == Tok::quoted && peek().line == line) t.text = take().text;
        // The writer stores the length in front of the text in a uint8_t table.
        if (t.text.size() > 255) fail(line, "terminal text longer than 255");
        t.delete_cost = default_delete_;
        t.insert_cost = default_insert_;
        // The defaults are set first, so a cost given on the line replaces just its own value.
        costs_on_line(line, t.delete_cost, t.insert_cost);
        if (names_.count(t.name)) fail(line, "terminal " + t.name + " declared twice");
        names_[t.name] = t.code;
        if (kind == TerminalKind::token_class) ++g_.token_class_count;
        g_.terminals.push_back(t);
    }

    // Reads pairs such as "delete 5 insert 7" in either order up to the end of the line. A value
    // not mentioned keeps what the caller put in, and a repeated word takes the last value.
    void costs_on_line(int line, int &del, int &ins)
    {
        while (peek().kind == Tok::ident && peek().line == line) {
            std::string w = take().text;
            int v = number_on_line(line, "cost");
            if (v < 0 || v > NEVER_COST) fail(line, "costs lie between 0 and 127");
            if (w == "delete") del = v;
            else if (w == "insert") ins = v;
            else fail(line, "delete or insert expected, found " + w);
        }
        // The end token is exempt because it shares this line when the text has no final newline.
        if (peek().line == line && peek().kind != Tok::end) fail(line, "unexpected " + peek().text);
    }

    // The first letter alone decides. A terminal with a lower-case name must therefore be quoted
    // in rules, or it is taken for a nonterminal.
    static bool is_nonterminal_name(const std::string &s)
    {
        return !s.empty() && std::islower(static_cast<unsigned char>(s[0]));
    }

    // Gives an index at the first mention, whether that is a use or a definition. These indexes
    // are provisional; finish() replaces them.
    int nonterminal(const std::string &name)
    {
        auto it = nt_index_.find(name);
        if (it != nt_index_.end()) return it->second;
        int i = static_cast<int>(g_.nonterminals.size());
        g_.nonterminals.push_back(name);
        nt_index_[name] = i;
        return i;
    }

    // Reads one nonterminal with all its alternatives and adds one production for each. Names used
    // on the right may be defined later; finish() checks them.
    void rule()
    {
        Token lhs = take();
        if (lhs.kind != Tok::ident || !is_nonterminal_name(lhs.text))
            fail(lhs.line, "rule expected: a lower-case nonterminal name, found '" + lhs.text + "'");
        if (g_.terminals.empty() || g_.terminals.back().kind != TerminalKind::end)
            fail(lhs.line, "the terminals must end with the %end marker before the rules");
        if (defined_.count(lhs.text)) fail(lhs.line, "rule " + lhs.text + " defined twice; write its alternatives in one rule");
        int a = nonterminal(lhs.text);
        defined_.insert(lhs.text);
        rule_order_.push_back(lhs.text);
        if (take().text != ":") fail(lhs.line, "':' expected after " + lhs.text);
        // Each turn reads one alternative up to its separator; p.line is the line of its first
        // token and serves for errors about the alternative as a whole.
        for (;;) {
            Production p;
            p.lhs = a;
            p.line = peek().line;
            bool empty_mark = false;
            while (peek().kind != Tok::end && peek().text != "|" && peek().text != ";") {
                Token s = take();
                if (s.kind == Tok::directive && s.text == "%empty") {
                    empty_mark = true;
                    continue;
                }
                if (s.kind == Tok::quoted) {
                    p.rhs.push_back(terminal_ref(s.text, s.line));
                } else if (s.kind == Tok::ident && s.text[0] == '@') {
                    p.rhs.push_back(action_ref(s));
                } else if (s.kind == Tok::ident && is_nonterminal_name(s.text)) {
                    p.rhs.push_back(Symbol{SymKind::nonterminal, nonterminal(s.text)});
                    // A later use overwrites the earlier line, so an undefined nonterminal is
                    // reported at its last use.
                    used_at_[s.text] = s.line;
                } else if (s.kind == Tok::ident) {
                    p.rhs.push_back(terminal_ref(s.text, s.line));
                } else {
                    fail(s.line, "unexpected '" + s.text + "' in rule " + lhs.text);
                }
            }
            // Actions do not count as grammar symbols, so "%empty @act" passes while "%empty name"
            // fails.
            bool has_grammar_symbol = false;
            for (const Symbol &s : p.rhs) has_grammar_symbol |= s.kind != SymKind::action;
            if (empty_mark && has_grammar_symbol) fail(p.line, "%empty stands alone (actions aside)");
            // An alternative without symbols must be marked, so a stray separator is not read as
            // an empty production.
            if (!empty_mark && p.rhs.empty()) fail(p.line, "write an empty alternative as %empty");
            g_.productions.push_back(p);
            Token sep = take();
            if (sep.text == ";") break;
            // A rule cut off by the end of the text also fails here, as the end token has empty
            // text.
            if (sep.text != "|") fail(sep.line, "'|' or ';' expected in rule " + lhs.text);
        }
    }

    Symbol terminal_ref(const std::string &name, int line)
    {
        auto it = names_.find(name);
        if (it == names_.end()) fail(line, "unknown terminal " + name);
        // The symbol holds the terminal's code, counted from 1, whereas a nonterminal symbol holds
        // an index counted from 0.
        return Symbol{SymKind::terminal, it->second};
    }

    // Each occurrence makes its own action entry, even when name and arguments repeat. Constants
    // are replaced by their values here, so the grammar keeps plain numbers. Empty parentheses are
    // an error; an action without arguments is written without them.
    Symbol action_ref(const Token &s)
    {
        std::string name = s.text.substr(1);
        auto it = g_.action_kinds.find(name);
        if (it == g_.action_kinds.end()) fail(s.line, "unknown action " + name);
        Action act;
        // Numbers start at 1 because productions store action k as -k in the tables, and 0 would
        // have no sign.
        act.number = static_cast<int>(g_.actions.size()) + 1;
        act.kind = it->second.kind;
        act.name = name;
        if (peek().text == "(" && peek().line == s.line) {
            take();
            for (;;) {
                if (peek().kind == Tok::ident) {
                    auto c = constants_.find(peek().text);
                    if (c == constants_.end()) fail(s.line, "unknown constant " + peek().text + " in the arguments of @" + name);
                    take();
                    act.args.push_back(c->second);
                } else if (peek().kind == Tok::number) {
                    act.args.push_back(std::stoi(take().text));
                } else {
                    fail(s.line, "number or constant expected in the arguments of @" + name);
                }
                Token t = take();
                if (t.text == ")") break;
                if (t.text != ",") fail(s.line, "',' or ')' expected in the arguments of @" + name);
            }
            for (int v : act.args)
                if (v < -32768 || v > 32767) fail(s.line, "action argument out of 16-bit range");
        }
        g_.actions.push_back(act);
        return Symbol{SymKind::action, act.number};
    }

    void finish()
    {
        if (g_.productions.empty()) fail(peek().line, "no rules");
        // Must precede the renumbering: operator[] on renumber would enter 0 for a missing key and
        // quietly turn an undefined nonterminal into the start rule.
        for (const auto &[name, line] : used_at_)
            if (!defined_.count(name)) fail(line, "nonterminal " + name + " is used but has no rule");
        // Number the nonterminals in rule order (the first rule is the start rule) and
        // keep the productions grouped by their left-hand side in that order.
        std::map<int, int> renumber;
        // Example: for the rules a, c, b, where a uses b and then c, the first mentions gave a 0,
        // b 1, c 2. The map then holds 0 to 0, 2 to 1 and 1 to 2.
        for (size_t i = 0; i < rule_order_.size(); ++i) renumber[nt_index_[rule_order_[i]]] = static_cast<int>(i);
        std::vector<Production> sorted;
        for (size_t i = 0; i < rule_order_.size(); ++i)
            for (const Production &p : g_.productions)
                if (renumber[p.lhs] == static_cast<int>(i)) sorted.push_back(p);
        // The old indexes are replaced only now, because the grouping above still compares them.
        // Alternatives of one rule keep their written order.
        for (Production &p : sorted) {
            p.lhs = renumber[p.lhs];
            for (Symbol &s : p.rhs)
                if (s.kind == SymKind::nonterminal) s.id = renumber[s.id];
        }
        // Actions are numbered in the order in which they appear in the sorted productions.
        std::vector<Action> acts;
        std::map<int, int> act_renumber;
        for (Production &p : sorted)
            for (Symbol &s : p.rhs)
                if (s.kind == SymKind::action) {
                    // The old number finds the entry and must be read before s.id is overwritten
                    // below.
                    Action a = g_.actions[s.id - 1];
                    a.number = static_cast<int>(acts.size()) + 1;
                    acts.push_back(a);
                    s.id = a.number;
                }
        g_.productions = std::move(sorted);
        g_.actions = std::move(acts);
        // Puts the names in the same order as the new indexes, so nonterminals[i] names
        // nonterminal i.
        g_.nonterminals = rule_order_;
        if (g_.terminals.size() > 255) fail(1, "too many terminals");
    }

    // Gives the comment standing on the same line as a declaration, or an empty string when there
    // is none.
    std::string comment_of(int line) const
    {
        auto it = comments_.find(line);
        return it == comments_.end() ? std::string() : it->second;
    }

    std::string file_;
    std::map<int, std::string> comments_;   /* before toks_: the tokenizer fills it */
    std::vector<Token> toks_;
    std::map<std::string, int> constants_;
    size_t pos_ = 0;
    Grammar g_;
    int default_delete_ = 10;
    int default_insert_ = 10;
    // Terminal name to code.
    std::map<std::string, int> names_;
    // Nonterminal name to provisional index, valid until finish() renumbers.
    std::map<std::string, int> nt_index_;
    std::set<std::string> defined_;
    // Names in order of definition; the position becomes the final index.
    std::vector<std::string> rule_order_;
    std::map<std::string, int> used_at_;
};

}  // namespace

Grammar read_grammar(const std::string &text, const std::string &file_name)
{
    return Reader(text, file_name).read();
}

}  // namespace grammar_gen
