/*
** One parse of a step: lex the step's text, cut it into statements at ;, and run the
** driver over each statement with the grammar's start rule. A statement that is only
** ";" is skipped.
*/
#include "parse_step.h"

#include <new>
#include <stdexcept>

#include "../core/host_core.h"
#include "driver.h"

namespace zyn::parser {

namespace {

Position end_of(const Token &t)
{
    Position p = t.at;
    if (t.spelling.find('\n') == std::string::npos) p.column += static_cast<int>(t.spelling.size());
    return p;
}

}  // namespace

void parse_statements(const grammar_descriptor *gd, parse_context *pc, int trace_mode, const StepText *step)
{
    if (pc == nullptr) return;
    Diagnostics diag(pc);
    try {
        if (gd == nullptr) throw std::runtime_error("The parser was given no grammar.");
        if (step == nullptr) throw std::runtime_error("There are no statements to parse: no step is running.");
        // The module's name callback finds the parse context in the host's step record.
        host_ctx *ctx = current_ctx();
        if (ctx != nullptr && ctx->step != nullptr) ctx->step->parse = pc;

        GrammarView grammar(*gd);
        Vocabulary vocab(grammar);
        Tracer tracer(trace_mode);
        std::vector<Token> tokens = lex(step->text, Position{step->first_line, step->first_column}, vocab, diag);
        Semantics sem(pc, grammar, vocab, diag, tracer);
        Driver driver(grammar, vocab, sem, diag, tracer);

        const int endjb = vocab.codes().endjb;
        std::vector<Token> statement;
        for (size_t i = 0; i < tokens.size(); ++i) {
            statement.push_back(std::move(tokens[i]));
            bool last = i + 1 == tokens.size();
            if (statement.back().code != endjb && !last) continue;
            if (!(statement.size() == 1 && statement.back().code == endjb)) {
                Position end = end_of(statement.back());
                driver.parse_statement(statement, end);
            }
            statement.clear();
        }
    } catch (const ProcEnded &) {
        throw;
    } catch (const std::bad_alloc &) {
        diag.error("There is not enough memory to parse the statements.");
    } catch (const std::exception &e) {
        diag.error(e.what());
    }
}

}  // namespace zyn::parser
