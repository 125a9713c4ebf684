/*
** The scoring options of `zyn serve PROGRAM`: read from the first CARTREC step of a
** program file, the same statements a batch run uses (RULES, HIERARCHY or DIMENSION,
** SEQUENCE's SAME= and WINDOW=, NORM, NO_RHS, TOP=, BY=). DATA=, OUT=, the ID, TARGET
** and SEQUENCE variables belong to the batch run: the server has its own.
*/
#ifndef ZYN_SERVE_PROGRAM_OPTIONS_H
#define ZYN_SERVE_PROGRAM_OPTIONS_H

#include <string>

#include "serve_options.h"

namespace zyn::serve {

/* Fills the scoring fields of *o from the program text; false with *error naming the
   statement when the step is not one the server can take. */
bool options_from_program(const std::string &program, ServeOptions *o, std::string *error);

}  // namespace zyn::serve

#endif
