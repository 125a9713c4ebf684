/*
** Errors of the statements: every message names the line and column of the program
** where the problem is, and every error marks the step's parse as failed.
*/
#ifndef ZYN_PARSER_DIAGNOSTICS_H
#define ZYN_PARSER_DIAGNOSTICS_H

#include <string>

#include "../../abi/parse_result.h"

namespace zyn::parser {

struct Position {
    int line = 0;
    int column = 0;
};

class Diagnostics {
public:
    explicit Diagnostics(parse_context *pc) : pc_(pc) {}

    /* Writes "ERROR: line L, column C: text" and marks the parse failed. */
    void error(const Position &at, const std::string &text);
    /* An error without a place (the statements as a whole). */
    void error(const std::string &text);
    /* Marks the parse failed for a problem already reported. */
    void fail();
    /* A NOTE that explains the error before it ("did you mean ..."). */
    void note(const std::string &text);
    int error_count() const { return errors_; }

private:
    parse_context *pc_;
    int errors_ = 0;
};

}  // namespace zyn::parser

#endif
