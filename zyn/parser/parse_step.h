/*
** Parsing the statements of the current step with a grammar descriptor: the body of
** the parse_run routine of the routine table.
*/
#ifndef ZYN_PARSER_PARSE_STEP_H
#define ZYN_PARSER_PARSE_STEP_H

#include "../../abi/grammar_descriptor.h"
#include "../../abi/parse_result.h"
#include "parser.h"

namespace zyn::parser {

/* Parses step's statements into pc. Reports every error in the log and marks pc
   failed; throws only ProcEnded (the module ended the procedure in a callback). */
void parse_statements(const grammar_descriptor *gd, parse_context *pc, int trace_mode, const StepText *step);

}  // namespace zyn::parser

#endif
