/*
** The statements of the step being parsed, as the step runner set them
** (set_step_statements). parse_run reads them from here.
*/
#ifndef ZYN_PARSER_STEP_SOURCE_H
#define ZYN_PARSER_STEP_SOURCE_H

#include "parser.h"

namespace zyn {

/* The current step's statements, or null when no step is running. */
const StepText *step_statements();

}  // namespace zyn

#endif
