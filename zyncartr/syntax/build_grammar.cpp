/*
** PLACEHOLDER: replaced by its real implementation.
*/
#include "statements.h"

grammar_descriptor *build_grammar() { return nullptr; }
