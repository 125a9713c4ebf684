/*
** Splitting a program into steps. A step begins with the procedure statement (CARTREC,
** or PROC followed by a procedure name) and ends at RUN;, at the next procedure
** statement or at the end of the program. Statements end at ; outside quotes and
** comments (slash-star to star-slash). Text that belongs to no step is reported and ignored.
*/
#include <cctype>

#include "../core/text.h"
#include "parser.h"
#include "step_source.h"

namespace zyn {

namespace {

/* The procedure statement that opens a step without PROC in front. */
constexpr const char *PROCEDURE_STATEMENT = "CARTREC";
constexpr size_t SHOWN_TEXT_MAX = 40;

struct Cursor {
    const std::string &s;
    size_t i = 0;
    int line = 1;
    int column = 1;

    bool done() const { return i >= s.size(); }
    char peek(size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
    void advance()
    {
        if (s[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        ++i;
    }
    void skip_blank_and_comments()
    {
        for (;;) {
            while (!done() && std::isspace(static_cast<unsigned char>(peek()))) advance();
            if (peek() == '/' && peek(1) == '*') {
                advance();
                advance();
                while (!done() && !(peek() == '*' && peek(1) == '/')) advance();
                if (!done()) {
                    advance();
                    advance();
                }
                continue;
            }
            return;
        }
    }
    std::string word()
    {
        std::string w;
        while (!done() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) {
            w += upcase_char(peek());
            advance();
        }
        return w;
    }
};

struct Statement {
    size_t begin = 0;          /* first character (after blanks and comments)          */
    size_t end = 0;            /* one past its ; (or the end of the program)           */
    int line = 1, column = 1;
    std::string first_word;    /* upper case                                            */
    std::string second_word;
    size_t second_begin = 0;
    int second_line = 1, second_column = 1;
};

/* Reads the next statement; false when only blanks and comments are left. */
bool next_statement(Cursor &c, Statement &st)
{
    c.skip_blank_and_comments();
    if (c.done()) return false;
    st = Statement{};
    st.begin = c.i;
    st.line = c.line;
    st.column = c.column;
    st.first_word = c.word();
    c.skip_blank_and_comments();
    st.second_begin = c.i;
    st.second_line = c.line;
    st.second_column = c.column;
    st.second_word = c.word();
    while (!c.done()) {
        char ch = c.peek();
        if (ch == ';') {
            c.advance();
            break;
        }
        if (ch == '\'' || ch == '"') {
            c.advance();
            while (!c.done() && c.peek() != ch) c.advance();
            if (!c.done()) c.advance();
            continue;
        }
        if (ch == '/' && c.peek(1) == '*') {
            c.advance();
            c.advance();
            while (!c.done() && !(c.peek() == '*' && c.peek(1) == '/')) c.advance();
            if (!c.done()) {
                c.advance();
                c.advance();
            }
            continue;
        }
        c.advance();
    }
    st.end = c.i;
    return true;
}

std::string shown(const std::string &program, const Statement &st)
{
    std::string t = program.substr(st.begin, st.end - st.begin);
    for (char &ch : t)
        if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
    if (t.size() > SHOWN_TEXT_MAX) t = t.substr(0, SHOWN_TEXT_MAX) + " ...";
    return t;
}

}  // namespace

std::vector<StepText> split_steps(const std::string &program, std::vector<std::string> *errors)
{
    std::vector<StepText> steps;
    Cursor c{program};
    bool in_step = false;
    size_t step_begin = 0, step_end = 0;
    StepText current;
    auto finish = [&]() {
        if (!in_step) return;
        current.text = program.substr(step_begin, step_end - step_begin);
        steps.push_back(current);
        in_step = false;
    };
    auto report = [&](const Statement &st, const std::string &what) {
        if (errors != nullptr)
            errors->push_back("line " + std::to_string(st.line) + ", column " + std::to_string(st.column) + ": " + what);
    };
    Statement st;
    while (next_statement(c, st)) {
        bool empty = st.first_word.empty() && program[st.begin] == ';';
        if (st.first_word == "PROC" || st.first_word == PROCEDURE_STATEMENT) {
            finish();
            current = StepText{};
            if (st.first_word == "PROC") {
                if (st.second_word.empty()) {
                    report(st, "PROC must be followed by the name of a procedure: " + shown(program, st));
                    continue;
                }
                current.procedure = st.second_word;
                step_begin = st.second_begin;
                current.first_line = st.second_line;
                current.first_column = st.second_column;
            } else {
                current.procedure = st.first_word;
                step_begin = st.begin;
                current.first_line = st.line;
                current.first_column = st.column;
            }
            step_end = st.end;
            in_step = true;
        } else if (st.first_word == "RUN" || st.first_word == "QUIT") {
            /* QUIT ends the procedure as RUN does: written after the last step it is
               the usual way to close a program, not text outside a step. */
            finish();
        } else if (in_step) {
            step_end = st.end;
        } else if (!empty) {
            report(st, "\"" + shown(program, st) + "\" is outside any step and is ignored; a step begins with " +
                           PROCEDURE_STATEMENT + ".");
        }
    }
    finish();
    return steps;
}

namespace {
const StepText *g_step_statements = nullptr;
}

void set_step_statements(const StepText *step) { g_step_statements = step; }

const StepText *step_statements() { return g_step_statements; }

}  // namespace zyn
